// The rules of constraints and projections that decide whether a schema can
// be stored at all: delete policies, pattern syntax, and the fields a
// projection can read from a column.
#include <parser/field_types.hpp>
#include <parser/pattern_syntax.hpp>
#include <parser/validate.hpp>

#include <fmt/format.h>

namespace brintdb::parser::validate {

using ast::ConstraintValue;
using ast::FieldType;
using ast::RelationType;
using validation::ValidationError;

namespace {

// How deep the walks below follow struct nesting and reference chains before
// they give up, the same bound the storage layout uses.
constexpr int nesting_limit = 16;

// The stored type of a reference: the key type of its target, followed through
// identities that are references themselves; a uuid when it cannot be found.
FieldType stored_type(const ast::Schema& schema, const FieldType& type) {
    const RelationType* relation = single_reference(type);
    if (!relation) return type;
    // Whether the result is nullable depends on the first reference alone. If `?A` points to a
    // model whose identity is `*B`, and B is keyed by `string(26)`, the result is a nullable
    // `string(26)`.
    const bool optional = relation->kind == RelationType::Kind::OptionalReference;
    const RelationType* step = relation;
    // The bound also ends the walk when identities refer to each other in a circle, which would
    // otherwise loop forever. Such a circle falls through to the uuid below.
    for (int depth = 0; depth < nesting_limit; ++depth) {
        const ast::Model* target = schema.find_model(step->target);
        const ast::Field* identity = target ? target->identity_field() : nullptr;
        if (!identity) break;
        if (const RelationType* next = single_reference(identity->field_type)) {
            step = next;
            continue;
        }
        FieldType key = base_type(identity->field_type);
        return optional ? FieldType::nullable(std::move(key)) : key;
    }
    return optional ? FieldType::nullable(FieldType::Uuid{}) : FieldType::Uuid{};
}

// Declared ahead because the two width functions call each other. The depth travels through both
// but is tested in fixed_struct, so a struct that contains itself is answered with false once the
// depth passes the limit.
bool fixed_struct(const ast::Schema& schema, std::string_view name, int depth);

// Whether a value of the type has one width in every row.
bool fixed_width(const ast::Schema& schema, const FieldType& type, int depth) {
    switch (type.kind()) {
        case FieldType::Kind::U32:
        case FieldType::Kind::U64:
        case FieldType::Kind::I32:
        case FieldType::Kind::I64:
        case FieldType::Kind::F64:
        case FieldType::Kind::Bool:
        case FieldType::Kind::Uuid:
        case FieldType::Kind::Timestamp:
        case FieldType::Kind::Decimal:
        case FieldType::Kind::Enum:
        case FieldType::Kind::Bytes:
        case FieldType::Kind::StringN: return true;
        case FieldType::Kind::FixedArray:
            return fixed_width(schema, *type.get<FieldType::FixedArray>()->element, depth + 1);
        case FieldType::Kind::StructType:
            return fixed_struct(schema, type.get<FieldType::StructType>()->name, depth);
        case FieldType::Kind::OptionalStructType:
            return fixed_struct(schema, type.get<FieldType::OptionalStructType>()->name, depth);
        case FieldType::Kind::Nullable:
            return fixed_width(schema, *type.get<FieldType::Nullable>()->inner, depth + 1);
        case FieldType::Kind::Relation:
            // The test for a single reference comes first, so a list of related records is refused
            // before its key is looked for. A single reference is as wide as the key it stores.
            return single_reference(type) && fixed_width(schema, stored_type(schema, type), depth + 1);
        default: return false;
    }
}

bool fixed_struct(const ast::Schema& schema, std::string_view name, int depth) {
    // A field type that carries a name may mean an enum as well as a struct, so enums are tried
    // first and count as one width.
    if (schema.find_enum(name)) return true;
    const ast::StructDef* def = schema.find_struct(name);
    // An unknown name and a nesting that is too deep both count as not fixed.
    if (!def || depth > nesting_limit) return false;
    for (const auto& field : def->fields) {
        if (!fixed_width(schema, field.field_type, depth + 1)) return false;
    }
    return true;
}

// A projection reads columns: text and json have one, and so does every field
// of one width per row; lists, components and structs stored as json do not.
bool projectable(const ast::Schema& schema, const ast::Field& field) {
    const FieldType& declared = base_type(field.field_type);
    // Text and json are accepted before the width test, which would refuse them: their values vary
    // in width, yet they have a column. This looks at the declared type, so a reference to a model
    // keyed by a bare `string` does not pass here.
    if (declared.is<FieldType::String>() || declared.is<FieldType::Json>()) return true;
    // A single reference is judged by the key it stores, so `*Target` can be projected when that
    // key has a fixed width. Lists come back unchanged and are refused by the Relation case below.
    const FieldType stored = stored_type(schema, field.field_type);
    const FieldType& inner = base_type(stored);
    switch (inner.kind()) {
        case FieldType::Kind::StructType:
            return fixed_struct(schema, inner.get<FieldType::StructType>()->name, 0);
        case FieldType::Kind::OptionalStructType:
            return fixed_struct(schema, inner.get<FieldType::OptionalStructType>()->name, 0);
        case FieldType::Kind::FixedArray: return true;
        case FieldType::Kind::Nullable:
        case FieldType::Kind::Relation: return false;
        default: return fixed_width(schema, inner, 0);
    }
}

void check_projection_columns(const ast::Schema& schema, const ast::Model& model,
                              std::vector<ValidationError>& out) {
    for (const auto& projection : model.projections) {
        for (const auto& name : projection.fields) {
            // With duplicate field names the first one decides, since the search stops there.
            const ast::Field* field = nullptr;
            for (const auto& f : model.fields) {
                if (f.name == name) {
                    field = &f;
                    break;
                }
            }
            // An unknown name is reported by the directive rules.
            if (!field || projectable(schema, *field)) continue;
            out.push_back(ValidationError::error(
                              fmt::format("@projection '{}' on model '{}' cannot include field '{}': relation and "
                                          "virtual fields have no column and are not projectable (use eager-load / "
                                          "relation traversal for related records)",
                                          projection.name, model.name, name))
                              .with_position(model.position));
        }
    }
}

// Returns at most one fault for a field. The tests run from the argument to the policy name, then
// the field type, then nullability, and each relies on the ones before it: the last reads
// `reference` and `policy` without a null check.
std::optional<std::string> on_delete_fault(const ast::Model& model, const ast::Field& field) {
    const ast::Constraint* on_delete = nullptr;
    for (const auto& c : field.constraints) {
        if (c.name == "on_delete") {
            on_delete = &c;
            break;
        }
    }
    if (!on_delete) return std::nullopt;
    // The empty test must come before `front()`. A missing argument and one that is not a string
    // both end as null and share one message.
    const ConstraintValue::String* policy =
        on_delete->args.empty() ? nullptr : on_delete->args.front().get<ConstraintValue::String>();
    if (!policy) {
        return fmt::format("@on_delete on '{}.{}' requires a policy argument (restrict | cascade | set_null)",
                           model.name, field.name);
    }
    if (policy->text != "cascade" && policy->text != "restrict" && policy->text != "set_null") {
        return fmt::format("@on_delete('{}') on '{}.{}' is not a valid policy (expected restrict | cascade | set_null)",
                           policy->text, model.name, field.name);
    }
    const RelationType* reference = single_reference(field.field_type);
    if (!reference) {
        return fmt::format(
            "@on_delete on '{}.{}' is only valid on a foreign-key field (`*Target` required or `?Target` optional)",
            model.name, field.name);
    }
    // `set_null` has to write null into the key column, which `*Target` does not allow; the same
    // policy on `?Target` passes.
    if (policy->text == "set_null" && reference->kind == RelationType::Kind::RequiredReference) {
        return fmt::format(
            "@on_delete(set_null) on '{}.{}' is invalid: the field is a required foreign key (`*`) and cannot be set "
            "to null \u2014 use an optional FK (`?Target`), or choose `cascade`/`restrict`",
            model.name, field.name);
    }
    return std::nullopt;
}

// Patterns apply to text fields only; on any other field they are ignored.
void check_patterns(const ast::Model& model, const ast::Field& field, std::vector<ValidationError>& out) {
    const FieldType& base = base_type(field.field_type);
    if (!base.is<FieldType::String>() && !base.is<FieldType::StringN>()) return;
    for (const auto& constraint : field.constraints) {
        if (constraint.name != "pattern" && constraint.name != "regex") continue;
        const ConstraintValue::String* text = nullptr;
        for (const auto& arg : constraint.args) {
            // The assignment inside the condition is intended: the first string argument is the
            // pattern, and arguments of other kinds are passed over.
            if ((text = arg.get<ConstraintValue::String>())) break;
        }
        // Without a string argument there is nothing to scan, so no fault is recorded.
        if (!text) continue;
        if (auto fault = malformed_pattern(text->text)) {
            out.push_back(ValidationError::error(
                              fmt::format("@pattern {} on '{}.{}' is not a valid regular expression: {}",
                                          quoted_literal(text->text), model.name, field.name, *fault))
                              .with_position(field.position));
        }
    }
}

}  // namespace

// Faults are appended model by model: projections first, then delete policies, then patterns. The
// order is visible to callers that report the first Error in the list.
void collect_constraint_errors(const ast::Schema& schema, std::vector<ValidationError>& out) {
    for (const auto& model : schema.models) {
        check_projection_columns(schema, model, out);
        for (const auto& field : model.fields) {
            if (auto fault = on_delete_fault(model, field)) {
                out.push_back(ValidationError::error(std::move(*fault)).with_position(field.position));
            }
        }
        // A second loop, so that the delete policy faults of all fields in the model come before
        // its pattern faults.
        for (const auto& field : model.fields) check_patterns(model, field, out);
    }
}

}  // namespace brintdb::parser::validate
