#pragma once

// What the Rust, Go and Python SDKs share: the type mapping and the create
// input. A create input is every field except an auto-generated u32, u64,
// uuid or timestamp, which the server fills in; the declared type is tested
// as written, so an optional type is not looked through.

#include <codegen/rust/schema_types.hpp>
#include <parser/ast.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brintdb::codegen::sdk {

inline std::vector<const parser::ast::Field*> create_input_fields(const parser::ast::Model& model) {
    using parser::ast::FieldType;
    std::vector<const parser::ast::Field*> out;
    for (const auto& field : model.fields) {
        const FieldType& t = field.field_type;
        const bool synthesized = field.auto_generate && (t.is<FieldType::U32>() || t.is<FieldType::U64>() ||
                                                         t.is<FieldType::Uuid>() || t.is<FieldType::Timestamp>());
        if (!synthesized) out.push_back(&field);
    }
    return out;
}

// The type names of one SDK language. Texts (string, uuid, timestamp,
// decimal, bounded strings) share one name; enums keep their declared name.
struct TypeNames {
    std::string_view u32, u64, i32, i64, f64, boolean, text, fallback;
};

// (JSON fallback, type) of a field type: nullable layers are looked through
// and a reference maps as its target's identity type does.
inline std::pair<bool, std::string> sdk_type(const parser::ast::Schema& schema, const parser::ast::FieldType& type,
                                             const TypeNames& names) {
    using parser::ast::FieldType;
    using Kind = FieldType::Kind;
    const FieldType& inner = rust::strip_nullable(type);
    switch (inner.kind()) {
        case Kind::U32: return {false, std::string(names.u32)};
        case Kind::U64: return {false, std::string(names.u64)};
        case Kind::I32: return {false, std::string(names.i32)};
        case Kind::I64: return {false, std::string(names.i64)};
        case Kind::F64: return {false, std::string(names.f64)};
        case Kind::Bool: return {false, std::string(names.boolean)};
        case Kind::String:
        case Kind::StringN:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal: return {false, std::string(names.text)};
        case Kind::Enum: return {false, inner.get<FieldType::Enum>()->name};
        case Kind::Relation:
            if (rust::is_reference(inner)) return sdk_type(schema, rust::resolve_field_type(schema, inner), names);
            return {true, std::string(names.fallback)};
        default: return {true, std::string(names.fallback)};
    }
}

}  // namespace brintdb::codegen::sdk
