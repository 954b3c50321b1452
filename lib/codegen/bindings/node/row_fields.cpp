// Row structs: the JavaScript-facing type of every field and the expression
// that fills it from the core's record, following the record's JSON form.
// A `u64` travels as `f64`: JavaScript then gets the nearest number, never
// the negative one a signed cast would give above `i64::MAX`. JSON-shaped
// values pass `js_json`, so their integers reach JavaScript as numbers too.

#include <codegen/bindings/node/row_fields.hpp>

#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/support/template/template.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::napi {

namespace {

using Kind = FieldType::Kind;
using RelKind = parser::ast::RelationType::Kind;

// `get` is dereferenced with no check here and in `inner_of`, so a caller must have matched the
// kind first: `FixedArray` for this one, `Nullable` for the other.
const FieldType& element_of(const FieldType& type) { return type.get<FieldType::FixedArray>()->element.get(); }
const FieldType& inner_of(const FieldType& type) { return type.get<FieldType::Nullable>()->inner.get(); }

// The row value of `var`, a shared reference to a record value of `type`.
// Serves array elements and the nullable shapes whose value is not a copy.
std::string from_ref(const Schema& schema, const FieldType& type, const std::string& var) {
    // Recurses for arrays, nullables and relations. Nested closures all name their parameter
    // `__e`, the inner one shadowing the outer, which works because each level reads only its own
    // element: an array of arrays of `u32` gives `__e.iter().map(|__e| *__e).collect::<Vec<_>>()`
    // inside the outer closure.
    switch (type.kind()) {
        case Kind::U32:
        case Kind::I32:
        case Kind::I64:
        case Kind::F64:
        case Kind::Bool: return "*" + var;
        // Unary `*` binds tighter than `as` in Rust, so this reads the integer first and then
        // converts it; no parentheses are needed.
        case Kind::U64: return fmt::format("*{} as f64", var);
        case Kind::String:
        case Kind::StringN:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal: return var + ".to_string()";
        case Kind::Enum:
            // The enum's text is whatever string serde writes for it, so renames in its serialised
            // form carry over. A value that fails to serialise, or is not a JSON string, becomes
            // the empty string.
            return fmt::format(
                "serde_json::to_value({}).ok().and_then(|__v| __v.as_str().map(|__s| __s.to_string()))"
                ".unwrap_or_default()",
                var);
        case Kind::Bytes: return var + ".to_vec()";
        case Kind::FixedArray:
            // The `Vec` is spelled out because this expression can sit inside another closure; the
            // outermost `collect()` in `row_value_expr` takes its type from the struct field
            // instead.
            return fmt::format("{}.iter().map(|__e| {}).collect::<Vec<_>>()", var,
                               from_ref(schema, element_of(type), "__e"));
        case Kind::Nullable:
            return fmt::format("{}.as_ref().map(|__e| {})", var, from_ref(schema, inner_of(type), "__e"));
        case Kind::Relation: {
            // The resolved type is kept in a local because `inner_of` hands out a reference that
            // is still used during the recursive call.
            const FieldType resolved = rust::resolve_field_type(schema, type);
            if (resolved.is<FieldType::Nullable>())
                return fmt::format("{}.as_ref().map(|__e| {})", var, from_ref(schema, inner_of(resolved), "__e"));
            return from_ref(schema, resolved, var);
        }
        case Kind::Json:
        case Kind::StructType:
        case Kind::OptionalStructType:
        case Kind::Component: return fmt::format("js_json(serde_json::to_value({}).unwrap_or_default())", var);
    }
    return var;
}

// `inner` is the type inside the nullable, while the generated source is the whole `Option` behind
// the shared reference `__src`. Nothing may be moved out of that borrow: kinds mapped by value
// below rely on the `Option` being `Copy`, the others go through `.as_ref()` or `.clone()`. A
// nullable `u64` named `size` gives `__src.size.map(|__v| __v as f64)`.
std::string optional_row_value_expr(const Schema& schema, const FieldType& inner, std::string_view field) {
    const std::string src = fmt::format("__src.{}", field);
    switch (inner.kind()) {
        case Kind::U32:
        case Kind::I32:
        case Kind::I64:
        case Kind::F64:
        case Kind::Bool: return src;
        case Kind::U64: return src + ".map(|__v| __v as f64)";
        case Kind::String: return src + ".clone()";
        case Kind::Json: return src + ".clone().map(js_json)";
        // A bounded-string key is held inline; its text is the row's string.
        case Kind::StringN: return src + ".as_ref().map(|__s| __s.to_string())";
        case Kind::Uuid: return src + ".map(|__u| __u.to_string())";
        case Kind::Timestamp: return src + ".map(|__t| __t.to_string())";
        case Kind::Decimal: return src + ".map(|__d| __d.to_string())";
        case Kind::Enum:
            // `and_then` flattens the two options, so an enum without a string form ends as `None`
            // here, where the non-null expression gives an empty string.
            return src +
                   ".as_ref().and_then(|__e| serde_json::to_value(__e).ok().and_then(|__v| __v.as_str().map(|__s| "
                   "__s.to_string())))";
        case Kind::Bytes: return src + ".map(|__b| __b.to_vec())";
        case Kind::StructType:
        case Kind::OptionalStructType:
            return src + ".as_ref().map(|__s| js_json(serde_json::to_value(__s).unwrap_or_default()))";
        case Kind::Component: return src + ".as_ref().map(|__v| js_json(serde_json::to_value(__v).unwrap_or_default()))";
        case Kind::FixedArray:
        case Kind::Nullable:
        // These shapes are borrowed and handed to `from_ref`. A nullable array of `u64` named `f`
        // gives `__src.f.as_ref().map(|__e| __e.iter().map(|__e| *__e as
        // f64).collect::<Vec<_>>())`.
        case Kind::Relation: return fmt::format("{}.as_ref().map(|__e| {})", src, from_ref(schema, inner, "__e"));
    }
    return src;
}

}  // namespace

// Must agree kind by kind with `row_value_expr` and its helpers: the type named here is that of
// the struct field their expression fills, so changing one side alone yields Rust that does not
// compile. Types nest by recursion, a nullable array of `u64` becoming `Option<Vec<f64>>`, and a
// part with no row type leaves the whole without one.
std::optional<std::string> row_field_type(const Schema& schema, const FieldType& type) {
    switch (type.kind()) {
        case Kind::U32: return "u32";
        case Kind::U64: return "f64";
        case Kind::I32: return "i32";
        case Kind::I64: return "i64";
        case Kind::F64: return "f64";
        case Kind::Bool: return "bool";
        case Kind::String:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal:
        case Kind::Enum:
        case Kind::StringN: return "String";
        case Kind::Json:
        case Kind::StructType:
        case Kind::OptionalStructType:
        // An optional struct is a plain `Value` too, not an `Option`: its null travels inside the
        // JSON value.
        case Kind::Component: return "serde_json::Value";
        case Kind::Bytes: return "Vec<u8>";
        case Kind::FixedArray: {
            auto element = row_field_type(schema, element_of(type));
            if (!element) return std::nullopt;
            return fmt::format("Vec<{}>", *element);
        }
        case Kind::Nullable: {
            auto inner = row_field_type(schema, inner_of(type));
            if (!inner) return std::nullopt;
            return fmt::format("Option<{}>", *inner);
        }
        case Kind::Relation: {
            if (type.is_list_relation()) return std::nullopt;
            return row_field_type(schema, rust::resolve_field_type(schema, type));
        }
    }
    return std::nullopt;
}

std::optional<std::string> emit_row_field(const Schema& schema, const Field& field) {
    auto type = row_field_type(schema, field.field_type);
    if (!type) return std::nullopt;
    // `js_name` repeats the schema's spelling because napi would otherwise turn snake case into
    // camel case. A `u64` field `created_at` gives `#[napi(js_name = "created_at")] pub
    // created_at: f64`.
    return fmt::format("#[napi(js_name = \"{0}\")] pub {0}: {1}", field.name, *type);
}

std::string row_value_expr(const Schema& schema, const FieldType& type, std::string_view field) {
    const std::string src = fmt::format("__src.{}", field);
    switch (type.kind()) {
        case Kind::U32:
        case Kind::I32:
        case Kind::I64:
        case Kind::F64:
        case Kind::Bool: return src;
        // Whole numbers are exact up to 2^53; above that the cast rounds, so 9007199254740993
        // arrives as 9007199254740992.
        case Kind::U64: return src + " as f64";
        case Kind::String: return src + ".clone()";
        case Kind::Json: return fmt::format("js_json({}.clone())", src);
        // Also right for a bounded-string key, which the record holds inline.
        case Kind::StringN:
        case Kind::Uuid:
        case Kind::Timestamp:
        case Kind::Decimal: return src + ".to_string()";
        case Kind::Enum:
            // `as_str` borrows from a temporary `Value`, so the closing `to_string()` must stay in
            // the same expression to make an owned string before that temporary is dropped.
            return fmt::format(
                "serde_json::to_value(&{}).unwrap_or_default().as_str().unwrap_or_default().to_string()", src);
        case Kind::Bytes: return src + ".to_vec()";
        case Kind::StructType:
        case Kind::OptionalStructType:
        case Kind::Component: return fmt::format("js_json(serde_json::to_value(&{}).unwrap_or_default())", src);
        case Kind::FixedArray:
            return fmt::format("{}.iter().map(|__e| {}).collect()", src, from_ref(schema, element_of(type), "__e"));
        // Passes on the bare field name, not `src`, since the helper adds `__src.` itself. The
        // relation case does the same, and a reference that resolves to a nullable key comes back
        // through here.
        case Kind::Nullable: return optional_row_value_expr(schema, inner_of(type), field);
        case Kind::Relation: return row_value_expr(schema, rust::resolve_field_type(schema, type), field);
    }
    return src;
}

std::optional<std::string> emit_row_field_init(const Schema& schema, const Field& field) {
    // The same test that `emit_row_field` applies, so a field is declared and initialised together
    // or not at all.
    if (!row_field_type(schema, field.field_type)) return std::nullopt;
    return fmt::format("{}: {}", field.name, row_value_expr(schema, field.field_type, field.name));
}

std::string emit_row_struct(const Schema& schema, const Model& model) {
    std::vector<std::string> fields;
    std::vector<std::string> inits;
    for (const auto& field : model.fields) {
        if (field.field_type.is_list_relation()) continue;
        // Both lists must cover the same fields: a Rust struct literal that omits a declared
        // field, or names an undeclared one, is rejected.
        if (auto decl = emit_row_field(schema, field)) fields.push_back(std::move(*decl));
        if (auto init = emit_row_field_init(schema, field)) inits.push_back(std::move(*init));
    }
    // The `Napi` prefix keeps the Rust struct apart from the record it is built from, while
    // `js_name` shows JavaScript the plain model name. With `use_nullable`, a `None` goes out as
    // `null` rather than as a missing property.
    return rust::fill(R"rs(
#[doc = "Typed `$model$` row returned by `BrintDb` read methods."]
#[napi(object, js_name = "$model$", use_nullable = true)]
pub struct Napi$model$ {
    $fields$
}
impl Napi$model$ {
    #[doc = r" Convert a generated `database::<Model>` record into the"]
    #[doc = r" typed napi row struct, matching the serde JSON wire shape."]
    fn from_record(__src: &database::$model$) -> Self {
        Self {
            $inits$
        }
    }
}
)rs",
                      {{"model", model.name},
                       {"fields", support::join(fields, ",\n")},
                       {"inits", support::join(inits, ",\n")}});
}

}  // namespace brintdb::codegen::napi
