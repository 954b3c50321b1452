/*
 * Answers lookups over the parsed schema tree, pairs list fields with their counterparts to find
 * relations, and renders tree nodes as text. Relation detection goes by name: a list field leads
 * to its target model through find_model, and that model's fields are searched for one pointing
 * back. The many-to-many pass runs the one-to-many pass first and sets its pairs aside. Text comes
 * in two families, a short schema-like form and a debug form, both recursing through boxed types;
 * constraint_value_text falls back from the first to the second. The tree is only read here, and
 * returned pointers and views refer into it.
 */
#include <parser/ast.hpp>

#include <parser/debug_text.hpp>

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <tuple>

namespace brintdb::parser::ast {

// ---- lookups -------------------------------------------------------------

const RelationType* FieldType::as_relation() const {
    // Inside FieldType, Relation means the variant payload, not the parent/child struct of the
    // same name at namespace level. The returned pointer leads into this type's own value, so it
    // is good only while the type lives and keeps that value.
    if (const auto* r = get<Relation>()) return &r->relation;
    return nullptr;
}

bool FieldType::is_list_relation() const {
    // A list relation under a Nullable gives false, because as_relation does not unwrap.
    const auto* r = as_relation();
    return r && (r->kind == RelationType::Kind::OneToMany || r->kind == RelationType::Kind::ManyToMany);
}

std::optional<std::string_view> FieldType::enum_name() const {
    const FieldType* type = this;
    while (const auto* nullable = type->get<Nullable>()) type = &*nullable->inner;
    // The view borrows the name held in the tree and must not outlive it. Arrays are not entered,
    // so an enum inside a FixedArray gives nullopt.
    if (const auto* e = type->get<Enum>()) return std::string_view(e->name);
    return std::nullopt;
}

bool Field::has_constraint(std::string_view constraint_name) const {
    // The whole name is compared, without the '@'. Arguments play no part, and a field with no
    // constraints gives false.
    return std::any_of(constraints.begin(), constraints.end(),
                       [&](const Constraint& c) { return c.name == constraint_name; });
}

const Field* Model::identity_field() const {
    // Two separate passes let a late "id" beat an earlier generated field: with seq
    // (auto_generate) declared first and id second, the result is id. A single merged loop would
    // return seq.
    for (const auto& field : fields) {
        if (field.name == "id") return &field;
    }
    for (const auto& field : fields) {
        if (field.auto_generate) return &field;
    }
    // has_identity turns this null into false, so check it or the pointer before dereferencing.
    return nullptr;
}

namespace {

// Scans linearly, so the first of several items with the same name wins. The result points into
// the vector and is valid only until the vector is changed or destroyed.
template <class T>
const T* find_named(const std::vector<T>& items, std::string_view name) {
    for (const auto& item : items) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

// The target of a field typed exactly [Target].
const std::string* one_to_many_target(const Field& field) {
    // Anything but a direct OneToMany gives null, including the ManyToMany kind and a relation
    // under Nullable. The result points at the string inside the field, not at a copy.
    const auto* relation = field.field_type.as_relation();
    if (relation && relation->kind == RelationType::Kind::OneToMany) return &relation->target;
    return nullptr;
}

}  // namespace

const Model* Schema::find_model(std::string_view name) const { return find_named(models, name); }
const StructDef* Schema::find_struct(std::string_view name) const { return find_named(structs, name); }
const EnumDef* Schema::find_enum(std::string_view name) const { return find_named(enums, name); }

// Emits one Relation for each pair of list field and back-reference, ordered by parent model, then
// list field, then child field. With User.posts typed [Post] and Post.author typed *User, the
// result is {User, posts, Post, author, true}; with ?User the last value is false. Pairing goes by
// model name alone, so a second reference Post.editor to User yields a second Relation for posts.
std::vector<Relation> Schema::detect_relations() const {
    std::vector<Relation> result;
    for (const auto& parent : models) {
        for (const auto& list_field : parent.fields) {
            const std::string* child_name = one_to_many_target(list_field);
            if (!child_name) continue;
            const Model* child = find_model(*child_name);
            // A list whose target is not a model of this schema contributes nothing and raises no
            // error.
            if (!child) continue;
            for (const auto& back : child->fields) {
                const auto* relation = back.field_type.as_relation();
                if (!relation || relation->target != parent.name) continue;
                // Only single references count as the child side. A list leading back to the
                // parent is the business of detect_many_to_many_relations.
                if (relation->kind != RelationType::Kind::RequiredReference &&
                    relation->kind != RelationType::Kind::OptionalReference) {
                    continue;
                }
                result.push_back(Relation{parent.name, list_field.name, *child_name, back.name,
                                          relation->kind == RelationType::Kind::RequiredReference});
            }
        }
    }
    return result;
}

// Looks for a list field whose target model has a list field leading back. The outer loop visits
// both models of such a pair, so the pair turns up once from each side and has to be reduced to
// one entry.
std::vector<ManyToManyRelation> Schema::detect_many_to_many_relations() const {
    using Quad = std::tuple<std::string, std::string, std::string, std::string>;
    std::set<Quad> excluded;
    for (const auto& r : detect_relations()) {
        excluded.emplace(r.parent_model, r.parent_field, r.child_model, r.child_field);
        excluded.emplace(r.child_model, r.child_field, r.parent_model, r.parent_field);
    }
    std::vector<ManyToManyRelation> result;
    std::set<std::string> seen;
    for (const auto& a : models) {
        for (const auto& f : a.fields) {
            const std::string* target = one_to_many_target(f);
            if (!target) continue;
            const Model* b = find_model(*target);
            if (!b) continue;
            for (const auto& g : b->fields) {
                const std::string* back = one_to_many_target(g);
                if (!back || *back != a.name) continue;
                if (excluded.contains(Quad{a.name, f.name, *target, g.name})) continue;
                // Sorting the two (model, field) pairs gives both visits the same key. User.groups
                // [Group] and Group.members [User] become "Group:members:User:groups" whether the
                // walk starts at User or at Group. The field takes part in the order because the
                // model names tie when a model lists itself.
                auto first = std::pair{a.name, f.name};
                auto second = std::pair{b->name, g.name};
                if (second < first) std::swap(first, second);
                auto key = fmt::format("{}:{}:{}:{}", first.first, first.second, second.first, second.second);
                // insert reports false for a key it already holds, which drops the visit from the
                // other side.
                if (!seen.insert(std::move(key)).second) continue;
                // The smaller model name goes left, so the example above is stored as
                // Group.members, User.groups. Equal names take the else branch, which puts the
                // field found by the inner loop on the left.
                if (a.name < b->name) {
                    result.push_back(ManyToManyRelation{a.name, f.name, b->name, g.name});
                } else {
                    result.push_back(ManyToManyRelation{b->name, g.name, a.name, f.name});
                }
            }
        }
    }
    return result;
}

// ---- text forms ----------------------------------------------------------

namespace {

const char* unit_word(TimestampUnit unit) {
    // Without a default label, compilers can warn when a new enumerator has no case. The return
    // after the switch covers values outside the enumerators.
    switch (unit) {
        case TimestampUnit::Seconds: return "s";
        case TimestampUnit::Millis: return "ms";
        case TimestampUnit::Micros: return "us";
    }
    return "ms";
}

}  // namespace

// Wrappers recurse and add their own marks around the inner text: a Nullable around a FixedArray
// of four exact 26-character strings gives "[string(26!); 4]?".
std::string field_type_text(const FieldType& type) {
    using K = FieldType::Kind;
    // kind() is the variant index cast to Kind, so the unchecked get<> in each case is non-null
    // only while Kind and Value list their alternatives in the same order. A new type needs the
    // same place in both, plus a case here and in the debug_text switch.
    switch (type.kind()) {
        case K::U32: return "u32";
        case K::U64: return "u64";
        case K::I32: return "i32";
        case K::I64: return "i64";
        case K::F64: return "f64";
        case K::Bool: return "bool";
        case K::String: return "string";
        case K::Uuid: return "uuid";
        case K::Timestamp: return fmt::format("timestamp({})", unit_word(type.get<FieldType::Timestamp>()->unit));
        case K::Json: return "json";
        case K::Decimal: return "decimal";
        case K::Enum: return fmt::format("{} (an enum)", type.get<FieldType::Enum>()->name);
        case K::Bytes: return fmt::format("bytes({})", type.get<FieldType::Bytes>()->size);
        case K::StringN: {
            const auto* s = type.get<FieldType::StringN>();
            // chars is a uint8_t, which fmt prints as a number and not as a character.
            return fmt::format("string({}{})", s->chars, s->exact ? "!" : "");
        }
        case K::FixedArray: {
            const auto* a = type.get<FieldType::FixedArray>();
            return fmt::format("[{}; {}]", field_type_text(*a->element), a->count);
        }
        case K::StructType: return fmt::format("{} (a struct)", type.get<FieldType::StructType>()->name);
        case K::OptionalStructType:
            return fmt::format("{}? (a struct)", type.get<FieldType::OptionalStructType>()->name);
        case K::Nullable: return fmt::format("{}?", field_type_text(*type.get<FieldType::Nullable>()->inner));
        case K::Relation: {
            const auto& r = type.get<FieldType::Relation>()->relation;
            // Both list kinds print alike, so this text cannot tell OneToMany from ManyToMany; the
            // debug form can.
            switch (r.kind) {
                case RelationType::Kind::OneToMany:
                case RelationType::Kind::ManyToMany: return fmt::format("[{}]", r.target);
                case RelationType::Kind::RequiredReference: return fmt::format("*{}", r.target);
                case RelationType::Kind::OptionalReference: return fmt::format("?{}", r.target);
            }
            return r.target;
        }
        // The protocol, path and relations are left out here and appear only in the debug form.
        case K::Component: return "a component reference";
    }
    return "";
}

std::string constraint_value_text(const ConstraintValue& value) {
    if (const auto* n = value.get<ConstraintValue::Number>()) return fmt::format("{}", n->value);
    if (const auto* f = value.get<ConstraintValue::Fractional>()) return f->text;
    // String, Named and Exclusive values end up here, so a string shows its wrapper and quotes, as
    // in String("abc").
    return debug_text(value);
}

std::optional<InlineStringSpec> inline_string_spec(const FieldType& type) {
    // An array ends the unwrapping: a type shown as [string(8); 3] gives nullopt here but {8,
    // false} from element_inline_string_spec.
    const FieldType* t = &type;
    while (const auto* n = t->get<FieldType::Nullable>()) t = &*n->inner;
    if (const auto* s = t->get<FieldType::StringN>()) return InlineStringSpec{s->chars, s->exact};
    return std::nullopt;
}

std::optional<InlineStringSpec> element_inline_string_spec(const FieldType& type) {
    const FieldType* t = &type;
    // Each turn steps one level inward, in whatever order the wrappers are nested. For
    // [string(26!)?; 4] it passes the FixedArray, then the Nullable, and stops at the StringN with
    // {26, true}. Structs are not entered.
    while (true) {
        if (const auto* n = t->get<FieldType::Nullable>()) {
            t = &*n->inner;
        } else if (const auto* a = t->get<FieldType::FixedArray>()) {
            t = &*a->element;
        } else {
            break;
        }
    }
    if (const auto* s = t->get<FieldType::StringN>()) return InlineStringSpec{s->chars, s->exact};
    return std::nullopt;
}

// ---- debug forms ---------------------------------------------------------

namespace {

// Shared by all list-valued debug forms. The separator is written before each item but the first,
// so an empty vector gives "[]" and there is no trailing comma.
template <class T, class F>
std::string debug_list(const std::vector<T>& items, F&& render) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += render(items[i]);
    }
    out += "]";
    return out;
}

std::string debug_strings(const std::vector<std::string>& items) {
    // Quoting each name keeps a comma or bracket inside it distinct from the list's own
    // punctuation.
    return debug_list(items, [](const std::string& s) { return debug_quote(s); });
}

const char* debug_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// Anything other than Hash prints as BTree, so a new index type would need its own branch.
std::string debug_text(IndexType type) { return type == IndexType::Hash ? "Hash" : "BTree"; }

std::string debug_text(TimestampUnit unit) {
    switch (unit) {
        case TimestampUnit::Seconds: return "Seconds";
        case TimestampUnit::Millis: return "Millis";
        case TimestampUnit::Micros: return "Micros";
    }
    return "Millis";
}

std::string debug_text(ComponentProtocol protocol) {
    switch (protocol) {
        case ComponentProtocol::Tsx: return "Tsx";
        case ComponentProtocol::Jsx: return "Jsx";
        case ComponentProtocol::Api: return "Api";
    }
    return "Tsx";
}

std::string debug_text(const ComponentRelations& relations) {
    // names is read only for Specific, giving for example Specific(["posts", "tags"]); for the
    // other kinds its content has no effect on the text.
    switch (relations.kind) {
        case ComponentRelations::Kind::None: return "None";
        case ComponentRelations::Kind::All: return "All";
        case ComponentRelations::Kind::Specific: return fmt::format("Specific({})", debug_strings(relations.names));
    }
    return "None";
}

std::string debug_text(const ComponentReference& reference) {
    // Doubled braces are fmt's escape for a literal brace; the single pairs are the placeholders.
    return fmt::format("ComponentReference {{ protocol: {}, path: {}, relations: {} }}",
                       debug_text(reference.protocol), debug_quote(reference.path), debug_text(reference.relations));
}

std::string debug_text(const RelationType& relation) {
    const char* name = "OneToMany";
    switch (relation.kind) {
        case RelationType::Kind::OneToMany: name = "OneToMany"; break;
        case RelationType::Kind::RequiredReference: name = "RequiredReference"; break;
        case RelationType::Kind::OptionalReference: name = "OptionalReference"; break;
        case RelationType::Kind::ManyToMany: name = "ManyToMany"; break;
    }
    return fmt::format("{}({})", name, debug_quote(relation.target));
}

// Unlike field_type_text, this names every alternative and quotes the names it holds, so an enum
// and a struct both called Color stay distinct: Enum("Color") and StructType("Color"). Nested
// types recurse through this same overload, as in Nullable(Bytes(16)).
std::string debug_text(const FieldType& type) {
    using K = FieldType::Kind;
    switch (type.kind()) {
        case K::U32: return "U32";
        case K::U64: return "U64";
        case K::I32: return "I32";
        case K::I64: return "I64";
        case K::F64: return "F64";
        case K::Bool: return "Bool";
        case K::String: return "String";
        case K::Uuid: return "Uuid";
        case K::Timestamp: return fmt::format("Timestamp({})", debug_text(type.get<FieldType::Timestamp>()->unit));
        case K::Json: return "Json";
        case K::Decimal: return "Decimal";
        case K::Enum: return fmt::format("Enum({})", debug_quote(type.get<FieldType::Enum>()->name));
        case K::Bytes: return fmt::format("Bytes({})", type.get<FieldType::Bytes>()->size);
        case K::StringN: {
            const auto* s = type.get<FieldType::StringN>();
            return fmt::format("StringN {{ chars: {}, exact: {} }}", s->chars, debug_bool(s->exact));
        }
        case K::FixedArray: {
            const auto* a = type.get<FieldType::FixedArray>();
            return fmt::format("FixedArray({}, {})", debug_text(*a->element), a->count);
        }
        case K::StructType: return fmt::format("StructType({})", debug_quote(type.get<FieldType::StructType>()->name));
        case K::OptionalStructType:
            return fmt::format("OptionalStructType({})", debug_quote(type.get<FieldType::OptionalStructType>()->name));
        case K::Nullable: return fmt::format("Nullable({})", debug_text(*type.get<FieldType::Nullable>()->inner));
        case K::Relation: return fmt::format("Relation({})", debug_text(type.get<FieldType::Relation>()->relation));
        case K::Component:
            return fmt::format("Component({})", debug_text(type.get<FieldType::Component>()->reference));
    }
    return "";
}

// Named and Exclusive hold a boxed value and recurse, so they can nest: an exclusive lower bound
// of 0 gives Exclusive { greater: true, value: Number(0) }. As in the FieldType switch, the
// unchecked get<> calls rely on Kind and Value having the same order.
std::string debug_text(const ConstraintValue& value) {
    using K = ConstraintValue::Kind;
    switch (value.kind()) {
        case K::Number: return fmt::format("Number({})", value.get<ConstraintValue::Number>()->value);
        case K::Fractional: return fmt::format("Fractional({})", debug_quote(value.get<ConstraintValue::Fractional>()->text));
        case K::String: return fmt::format("String({})", debug_quote(value.get<ConstraintValue::String>()->text));
        case K::Named: {
            const auto* n = value.get<ConstraintValue::Named>();
            return fmt::format("Named {{ name: {}, value: {} }}", debug_quote(n->name), debug_text(*n->value));
        }
        case K::Exclusive: {
            const auto* e = value.get<ConstraintValue::Exclusive>();
            return fmt::format("Exclusive {{ greater: {}, value: {} }}", debug_bool(e->greater), debug_text(*e->value));
        }
    }
    return "";
}

std::string debug_text(const std::optional<Position>& position) {
    if (!position) return "None";
    return fmt::format("Some(({}, {}))", position->line, position->column);
}

std::string debug_text(const Constraint& constraint) {
    // The lambda is needed because debug_text is overloaded, and a bare overloaded name would not
    // let debug_list deduce its render parameter.
    return fmt::format("Constraint {{ name: {}, args: {} }}", debug_quote(constraint.name),
                       debug_list(constraint.args, [](const ConstraintValue& v) { return debug_text(v); }));
}

std::string debug_text(const Field& field) {
    // index_type is printed even when indexed is false, so a plain field still shows its default,
    // Hash.
    return fmt::format(
        "Field {{ position: {}, name: {}, constraints: {}, field_type: {}, auto_generate: {}, unique: {}, "
        "indexed: {}, index_type: {} }}",
        debug_text(field.position), debug_quote(field.name),
        debug_list(field.constraints, [](const Constraint& c) { return debug_text(c); }),
        debug_text(field.field_type), debug_bool(field.auto_generate), debug_bool(field.unique),
        debug_bool(field.indexed), debug_text(field.index_type));
}

std::string debug_text(const Projection& projection) {
    return fmt::format("Projection {{ name: {}, fields: {} }}", debug_quote(projection.name),
                       debug_strings(projection.fields));
}

std::string debug_text(const Model& model) {
    // composite_indexes is a list of lists, so two indexes come out as [["a", "b"], ["c"]].
    return fmt::format(
        "Model {{ position: {}, name: {}, fields: {}, composite_indexes: {}, projections: {}, soft_delete: {} }}",
        debug_text(model.position), debug_quote(model.name),
        debug_list(model.fields, [](const Field& f) { return debug_text(f); }),
        debug_list(model.composite_indexes, [](const std::vector<std::string>& i) { return debug_strings(i); }),
        debug_list(model.projections, [](const Projection& p) { return debug_text(p); }),
        debug_bool(model.soft_delete));
}

std::string debug_text(const StructDef& def) {
    return fmt::format("StructDef {{ position: {}, name: {}, fields: {} }}", debug_text(def.position),
                       debug_quote(def.name), debug_list(def.fields, [](const Field& f) { return debug_text(f); }));
}

std::string debug_text(const EnumDef& def) {
    return fmt::format("EnumDef {{ position: {}, name: {}, variants: {} }}", debug_text(def.position),
                       debug_quote(def.name), debug_strings(def.variants));
}

std::string debug_text(const Relation& r) {
    // fmt fills the placeholders by position, and four of the arguments are strings, so the
    // compiler would not notice two of them swapped. Keep labels and arguments in step.
    return fmt::format(
        "Relation {{ parent_model: {}, parent_field: {}, child_model: {}, child_field: {}, required: {} }}",
        debug_quote(r.parent_model), debug_quote(r.parent_field), debug_quote(r.child_model),
        debug_quote(r.child_field), debug_bool(r.required));
}

std::string debug_text(const ManyToManyRelation& r) {
    return fmt::format(
        "ManyToManyRelation {{ left_model: {}, left_field: {}, right_model: {}, right_field: {} }}",
        debug_quote(r.left_model), debug_quote(r.left_field), debug_quote(r.right_model), debug_quote(r.right_field));
}

std::string debug_text(const Schema& schema) {
    // Definitions are grouped by sort, structs, then enums, then models, each in its vector's
    // order, so the text does not show how the sorts were interleaved.
    return fmt::format("Schema {{ structs: {}, enums: {}, models: {} }}",
                       debug_list(schema.structs, [](const StructDef& s) { return debug_text(s); }),
                       debug_list(schema.enums, [](const EnumDef& e) { return debug_text(e); }),
                       debug_list(schema.models, [](const Model& m) { return debug_text(m); }));
}

}  // namespace brintdb::parser::ast
