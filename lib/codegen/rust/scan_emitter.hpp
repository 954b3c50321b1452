#pragma once

// Scan support of a model store: the fields a list query can filter on and
// the index push-down that turns an equality filter into candidate rows.

#include <codegen/rust/emit_context.hpp>
#include <codegen/rust/schema_types.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::codegen::rust {

// Non-identity fields marked `&` or `^` of a non-nullable u32, u64, i32, i64,
// bool, string, uuid, timestamp, decimal or enum type. None without identity.
std::vector<const Field*> filterable_fields(const Model& model);

// `__rows_by_{field}(value: &str) -> Option<Vec<usize>>`, or nothing for a
// type that has no text parse here.
std::string emit_index_pushdown(const Schema& schema, const Model& model, const Field& field);

// The statements that bind `__k`, the key of the field's index, from the
// filter text `value`, running `refuse` where the text names no value of the
// field's type; none for a type that has no text parse here.
std::optional<std::string> emit_index_key_parse(const Schema& schema, const Model& model, const Field& field,
                                                std::string_view refuse);

// The identity first, then every field of a scalar, text, enum or bytes type
// (through nullable wrappers): the columns list queries filter and sort on.
std::vector<const Field*> scan_fields(const Model& model);

// The name of the zero-sized field that anchors a view's lifetime when none
// of its fields borrows text, unique among `compared`; none when some
// selected non-identity field is text.
std::optional<std::string> text_borrow_ident(const std::vector<const Field*>& selected,
                                             const std::optional<std::string>& except);
std::optional<std::string> scan_borrow_idents(const std::vector<Field>& all, const std::vector<const Field*>& selected,
                                              const std::optional<std::string>& except);
std::string slot_field_init(const std::string& slot);

std::string emit_default_value(const FieldType& type);

std::pair<std::string, std::string> emit_scan_views(const EmitContext& ctx, const Model& model);

}  // namespace brintdb::codegen::rust
