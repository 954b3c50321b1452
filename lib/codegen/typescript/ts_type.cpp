#include <codegen/typescript/ts_type.hpp>

namespace brintdb::codegen::typescript {

std::string ts_type(const parser::ast::FieldType& type) {
    using Kind = parser::ast::FieldType::Kind;
    const parser::ast::FieldType* inner = &type;
    while (const auto* nullable = inner->get<parser::ast::FieldType::Nullable>()) inner = &nullable->inner.get();
    switch (inner->kind()) {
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
        case Kind::Enum: return inner->get<parser::ast::FieldType::Enum>()->name;
        default: return "any";
    }
}

}  // namespace brintdb::codegen::typescript
