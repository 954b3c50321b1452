#include <codegen/openapi/field_schemas.hpp>

#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::openapi {

namespace {

using Kind = FieldType::Kind;
using RelKind = parser::ast::RelationType::Kind;

// The declared precision of a timestamp, as its description names it.
std::string_view unit_text(parser::ast::TimestampUnit unit) {
    switch (unit) {
        case parser::ast::TimestampUnit::Seconds: return "s";
        case parser::ast::TimestampUnit::Millis: return "ms";
        case parser::ast::TimestampUnit::Micros: return "us";
    }
    return "us";
}

std::optional<json> foreign_key_schema(const Schema& schema, const FieldType& type,
                                       const parser::ast::RelationType& relation) {
    FieldType key = rust::resolve_fk_key_type(schema, type, 16).value_or(FieldType::Uuid{});
    if (const auto* nullable = key.get<FieldType::Nullable>()) key = FieldType(*nullable->inner);
    auto out = emit_field_schema(schema, key);
    if (!out) return std::nullopt;
    if (relation.kind == RelKind::OptionalReference) make_nullable(*out);
    if (out->is_object()) (*out)["description"] = fmt::format("Foreign key → {}", relation.target);
    return out;
}

bool optional_member(const FieldType& type) {
    if (type.is<FieldType::Nullable>() || type.is<FieldType::OptionalStructType>()) return true;
    const auto* relation = type.as_relation();
    return relation != nullptr && relation->kind == RelKind::OptionalReference;
}

}  // namespace

json schema_ref(std::string_view name) {
    return json{{"$ref", fmt::format("#/components/schemas/{}", name)}};
}

std::optional<json> emit_field_schema(const Schema& schema, const FieldType& type) {
    switch (type.kind()) {
        case Kind::U32: return json{{"type", "integer"}, {"format", "int32"}, {"minimum", 0}};
        case Kind::U64: return json{{"type", "integer"}, {"format", "int64"}, {"minimum", 0}};
        case Kind::I32: return json{{"type", "integer"}, {"format", "int32"}};
        case Kind::I64: return json{{"type", "integer"}, {"format", "int64"}};
        case Kind::F64: return json{{"type", "number"}, {"format", "double"}};
        case Kind::Bool: return json{{"type", "boolean"}};
        case Kind::String: return json{{"type", "string"}};
        case Kind::Uuid: return json{{"type", "string"}, {"format", "uuid"}};
        case Kind::Decimal: return json{{"type", "string"}, {"format", "decimal"}};
        case Kind::Timestamp:
            return json{{"type", "string"},
                        {"format", "date-time"},
                        {"description", fmt::format("RFC 3339 instant, declared precision `{}` (stored as microseconds)",
                                                    unit_text(type.get<FieldType::Timestamp>()->unit))}};
        case Kind::Json: return json{{"description", "Arbitrary JSON value"}};
        case Kind::Enum: return schema_ref(type.get<FieldType::Enum>()->name);
        case Kind::StructType: return schema_ref(type.get<FieldType::StructType>()->name);
        case Kind::OptionalStructType:
            return json{{"anyOf", json::array({schema_ref(type.get<FieldType::OptionalStructType>()->name),
                                               json{{"type", "null"}}})}};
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
            if (relation.kind == RelKind::OneToMany || relation.kind == RelKind::ManyToMany) return std::nullopt;
            return foreign_key_schema(schema, type, relation);
        }
        case Kind::Component: return std::nullopt;
    }
    return std::nullopt;
}

void make_nullable(json& value) {
    if (value.is_object()) {
        auto it = value.find("type");
        if (it != value.end() && it->is_string()) {
            *it = json::array({*it, "null"});
            return;
        }
        if (it != value.end() && it->is_array()) {
            for (const auto& element : *it) {
                if (element == "null") return;
            }
            it->push_back("null");
            return;
        }
    }
    json wrapped{{"anyOf", json::array({std::move(value), json{{"type", "null"}}})}};
    value = std::move(wrapped);
}

json emit_model_schema(const Schema& schema, std::string_view name, const std::vector<Field>& fields) {
    json properties = json::object();
    json required = json::array();
    for (const Field& field : fields) {
        auto member = emit_field_schema(schema, field.field_type);
        if (!member) continue;
        properties[field.name] = std::move(*member);
        if (!optional_member(field.field_type)) required.push_back(field.name);
    }
    json out{{"type", "object"}, {"description", fmt::format("{} model", name)}, {"properties", std::move(properties)}};
    if (!required.empty()) out["required"] = std::move(required);
    return out;
}

}  // namespace brintdb::codegen::openapi
