// Each field's TypeScript type follows the JavaScript value the addon hands
// out or reads: 64-bit integers come out as numbers and may go in as
// BigInts, timestamps come out as RFC 3339 text and may go in as a count of
// microseconds, bytes are arrays of numbers, references are their target's
// key. A list relation is no row field; a record gives it as `null`.

#include <codegen/bindings/node/ts_types.hpp>

#include <codegen/api/naming.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/support/template/template.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::napi {

namespace {

using Kind = FieldType::Kind;
using RelKind = parser::ast::RelationType::Kind;

enum class Form { Row, Input };

// A declared enum or struct named in an `Input`, which lives in its model's
// namespace beside `Id` and `Input`: a name equal to one of those goes by
// the file's own module.
std::string declared(std::string_view name, Form form) {
    if (form == Form::Input && (name == "Id" || name == "Input")) return fmt::format("import(\"./index\").{}", name);
    return std::string(name);
}

std::string ts_type(const Schema& schema, const FieldType& type, Form form) {
    const bool input = form == Form::Input;
    switch (type.kind()) {
        case Kind::U32:
        case Kind::I32:
        case Kind::F64: return "number";
        case Kind::U64:
        case Kind::I64: return input ? "number | bigint" : "number";
        case Kind::Bool: return "boolean";
        case Kind::String:
        case Kind::StringN:
        case Kind::Uuid:
        case Kind::Decimal: return "string";
        case Kind::Timestamp: return input ? "string | number | bigint" : "string";
        case Kind::Json:
        case Kind::Component: return "unknown";
        case Kind::Enum: return declared(type.get<FieldType::Enum>()->name, form);
        case Kind::Bytes: return input ? "number[] | Uint8Array" : "number[]";
        case Kind::FixedArray: {
            const std::string element = ts_type(schema, type.get<FieldType::FixedArray>()->element.get(), form);
            return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
        }
        case Kind::StructType: return declared(type.get<FieldType::StructType>()->name, form);
        case Kind::OptionalStructType:
            return declared(type.get<FieldType::OptionalStructType>()->name, form) + " | null";
        case Kind::Nullable: return ts_type(schema, type.get<FieldType::Nullable>()->inner.get(), form) + " | null";
        case Kind::Relation:
            // Derived from the other side: a record leaves it out or sends it empty.
            if (type.is_list_relation()) return form == Form::Input ? "null | []" : "null";
            return ts_type(schema, rust::resolve_field_type(schema, type), form);
    }
    return "unknown";
}

bool may_be_null(const FieldType& type) {
    if (type.is<FieldType::Nullable>() || type.is<FieldType::OptionalStructType>()) return true;
    const auto* rel = type.as_relation();
    return rel && rel->kind == RelKind::OptionalReference;
}

// A record may leave out what the core fills in itself: an absent nullable
// field is null, an absent list relation empty, an absent generated key or
// timestamp is generated.
bool may_be_absent(const Field& field) {
    if (may_be_null(field.field_type) || field.field_type.is_list_relation()) return true;
    if (!field.auto_generate) return false;
    const FieldType& t = field.field_type;
    return t.is<FieldType::U32>() || t.is<FieldType::U64>() || t.is<FieldType::Uuid>() ||
           t.is<FieldType::Timestamp>();
}

std::string key_type(const Schema& schema, const Model& model, Form form) {
    const Field* identity = model.identity_field();
    if (!identity) return "string";
    return ts_type(schema, rust::resolve_field_type(schema, identity->field_type), form);
}

std::string interface_body(const Schema& schema, const std::vector<Field>& fields, Form form,
                           std::string_view indent) {
    std::string out;
    for (const auto& field : fields) {
        if (form == Form::Row && field.field_type.is_list_relation()) continue;
        const bool optional = form == Form::Input && may_be_absent(field);
        out += fmt::format("{}{}{}: {};\n", indent, field.name, optional ? "?" : "",
                           ts_type(schema, field.field_type, form));
    }
    return out;
}

}  // namespace

std::string ts_model_declarations(const Schema& schema) {
    std::string text;
    for (const auto& def : schema.enums)
        text += fmt::format("export type {} = {};\n\n", def.name,
                            support::join(api::quoted_variant_names(def.variants), " | "));
    // A struct is read and written in one shape, the one rows carry.
    for (const auto& def : schema.structs)
        text += fmt::format("export interface {} {{\n{}}}\n\n", def.name,
                            interface_body(schema, def.fields, Form::Row, "  "));
    for (const auto& model : schema.models) {
        text += fmt::format("/** A row of `{}` as the read methods return it. */\nexport interface {} {{\n{}}}\n\n",
                            model.name, model.name, interface_body(schema, model.fields, Form::Row, "  "));
        if (!model.has_identity()) continue;
        text += fmt::format(
            "export declare namespace {0} {{\n  /** The id of a row of `{0}`. */\n  type Id = {1};\n"
            "  /** The record `create{0}` and `update{0}` take. */\n  interface Input {{\n{2}  }}\n}}\n\n",
            model.name, key_type(schema, model, Form::Row), interface_body(schema, model.fields, Form::Input, "    "));
    }
    return text;
}

std::string ts_id_param(const Schema& schema, const Model& model) {
    if (!model.has_identity()) return "string";
    const std::string row = key_type(schema, model, Form::Row);
    const std::string input = key_type(schema, model, Form::Input);
    if (row == input) return model.name + ".Id";
    // The key's own type is `Id`; what else it is given as follows it.
    return fmt::format("{}.Id{}", model.name, input.substr(row.size()));
}

}  // namespace brintdb::codegen::napi
