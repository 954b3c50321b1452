// What each row getter hands to Python: numbers as stored, strings copied,
// uuids, timestamps and decimals as their display text, enums as their JSON
// name, optionals as `None` or the value, and everything else as the object
// `pythonize` builds from the serialized value.

#include <codegen/bindings/python/value_conversion.hpp>

#include <codegen/rust/schema_types.hpp>

namespace brintdb::codegen::python {

using Kind = FieldType::Kind;
using parser::ast::RelationType;

namespace {

std::string access(const std::string& ident) { return "self.inner." + ident; }

ValueConversion object_form(const std::string& ident) {
    return {"Bound<'py, PyAny>", "pythonize::pythonize(py, &" + access(ident) + ").map_err(to_py_err)"};
}

const char* scalar_type(Kind kind) {
    switch (kind) {
        case Kind::U32: return "u32";
        case Kind::U64: return "u64";
        case Kind::I32: return "i32";
        case Kind::I64: return "i64";
        case Kind::F64: return "f64";
        case Kind::Bool: return "bool";
        default: return nullptr;
    }
}

constexpr const char* kEnumName = "|__v| __v.as_str().unwrap_or_default().to_string()";

}  // namespace

ValueConversion emit_value_conversion(const Schema& schema, const FieldType& type, const std::string& ident) {
    const Kind kind = type.kind();
    if (const char* scalar = scalar_type(kind)) return {scalar, "Ok(" + access(ident) + ")"};
    switch (kind) {
        case Kind::String:
        case Kind::StringN: return {"String", "Ok(" + access(ident) + ".clone())"};
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal: return {"String", "Ok(" + access(ident) + ".to_string())"};
        case Kind::Enum:
            return {"String", "serde_json::to_value(&" + access(ident) + ").map_err(to_py_err).map(" + kEnumName + ")"};
        case Kind::Nullable: return emit_optional_value_conversion(*type.get<FieldType::Nullable>()->inner, ident);
        case Kind::Relation: {
            const auto rel = type.get<FieldType::Relation>()->relation.kind;
            if (rel == RelationType::Kind::RequiredReference || rel == RelationType::Kind::OptionalReference)
                return emit_value_conversion(schema, rust::resolve_field_type(schema, type), ident);
            return object_form(ident);
        }
        default: return object_form(ident);
    }
}

ValueConversion emit_optional_value_conversion(const FieldType& inner, const std::string& ident) {
    const Kind kind = inner.kind();
    if (const char* scalar = scalar_type(kind))
        return {"Option<" + std::string(scalar) + ">", "Ok(" + access(ident) + ")"};
    const auto display = [&](const char* param) {
        return ValueConversion{"Option<String>", "Ok(" + access(ident) + ".map(|" + param + "| " + param +
                                                     ".to_string()))"};
    };
    switch (kind) {
        case Kind::String:
        case Kind::StringN: return {"Option<String>", "Ok(" + access(ident) + ".clone())"};
        case Kind::Uuid: return display("__u");
        case Kind::Timestamp: return display("__t");
        case Kind::Decimal: return display("__d");
        case Kind::Enum:
            return {"Option<String>", access(ident) + ".as_ref().map(|__e| serde_json::to_value(__e).map(" + kEnumName +
                                          ").map_err(to_py_err)).transpose()"};
        default: return object_form(ident);
    }
}

bool needs_py_lifetime(const std::string& value_type) { return value_type.find("'py") != std::string::npos; }

std::string python_annotation(std::string_view value_type) {
    if (value_type.starts_with("Option<") && value_type.ends_with(">"))
        return "Optional[" + python_annotation(value_type.substr(7, value_type.size() - 8)) + "]";
    if (value_type == "u32" || value_type == "u64" || value_type == "i32" || value_type == "i64") return "int";
    if (value_type == "f64") return "float";
    if (value_type == "bool") return "bool";
    if (value_type == "String") return "str";
    return "Any";
}

std::string key_annotation(std::string_view tokens) {
    return python_annotation(tokens) == "int" ? "int" : "str";
}

std::string key_parameter_annotation(std::string_view tokens) {
    return tokens == "Timestamp" ? "Union[str, int]" : key_annotation(tokens);
}

}  // namespace brintdb::codegen::python
