#include <codegen/openapi/record_schemas.hpp>

#include <codegen/rust/projection_emitter.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/validator_emitter.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace brintdb::codegen::openapi {

namespace {

using parser::ast::ConstraintValue;
using RelKind = parser::ast::RelationType::Kind;

// The patterns of the field checks, in the dialect JSON Schema shares with
// the checks' own: what `char::is_whitespace` calls white space, the ASCII
// rule of bounded text, the characters a text key may hold, `@url` and
// `@email` (one `@`, something before it, a dot inside the domain and at
// neither of its ends, no white space anywhere).
#define BRINTDB_WHITE_SPACE R"(\t\n\x0B\f\r \x85\xA0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000)"
constexpr std::string_view kKeyAlphabet = R"(^[A-Za-z0-9\-._~!$&'()*+,;=:@]+$)";
constexpr std::string_view kUrl = R"(^https?://)";
constexpr std::string_view kEmail = "^[^@" BRINTDB_WHITE_SPACE "]+@[^.@" BRINTDB_WHITE_SPACE "][^@" BRINTDB_WHITE_SPACE
                                    R"(]*\.[^@)" BRINTDB_WHITE_SPACE "]*[^.@" BRINTDB_WHITE_SPACE "]$";
#undef BRINTDB_WHITE_SPACE

bool is_list_relation(const FieldType& type) {
    const auto* relation = type.as_relation();
    return relation != nullptr && (relation->kind == RelKind::OneToMany || relation->kind == RelKind::ManyToMany);
}

bool is_integer(const FieldType& base) {
    return base.is<FieldType::U32>() || base.is<FieldType::U64>() || base.is<FieldType::I32>() ||
           base.is<FieldType::I64>();
}

// Sets `key` where `value` narrows what `schema` already allows.
void narrow(json& schema, const char* key, json value, bool lower_bound) {
    const auto it = schema.find(key);
    if (it == schema.end() || (lower_bound ? value > *it : value < *it)) schema[key] = std::move(value);
}

void add_pattern(json& schema, std::string_view pattern) {
    if (!schema.contains("pattern")) {
        schema["pattern"] = pattern;
        return;
    }
    schema["allOf"].push_back(json{{"pattern", pattern}});
}

void append_description(json& schema, std::string_view text) {
    const auto it = schema.find("description");
    schema["description"] = it == schema.end() ? std::string(text) : it->get<std::string>() + ". " + std::string(text);
}

// `@min`/`@max` on a number, as its check reads them.
void apply_bounds(json& out, const Field& field, const FieldType& base) {
    NumberBounds bounds = json::object();
    std::string decimal_rule;
    for (const auto& constraint : field.constraints) {
        if (constraint.name != "min" && constraint.name != "max") continue;
        const auto bound = rust::constraint_bound(constraint);
        if (!bound) continue;
        const bool min = constraint.name == "min";
        const auto* number = bound->value->get<ConstraintValue::Number>();
        const auto* fractional = bound->value->get<ConstraintValue::Fractional>();
        if (base.is<FieldType::Decimal>()) {
            const char* within = min ? (bound->exclusive ? ">" : ">=") : (bound->exclusive ? "<" : "<=");
            decimal_rule += fmt::format("{}{} {}", decimal_rule.empty() ? "" : " and ", within,
                                        number ? std::to_string(number->value) : fractional->text);
            continue;
        }
        json value;
        if (number) {
            value = number->value;
        } else if (base.is<FieldType::F64>()) {
            char* end = nullptr;
            const double parsed = std::strtod(fractional->text.c_str(), &end);
            if (end != fractional->text.c_str() + fractional->text.size() || !std::isfinite(parsed)) continue;
            value = parsed;
        } else {
            continue;  // an integer's check reads only a whole bound
        }
        const char* key = min ? (bound->exclusive ? "exclusiveMinimum" : "minimum")
                              : (bound->exclusive ? "exclusiveMaximum" : "maximum");
        narrow(bounds, key, std::move(value), min);
    }
    if (!decimal_rule.empty()) append_description(out, "Must be " + decimal_rule);
    if (bounds.empty()) return;
    if (base.is<FieldType::F64>()) {
        const bool nullable = field.field_type.is<FieldType::Nullable>();
        out = f64_schema(bounds);
        if (nullable) make_nullable(out);
        return;
    }
    for (const auto& [key, value] : bounds.items()) narrow(out, key.c_str(), value, key.ends_with("inimum"));
}

// The checks of a text: the ASCII rule or the key alphabet of a bounded
// text, `@url`, `@email`, `@length` and `@pattern`.
void apply_text_rules(json& out, const Model& model, const Field& field, const FieldType& base) {
    const Field* identity = model.identity_field();
    if (parser::ast::inline_string_spec(base)) {
        if (identity == &field) {
            narrow(out, "minLength", 1, true);
            add_pattern(out, kKeyAlphabet);
        } else if (!field.has_constraint("utf8")) {
            add_pattern(out, kAsciiPattern);
        }
    }
    for (const auto& constraint : field.constraints) {
        if (constraint.name == "url") {
            add_pattern(out, kUrl);
        } else if (constraint.name == "email") {
            // The pattern is the whole check; `format: email` would claim the
            // stricter address grammar that checkers test it with.
            add_pattern(out, kEmail);
        } else if (constraint.name == "length") {
            if (const auto bounds = rust::length_bounds(constraint)) {
                if (bounds->min) narrow(out, "minLength", *bounds->min, true);
                if (bounds->max) narrow(out, "maxLength", *bounds->max, false);
            }
        }
    }
    for (const auto& pattern : rust::field_patterns(field)) add_pattern(out, pattern);
}

json list_relation_schema(const Schema& schema, const parser::ast::RelationType& relation) {
    // Client generators read an array's element type from `items` and drop
    // an array without one; no element ever travels, but the target's record
    // gives the field its type in the clients.
    json items = schema.find_model(relation.target) ? schema_ref(relation.target) : json::object();
    return json{{"type", json::array({"array", "null"})},
                {"items", std::move(items)},
                {"maxItems", 0},
                {"description", fmt::format("The {} records that refer to this one: derived, never stored. Reads "
                                            "answer null; a body may leave it out or send null or [] (links are made "
                                            "through the relation)",
                                            relation.target)}};
}

// What a body may send for an automatic field to leave it to the server.
std::string_view unset_value_text(const FieldType& type) {
    if (type.is<FieldType::Uuid>()) return "the nil uuid or empty text";
    if (type.is<FieldType::Timestamp>()) return "the epoch or empty text";
    return "0";
}

// An automatic text field's schema admitting the empty text, which a body
// sends for it when its client built the record instead of reading it.
void admit_empty_text(json& schema) {
    const auto pattern = schema.find("pattern");
    if (pattern == schema.end()) return;
    const std::string text = pattern->get<std::string>();
    *pattern = "^(?:" + text.substr(1, text.size() - 2) + ")?$";
}

}  // namespace

std::optional<json> emit_property_schema(const Schema& schema, const Model& model, const Field& field) {
    const FieldType& type = field.field_type;
    if (const auto* relation = type.as_relation(); relation && is_list_relation(type))
        return list_relation_schema(schema, *relation);
    // The record carries it as text, and a body must too.
    if (type.is<FieldType::Component>()) return json{{"type", "string"}, {"description", "UI component reference"}};
    auto out = emit_field_schema(schema, type);
    if (!out) return std::nullopt;
    const FieldType& base = rust::strip_nullable(type);
    if (is_integer(base) || base.is<FieldType::F64>() || base.is<FieldType::Decimal>()) apply_bounds(*out, field, base);
    if (base.is<FieldType::String>() || base.is<FieldType::StringN>()) apply_text_rules(*out, model, field, base);
    if (field.auto_generate) {
        (*out)["readOnly"] = true;
        append_description(*out, fmt::format("Filled in by the server when a create leaves it out or sends {}; a "
                                              "replace that does either keeps the stored value",
                                              unset_value_text(base)));
    }
    return out;
}

json emit_record_schema(const Schema& schema, const Model& model) {
    json properties = json::object();
    json required = json::array();
    for (const Field& field : model.fields) {
        auto member = emit_property_schema(schema, model, field);
        if (!member) continue;
        if (field.auto_generate) admit_empty_text(*member);
        properties[field.name] = std::move(*member);
        if (!is_optional_member(field.field_type) && !field.auto_generate && !is_list_relation(field.field_type))
            required.push_back(field.name);
    }
    json out{{"type", "object"},
             {"description", fmt::format("{} model", model.name)},
             {"properties", std::move(properties)}};
    if (!required.empty()) out["required"] = std::move(required);
    return out;
}

std::string projection_component(const Model& model, const parser::ast::Projection& projection) {
    return model.name + rust::to_pascal_case(projection.name);
}

json emit_projection_schema(const Schema& schema, const Model& model, const parser::ast::Projection& projection) {
    json properties = json::object();
    json required = json::array();
    for (const Field* field : rust::projection_fields(model, projection)) {
        auto member = emit_property_schema(schema, model, *field);
        if (!member) continue;
        properties[field->name] = std::move(*member);
        if (!is_optional_member(field->field_type)) required.push_back(field->name);
    }
    json out{{"type", "object"},
             {"description", fmt::format("Projection {} of {}", projection.name, model.name)},
             {"properties", std::move(properties)}};
    if (!required.empty()) out["required"] = std::move(required);
    return out;
}

json emit_key_schema(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    std::optional<json> out;
    if (identity == nullptr) {
        out = emit_field_schema(schema, FieldType::Uuid{});
    } else if (identity->field_type.as_relation()) {
        FieldType key = rust::resolve_fk_key_type(schema, identity->field_type, 16).value_or(FieldType::Uuid{});
        out = emit_field_schema(schema, rust::strip_nullable(key));
    } else {
        out = emit_property_schema(schema, model, *identity);
    }
    if (!out) out = json{{"type", "string"}};
    out->erase("description");
    out->erase("readOnly");
    return *out;
}

}  // namespace brintdb::codegen::openapi
