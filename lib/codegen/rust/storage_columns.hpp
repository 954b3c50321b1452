#pragma once

// The stored columns of a model (which fields have a column, their index,
// kind, file paths and slot widths) and the statements that read one value
// from a column and append one value to it. Reads and appends mirror each
// other; both go through the fixed-width value codec for everything that is
// not a plain scalar or a string.

#include <codegen/rust/schema_types.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brintdb::codegen::rust {

struct StoredColumn {
    const Field* field = nullptr;
    std::size_t index = 0;     // counts fixed and variable columns together
    bool fixed = false;
    std::string kind;          // storage type name of a fixed column
    std::string path;          // `{model}/fixed/{kind}_{n}.bin` of a fixed column
    std::string data_path;     // `{model}/variable/string_data_{n}.bin`
    std::string offsets_path;  // `{model}/variable/string_offsets_{n}.bin`
    std::size_t width = 0;     // slot width of a fixed column

    std::string ident() const { return field->name + "_col"; }
    // The file a read failure names.
    const std::string& file() const { return fixed ? path : data_path; }
};

std::vector<StoredColumn> stored_columns(const Schema& schema, const Model& model);
const StoredColumn* find_column(const std::vector<StoredColumn>& columns, const Field& field);

// `let {field}_value = ...;` decoding the field's value at `row` from
// `{recv}.{field}_col`, or none for a field without a column.
std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema, const Model& model,
                                                                    const Field& field, const std::string& recv,
                                                                    const std::string& row, bool borrowed,
                                                                    bool is_identity);

// The same with the model's columns at hand, for callers that read many.
// With `damage_row`, the physical row `row` reads (a position where `recv`
// is a gathered buffer), a read that fails or a value that does not decode
// stops as damage of that row of the column's file (`brintdb_storage::damage`)
// instead of through `expect`.
std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema,
                                                                    const std::vector<StoredColumn>& columns,
                                                                    const Field& field, const std::string& recv,
                                                                    const std::string& row, bool borrowed,
                                                                    bool is_identity,
                                                                    const std::optional<std::string>& damage_row = std::nullopt);

// The same for a field found in its model by address; none for a field that
// is no field of a model of the schema.
std::optional<std::pair<std::string, std::string>> emit_column_read(const Schema& schema, const Field& field,
                                                                    const std::string& recv, const std::string& row,
                                                                    bool borrowed, bool is_identity);
// The model whose field list holds this very field, or none.
const Model* owning_model(const Schema& schema, const Field& field);

// The statement that appends `record.{field}` to `self.{field}_col`.
std::string emit_column_append(const Schema& schema, const Model& model, const Field& field);
std::string emit_column_append(const Schema& schema, const std::vector<StoredColumn>& columns, const Field& field);
std::string emit_column_appends(const Schema& schema, const Model& model);
// The same, given a model's field list.
std::string emit_column_append(const Schema& schema, const std::vector<Field>& fields);
std::vector<std::string> collect_column_idents(const Schema& schema, const Model& model);
std::vector<std::string> collect_column_idents(const Schema& schema, const std::vector<Field>& fields);

}  // namespace brintdb::codegen::rust
