/*
 * Translates schema field types into JSON Schema fragments. `emit_field_schema` is the centre: it
 * switches on the kind, calls itself for arrays, nullables and foreign keys, and returns no value
 * for a field that has no member in the JSON object. `emit_model_schema` collects the results into
 * an object schema and uses `is_optional_member` to decide what is required. Nullability is added
 * afterwards by `make_nullable`, which edits a finished fragment in place, so the cases for the
 * base types need not consider it.
 */
#include <codegen/openapi/field_schemas.hpp>

#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace brintdb::codegen::openapi {

namespace {

using Kind = FieldType::Kind;

// Decimals travel as text; at most 28 digits fit a decimal, so this many
// before and after the point always read back.
constexpr std::string_view kDecimalPattern = "^-?[0-9]{1,18}(\\.[0-9]{1,10})?$";
// The hyphenated form of a UUID, the one the server writes.
constexpr std::string_view kUuidPattern = "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$";
// An RFC 3339 instant whose UTC year lies in 0000 through 9999, the span the
// server stores and writes back: in year 0000 the offset may only move the
// instant later, in year 9999 only earlier.
#define BRINTDB_DATE_TIME R"(-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])[Tt ]([01][0-9]|2[0-3]):[0-5][0-9]:([0-5][0-9]|60)(\.[0-9]+)?)"
// An offset from 00:00 to 23:59 without its sign, which each use supplies. These are macros
// because the pattern is joined from adjacent string literals, which a constexpr variable could
// not take part in.
#define BRINTDB_HOURS R"(([01][0-9]|2[0-3]):[0-5][0-9])"
// Three alternatives by written year. Years 0001 to 9998 take any offset.
// `0000-01-01T00:00:00+01:00` is refused, as in UTC it falls an hour before year 0000, and
// `9999-12-31T23:30:00-01:00` is refused, as in UTC it is already year 10000. The outer group
// keeps `^` and `$` applying to all three.
constexpr std::string_view kDateTimePattern =
    "^((000[1-9]|00[1-9][0-9]|0[1-9][0-9]{2}|[1-8][0-9]{3}|9[0-8][0-9]{2}|99[0-8][0-9]|999[0-8])" BRINTDB_DATE_TIME
    "([Zz]|[+-]" BRINTDB_HOURS ")|0000" BRINTDB_DATE_TIME R"(([Zz]|\+00:00|-)" BRINTDB_HOURS ")|9999" BRINTDB_DATE_TIME
    R"(([Zz]|-00:00|\+)" BRINTDB_HOURS "))$";
#undef BRINTDB_HOURS
#undef BRINTDB_DATE_TIME
using RelKind = parser::ast::RelationType::Kind;

// The declared precision of a timestamp, as its description names it.
std::string_view unit_text(parser::ast::TimestampUnit unit) {
    switch (unit) {
        case parser::ast::TimestampUnit::Seconds: return "s";
        case parser::ast::TimestampUnit::Millis: return "ms";
        case parser::ast::TimestampUnit::Micros: return "us";
    }
    // Reached just for a value outside the enumerators; it gives the function a result on every
    // path.
    return "us";
}

std::optional<json> foreign_key_schema(const Schema& schema, const FieldType& type,
                                       const parser::ast::RelationType& relation) {
    // A reference is described by the type of the key it points to. When that type cannot be
    // resolved, it is described as a UUID.
    FieldType key = rust::resolve_fk_key_type(schema, type, 16).value_or(FieldType::Uuid{});
    // `nullable` points into `key`, so the inner type is copied into a temporary before the
    // assignment replaces what it points to. Whether the member admits null depends on the
    // relation, not on the target's key.
    if (const auto* nullable = key.get<FieldType::Nullable>()) key = FieldType(*nullable->inner);
    auto out = emit_field_schema(schema, key);
    if (!out) return std::nullopt;
    if (relation.kind == RelKind::OptionalReference) make_nullable(*out);
    // Set last, so it replaces a description brought by the key type and sits on the outer object
    // if `make_nullable` wrapped the schema.
    if (out->is_object()) (*out)["description"] = fmt::format("Foreign key → {}", relation.target);
    return out;
}

}  // namespace

// Must agree with the cases that let null through in `emit_field_schema`. A kind that becomes
// nullable there but is missing here would still be listed as required.
bool is_optional_member(const FieldType& type) {
    if (type.is<FieldType::Nullable>() || type.is<FieldType::OptionalStructType>()) return true;
    const auto* relation = type.as_relation();
    return relation != nullptr && relation->kind == RelKind::OptionalReference;
}

// The bounds are `json` values so that one function can hold both the negative minimum of an i64
// and 18446744073709551615, the u64 maximum, which no single built-in 64-bit type covers.
json integer_schema(json minimum, json maximum) {
    return json{{"type", "integer"}, {"minimum", std::move(minimum)}, {"maximum", std::move(maximum)}};
}

json f64_schema(const NumberBounds& bounds) {
    json number{{"type", "number"}, {"format", "double"}};
    for (const auto& [key, value] : bounds.items()) number[key] = value;
    // NaN fails every bound; an infinity fails the bound on its side.
    json texts = json::array();
    // No bounds give the texts `NaN`, `inf` and `-inf`; a lone `minimum` of 0 leaves `inf`; bounds
    // on both sides leave none, and the plain number schema is returned.
    if (bounds.empty()) texts.push_back("NaN");
    if (!bounds.contains("maximum") && !bounds.contains("exclusiveMaximum")) texts.push_back("inf");
    if (!bounds.contains("minimum") && !bounds.contains("exclusiveMinimum")) texts.push_back("-inf");
    if (texts.empty()) return number;
    json text{{"type", "string"}, {"enum", std::move(texts)},
              {"description", "A value JSON numbers cannot hold: NaN or an infinity"}};
    // A value is never both a number and a string, so at most one branch can match, as `oneOf`
    // requires.
    return json{{"oneOf", json::array({std::move(number), std::move(text)})}};
}

json schema_ref(std::string_view name) {
    return json{{"$ref", fmt::format("#/components/schemas/{}", name)}};
}

// An empty result means the field is left out of the object, not that an error occurred. Callers
// have to check for it before they use the schema.
std::optional<json> emit_field_schema(const Schema& schema, const FieldType& type) {
    switch (type.kind()) {
        // The bounds of the integer types themselves; the unsigned ones have
        // no signed format to borrow.
        case Kind::U32: return integer_schema(0, std::numeric_limits<std::uint32_t>::max());
        case Kind::U64: return integer_schema(0, std::numeric_limits<std::uint64_t>::max());
        case Kind::I32: {
            json out = integer_schema(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
            out["format"] = "int32";
            return out;
        }
        case Kind::I64: {
            json out = integer_schema(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
            out["format"] = "int64";
            return out;
        }
        case Kind::F64: return f64_schema({});
        case Kind::Bool: return json{{"type", "boolean"}};
        case Kind::String: return json{{"type", "string"}};
        case Kind::Uuid: return json{{"type", "string"}, {"format", "uuid"}, {"pattern", kUuidPattern}};
        case Kind::Decimal: return json{{"type", "string"}, {"format", "decimal"}, {"pattern", kDecimalPattern}};
        case Kind::Timestamp:
            return json{{"type", "string"},
                        {"format", "date-time"},
                        {"pattern", kDateTimePattern},
                        {"description", fmt::format("RFC 3339 instant, declared precision `{}` (stored as microseconds)",
                                                    unit_text(type.get<FieldType::Timestamp>()->unit))}};
        // With no `type` the schema admits every JSON value, null included.
        case Kind::Json: return json{{"description", "Arbitrary JSON value"}};
        case Kind::Enum: return schema_ref(type.get<FieldType::Enum>()->name);
        case Kind::StructType: return schema_ref(type.get<FieldType::StructType>()->name);
        case Kind::OptionalStructType:
            return json{{"anyOf", json::array({schema_ref(type.get<FieldType::OptionalStructType>()->name),
                                               json{{"type", "null"}}})}};
        // `maxLength` is set in both cases and `minLength` just for exact strings: an exact length
        // of 2 gives 2 for both, otherwise shorter texts pass as well.
        case Kind::StringN: {
            const auto& s = *type.get<FieldType::StringN>();
            json out{{"type", "string"}, {"maxLength", s.chars}};
            if (s.exact) out["minLength"] = s.chars;
            return out;
        }
        case Kind::Bytes: {
            const std::uint64_t n = type.get<FieldType::Bytes>()->size;
            return json{{"type", "array"},
                        {"items", json{{"type", "integer"}, {"minimum", 0}, {"maximum", 255}}},
                        {"minItems", n},
                        {"maxItems", n},
                        {"description", fmt::format("Fixed {}-byte array", n)}};
        }
        case Kind::FixedArray: {
            const auto& array = *type.get<FieldType::FixedArray>();
            auto items = emit_field_schema(schema, *array.element);
            // An element without a schema leaves the whole array without one.
            if (!items) return std::nullopt;
            return json{{"type", "array"}, {"items", std::move(*items)}, {"minItems", array.count},
                        {"maxItems", array.count}};
        }
        case Kind::Nullable: {
            auto inner = emit_field_schema(schema, *type.get<FieldType::Nullable>()->inner);
            if (inner) make_nullable(*inner);
            return inner;
        }
        case Kind::Relation: {
            const auto& relation = type.get<FieldType::Relation>()->relation;
            // To-many relations have no member of their own in the object; the other relations
            // appear as the key they hold.
            if (relation.kind == RelKind::OneToMany || relation.kind == RelKind::ManyToMany) return std::nullopt;
            return foreign_key_schema(schema, type, relation);
        }
        case Kind::Component: return std::nullopt;
    }
    return std::nullopt;
}

// Handles three shapes: `"string"` becomes `["string", "null"]`, a type array gains `"null"`, and
// a schema without `type`, such as a `$ref` or the `oneOf` of a double, is wrapped in `anyOf`.
void make_nullable(json& value) {
    if (value.is_object()) {
        auto it = value.find("type");
        if (it != value.end() && it->is_string()) {
            *it = json::array({*it, "null"});
            return;
        }
        if (it != value.end() && it->is_array()) {
            for (const auto& element : *it) {
                // The entries of a type array must be unique, so a schema that already admits null
                // is left as it is.
                if (element == "null") return;
            }
            it->push_back("null");
            return;
        }
    }
    // The wrapper is built as a separate value because `value` is moved into it, and is then put
    // back in its place.
    json wrapped{{"anyOf", json::array({std::move(value), json{{"type", "null"}}})}};
    value = std::move(wrapped);
}

json emit_model_schema(const Schema& schema, std::string_view name, const std::vector<Field>& fields) {
    json properties = json::object();
    json required = json::array();
    for (const Field& field : fields) {
        auto member = emit_field_schema(schema, field.field_type);
        // A skipped field enters neither `properties` nor `required`, so no name is required that
        // the object does not describe.
        if (!member) continue;
        properties[field.name] = std::move(*member);
        if (!is_optional_member(field.field_type)) required.push_back(field.name);
    }
    json out{{"type", "object"}, {"description", fmt::format("{} model", name)}, {"properties", std::move(properties)}};
    // `required` is omitted when every member is optional, or when there are none.
    if (!required.empty()) out["required"] = std::move(required);
    return out;
}

}  // namespace brintdb::codegen::openapi
