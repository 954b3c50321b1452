/*
 * Flattens a parsed schema into plain snapshot values. schema_snapshot walks models, enums and
 * structs in schema order; model and struct fields alike pass through describe_fields, which drops
 * relation lists and hands the rest to describe_field. That splits a field type into three parts:
 * its shape without nullability from simple_type_of, a nullable flag from top_level_nullable, and
 * the enums and structs it reaches from collect_used_types. The schema is only read.
 */
#include "brintdb/commands/migrate/schema_view.hpp"

#include <variant>

namespace brintdb::commands::migrate {

namespace ast = parser::ast;
using migrations::SimpleType;

namespace {

// References return false and so stay in the snapshot; only the OneToMany and ManyToMany kinds are
// treated as lists.
bool is_relation_list(const ast::FieldType& type) {
    const auto* relation = std::get_if<ast::FieldType::Relation>(&type.value);
    if (!relation) return false;
    const auto kind = relation->relation.kind;
    return kind == ast::RelationType::Kind::OneToMany || kind == ast::RelationType::Kind::ManyToMany;
}

// Optionality is spelled three ways in the tree: a Nullable wrapper, an optional struct and an
// optional reference. simple_type_of gives each the same result as its required form, so this flag
// is what tells them apart.
bool top_level_nullable(const ast::FieldType& type) {
    if (std::holds_alternative<ast::FieldType::OptionalStructType>(type.value)) return true;
    if (std::holds_alternative<ast::FieldType::Nullable>(type.value)) return true;
    const auto* relation = std::get_if<ast::FieldType::Relation>(&type.value);
    return relation && relation->relation.kind == ast::RelationType::Kind::OptionalReference;
}

std::vector<migrations::FieldSnapshot> describe_fields(const ast::Schema& schema,
                                                       const std::vector<ast::Field>& fields) {
    std::vector<migrations::FieldSnapshot> out;
    for (const auto& field : fields) {
        if (is_relation_list(field.field_type)) continue;
        out.push_back(describe_field(schema, field));
    }
    return out;
}

}  // namespace

SimpleType simple_type_of(const ast::FieldType& type) {
    using T = ast::FieldType;
    // if constexpr discards the untaken branches, which matters because members such as t.chars
    // exist on just some alternatives.
    return std::visit(
        [](const auto& t) -> SimpleType {
            using V = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<V, T::U32>) return SimpleType::U32{};
            else if constexpr (std::is_same_v<V, T::U64>) return SimpleType::U64{};
            else if constexpr (std::is_same_v<V, T::I32>) return SimpleType::I32{};
            else if constexpr (std::is_same_v<V, T::I64>) return SimpleType::I64{};
            else if constexpr (std::is_same_v<V, T::F64>) return SimpleType::F64{};
            else if constexpr (std::is_same_v<V, T::Bool>) return SimpleType::Bool{};
            else if constexpr (std::is_same_v<V, T::String>) return SimpleType::String{};
            else if constexpr (std::is_same_v<V, T::StringN>) return SimpleType::StringN{t.chars, t.exact};
            else if constexpr (std::is_same_v<V, T::Bytes>) return SimpleType::Bytes{t.size};
            else if constexpr (std::is_same_v<V, T::Uuid>) return SimpleType::Uuid{};
            else if constexpr (std::is_same_v<V, T::Timestamp>) return SimpleType::Timestamp{t.unit};
            else if constexpr (std::is_same_v<V, T::Json>) return SimpleType::Json{};
            else if constexpr (std::is_same_v<V, T::Decimal>) return SimpleType::Decimal{};
            else if constexpr (std::is_same_v<V, T::Enum>) return SimpleType::Enum{t.name};
            else if constexpr (std::is_same_v<V, T::StructType>) return SimpleType::Struct{t.name};
            else if constexpr (std::is_same_v<V, T::OptionalStructType>) return SimpleType::Struct{t.name};
            else if constexpr (std::is_same_v<V, T::FixedArray>) {
                // The element is converted by recursion, so an array of 2 arrays of 3 U32 keeps
                // both counts.
                return SimpleType::FixedArray{simple_type_of(*t.element), t.count};
            } else if constexpr (std::is_same_v<V, T::Nullable>) return simple_type_of(*t.inner);
            else if constexpr (std::is_same_v<V, T::Relation>) {
                const auto kind = t.relation.kind;
                if (kind == ast::RelationType::Kind::RequiredReference ||
                    kind == ast::RelationType::Kind::OptionalReference) {
                    return SimpleType::Reference{t.relation.target};
                }
                // describe_fields filters lists out first, so this serves callers that pass a list
                // relation directly.
                return SimpleType::List{t.relation.target};
            } else {
                // A type added to the variant without a branch above stops the build here instead
                // of being reported as a component.
                static_assert(std::is_same_v<V, T::Component>);
                return SimpleType::Other{"component " + ast::debug_text(t.reference)};
            }
        },
        type.value);
}

void collect_used_types(const ast::Schema& schema, const ast::FieldType& type, std::set<std::string>& seen,
                        std::vector<std::string>& out) {
    // Wrappers can nest in either order, so they are peeled until neither remains: a nullable
    // array of an enum ends at the enum.
    const ast::FieldType* current = &type;
    while (true) {
        if (const auto* n = std::get_if<ast::FieldType::Nullable>(&current->value)) {
            current = &*n->inner;
        } else if (const auto* a = std::get_if<ast::FieldType::FixedArray>(&current->value)) {
            current = &*a->element;
        } else {
            break;
        }
    }
    if (const auto* e = std::get_if<ast::FieldType::Enum>(&current->value)) {
        if (seen.insert(e->name).second) out.push_back(e->name);
        return;
    }
    const std::string* struct_name = nullptr;
    if (const auto* s = std::get_if<ast::FieldType::StructType>(&current->value)) struct_name = &s->name;
    if (const auto* s = std::get_if<ast::FieldType::OptionalStructType>(&current->value)) struct_name = &s->name;
    // Marking the name before descending ends the recursion on cycles: if A holds B and B holds A,
    // starting at A yields A, then B, and stops.
    if (!struct_name || !seen.insert(*struct_name).second) return;
    out.push_back(*struct_name);
    const ast::StructDef* def = schema.find_struct(*struct_name);
    // The name stays listed even when no definition is found; only the descent into its fields is
    // skipped.
    if (!def) return;
    for (const auto& field : def->fields) collect_used_types(schema, field.field_type, seen, out);
}

migrations::FieldSnapshot describe_field(const ast::Schema& schema, const ast::Field& field) {
    migrations::FieldSnapshot out;
    // A fresh set per field makes type_refs complete for each one, so two fields using the same
    // enum both name it.
    std::set<std::string> seen;
    collect_used_types(schema, field.field_type, seen, out.type_refs);
    out.name = field.name;
    out.field_type = simple_type_of(field.field_type);
    out.nullable = top_level_nullable(field.field_type);
    out.unique = field.unique;
    out.indexed = field.indexed;
    // Filled in whether or not the field is indexed; anything but BTree is written as Hash.
    out.index_type = field.index_type == ast::IndexType::BTree ? "BTree" : "Hash";
    for (const auto& constraint : field.constraints) {
        migrations::ConstraintSnapshot c;
        c.name = constraint.name;
        for (const auto& arg : constraint.args) c.params.push_back(ast::debug_text(arg));
        out.constraints.push_back(std::move(c));
    }
    return out;
}

migrations::SchemaSnapshot schema_snapshot(const ast::Schema& schema) {
    migrations::SchemaSnapshot out;
    for (const auto& model : schema.models) {
        out.models.push_back({model.name, describe_fields(schema, model.fields), model.composite_indexes});
    }
    for (const auto& e : schema.enums) out.enums.push_back({e.name, e.variants});
    for (const auto& s : schema.structs) out.structs.push_back({s.name, describe_fields(schema, s.fields)});
    return out;
}

}  // namespace brintdb::commands::migrate
