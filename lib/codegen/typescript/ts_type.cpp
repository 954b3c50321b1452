/*
 * Maps a schema field type to the name of its TypeScript type.
 */
#include <codegen/typescript/ts_type.hpp>

namespace brintdb::codegen::typescript {

std::string ts_type(const parser::ast::FieldType& type) {
    using parser::ast::FieldType;
    using Kind = FieldType::Kind;
    // Follows nested nullable layers down to the first type that is not nullable; the caller has
    // to add `null` itself.
    const FieldType* inner = &type;
    while (const auto* nullable = inner->get<FieldType::Nullable>()) inner = &*nullable->inner;
    switch (inner->kind()) {
        // 64-bit integers share `number` with the smaller ones.
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64:
        case Kind::F64: return "number";
        case Kind::Bool: return "boolean";
        case Kind::String:
        case Kind::StringN:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal: return "string";
        case Kind::Json: return "unknown";
        case Kind::Enum: return inner->get<FieldType::Enum>()->name;
        // Kinds not listed above end up as `any`.
        default: return "any";
    }
}

}  // namespace brintdb::codegen::typescript
