/*
 * Chooses a column's Arrow format from the kind its type resolves to.
 */
#include <codegen/rust/arrow_columns.hpp>

namespace brintdb::codegen::rust {

std::optional<std::string_view> arrow_column_format(const Schema& schema, const Field& field) {
    switch (resolve_field_type(schema, field.field_type).kind()) {
        case FieldType::Kind::U32: return "I";
        case FieldType::Kind::U64: return "L";
        case FieldType::Kind::I32: return "i";
        case FieldType::Kind::I64: return "l";
        case FieldType::Kind::F64: return "g";
        case FieldType::Kind::Uuid: return "w:16";
        // Timestamps share the signed 64-bit format of I64, so the column exports as plain
        // integers and the format carries no time unit.
        case FieldType::Kind::Timestamp: return "l";
        default: return std::nullopt;
    }
}

}  // namespace brintdb::codegen::rust
