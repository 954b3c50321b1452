// The Go types of schema types, as the package's structs and rows declare
// their fields.

#include <codegen/bindings/go/go_types.hpp>

#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::go {

using parser::ast::FieldType;
using parser::ast::RelationType;

// Turns a schema type into the Go type text that the generated structs and rows declare.
// go_field_type finds the base type, calling itself for nullable wrappers and references, and
// flags what is carried as raw JSON. go_field_decl starts from that result and decides whether a
// pointer goes in front.
GoType go_field_type(const parser::ast::Schema& schema, const FieldType& type) {
    using Kind = FieldType::Kind;
    switch (type.kind()) {
        case Kind::U32: return {"uint32"};
        case Kind::U64: return {"uint64"};
        case Kind::I32: return {"int32"};
        case Kind::I64: return {"int64"};
        case Kind::F64: return {"float64"};
        case Kind::Bool: return {"bool"};
        case Kind::String:
        case Kind::StringN:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal: return {"string"};
        case Kind::Enum: return {type.get<FieldType::Enum>()->name};
        case Kind::StructType: return {type.get<FieldType::StructType>()->name};
        case Kind::OptionalStructType: return {type.get<FieldType::OptionalStructType>()->name};
        case Kind::Nullable: return go_field_type(schema, *type.get<FieldType::Nullable>()->inner);
        case Kind::Relation: {
            const auto kind = type.get<FieldType::Relation>()->relation.kind;
            if (kind == RelationType::Kind::RequiredReference || kind == RelationType::Kind::OptionalReference) {
                // A reference is stored as its target's key, so one to a model with a U64 identity
                // comes out as uint64.
                const FieldType stored = rust::resolve_field_type(schema, type);
                if (stored.kind() == Kind::Relation) return {"string"};  // never looped on
                return go_field_type(schema, stored);
            }
            return {"json.RawMessage", true};
        }
        case Kind::Json:
        case Kind::Bytes:
        case Kind::FixedArray:
        case Kind::Component: return {"json.RawMessage", true};
    }
    // The switch has no default, so this return covers a kind value that no case names.
    return {"json.RawMessage", true};
}

std::string go_field_decl(const parser::ast::Schema& schema, const FieldType& type) {
    GoType go_type = go_field_type(schema, type);
    // Tested before optionality, so a nullable Json field stays a plain json.RawMessage; that is a
    // byte slice and can already be nil.
    if (go_type.raw_json) return "json.RawMessage";
    const auto* rel = type.as_relation();
    // Looks at the outer type because go_field_type has dropped the wrapper: Nullable over U32
    // gives uint32 there and *uint32 here.
    const bool optional = type.is<FieldType::OptionalStructType>() || type.is<FieldType::Nullable>() ||
                          (rel && rel->kind == RelationType::Kind::OptionalReference);
    return optional ? "*" + go_type.name : go_type.name;
}

}  // namespace brintdb::codegen::go
