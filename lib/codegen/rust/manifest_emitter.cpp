/*
 * Turns a model's stored columns into the column table that its manifest records, and emits the
 * `write_manifest` method that saves it. `emit_column_type` maps a schema type to a storage type,
 * `emit_manifest_columns` combines that with names, positions and paths, and the emitted method
 * reads the table through the store's `COLUMNS` constant. The method also saves the current value
 * of each auto-sequence counter as a floor.
 */
#include <codegen/rust/manifest_emitter.hpp>

// `write_manifest` of a model store: the layout
// record of the model directory, which carries the compaction epoch, the
// schema version and the sequence floors across every rewrite.

#include <codegen/rust/backfill_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/value_codec.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

// Strings and JSON, nullable or not, share the `String` column type. Any other nullable matches
// none of the plain cases and ends as `FixedBytes`: a nullable u32 is not `U32` but a slot as wide
// as `emit_value_size` says. `utf8` affects nothing but that width.
std::string emit_column_type(const Schema& schema, const FieldType& type, bool utf8) {
    const FieldType resolved = resolve_field_type(schema, type);
    if (resolved.is<FieldType::String>() || resolved.is<FieldType::Json>()) return "brintdb_storage::ColumnType::String";
    if (const auto* n = resolved.get<FieldType::Nullable>()) {
        const FieldType& inner = strip_nullable(*n->inner);
        if (inner.is<FieldType::String>() || inner.is<FieldType::Json>()) return "brintdb_storage::ColumnType::String";
    }
    if (resolved.is<FieldType::U32>()) return "brintdb_storage::ColumnType::U32";
    if (resolved.is<FieldType::U64>()) return "brintdb_storage::ColumnType::U64";
    if (resolved.is<FieldType::I32>()) return "brintdb_storage::ColumnType::I32";
    if (resolved.is<FieldType::I64>()) return "brintdb_storage::ColumnType::I64";
    if (resolved.is<FieldType::F64>()) return "brintdb_storage::ColumnType::F64";
    if (resolved.is<FieldType::Bool>()) return "brintdb_storage::ColumnType::Bool";
    if (resolved.is<FieldType::Uuid>()) return "brintdb_storage::ColumnType::Uuid";
    if (resolved.is<FieldType::Timestamp>()) return "brintdb_storage::ColumnType::Timestamp";
    return fmt::format("brintdb_storage::ColumnType::FixedBytes({})", emit_value_size(schema, type, utf8));
}

std::string emit_manifest_columns(const Schema& schema, const Model& model) {
    std::string columns;
    for (const auto& column : stored_columns(schema, model)) {
        const Field& field = *column.field;
        if (column.fixed) {
            std::string type = emit_column_type(schema, field.field_type, field.has_constraint("utf8"));
            // Shortens the path to the alias `__T`, so `brintdb_storage::ColumnType::U32` becomes
            // `__T::U32`. The generated file must have both `__T` and `__C` in scope.
            const std::string_view full = "brintdb_storage::ColumnType::";
            if (type.starts_with(full)) type = "__T::" + type.substr(full.size());
            columns += fmt::format("__C::fixed({}, {}, {}, {}, {}),\n", rust_string_literal(field.name), type,
                                   column.index, emit_value_size(schema, field.field_type, field.has_constraint("utf8")),
                                   rust_string_literal(fmt::format("fixed/{}_{}.bin", column.kind, column.index)));
        } else {
            // A variable column records no type or width; its constructor tells the kind. A column
            // at index 3 gets the path `variable/string_data_3.bin`.
            columns += fmt::format("__C::{}({}, {}, {}),\n", variable_column_constructor(field),
                                   rust_string_literal(field.name), column.index,
                                   rust_string_literal(fmt::format("variable/string_data_{}.bin", column.index)));
        }
    }
    return columns;
}

// Each floor pairs a field name with its live counter. `emit_floor_block` reads them back by the
// same names from the same path, so both emitters must change together. A model without sequences
// passes an empty slice.
std::string emit_model_manifest_writer(const Schema& /*schema*/, const Model& model) {
    std::string floors;
    for (const Field* field : auto_sequence_fields(model.fields))
        floors += fmt::format("({}, self.__autoseq_{}.load(std::sync::atomic::Ordering::SeqCst)), ",
                              rust_string_literal(field->name), field->name);
    return fill(R"rs(
/// Writes this model's `manifest.json` under `root`.
fn write_manifest(&self, root: &std::path::Path) -> std::io::Result<()> {
    brintdb_storage::engine::write_manifest(&self.__manifest_saves, &root.join($path$), self.row_count, <Self as brintdb_storage::engine::ModelRows>::COLUMNS, EXPECTED_SCHEMA_VERSION, EXPECTED_ENGINE_VERSION, &[$floors$])
}
)rs",
                {{"path", rust_string_literal(to_snake_case(model.name) + "/manifest.json")},
                 {"floors", floors}});
}

}  // namespace brintdb::codegen::rust
