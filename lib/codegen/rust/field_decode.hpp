#pragma once

// One field's value decoded from its column as a single expression: the
// record decode (`__{Model}Columns::record`) and the scan and page views
// (`ModelViews::scan_view`/`page_view`) all build their struct literals from
// these, so that a field type reads the same way in every one of them.

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_columns.hpp>

#include <optional>
#include <string>
#include <vector>

namespace brintdb::codegen::rust {

// Where a decode reads from: a column holder of the record decode, through
// the holder traits (`brintdb_storage::FixedReads`/`VariableReads`), the
// value owned; or a gathered buffer of a view, text borrowed from it.
enum class DecodeFrom { Holder, Buffer };

// `field`'s value at `row` of `recv.{field}_col`, or none for a field without
// a column. From a buffer, `flag` (a `bool` expression) says whether the read
// asked for the column: when it did not, the value is the field's
// placeholder (zero, `""`, `None`, the enum's first variant). An identity
// field is always read. A value that does not decode, or a read that fails,
// stops as damage of the column's file at the physical row: the holder's
// `physical_row` of `row` (a gather's values are held by position); from a
// buffer, where `row` is a position, the row the slice `rows` (a
// `&[usize]` expression) holds there, looked up only then.
std::optional<std::string> emit_field_decode(const Schema& schema, const std::vector<StoredColumn>& columns,
                                             const Field& field, const std::string& recv, const std::string& row,
                                             DecodeFrom from, const std::optional<std::string>& flag,
                                             bool is_identity, const std::string& rows = {});

}  // namespace brintdb::codegen::rust
