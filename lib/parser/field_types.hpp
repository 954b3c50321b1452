// Small questions about a field's type that the validation passes share.
#pragma once

#include <parser/ast.hpp>

namespace brintdb::parser::validate {

// The type under any `?`.
inline const ast::FieldType& base_type(const ast::FieldType& type) {
    const ast::FieldType* t = &type;
    while (const auto* n = t->get<ast::FieldType::Nullable>()) t = &*n->inner;
    return *t;
}

// The relation of a single reference (`*T` or `?T`), not of a list.
inline const ast::RelationType* single_reference(const ast::FieldType& type) {
    const auto* relation = type.as_relation();
    if (!relation) return nullptr;
    if (relation->kind != ast::RelationType::Kind::RequiredReference &&
        relation->kind != ast::RelationType::Kind::OptionalReference) {
        return nullptr;
    }
    return relation;
}

}  // namespace brintdb::parser::validate
