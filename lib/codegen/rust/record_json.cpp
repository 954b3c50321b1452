/*
 * Keeps `Some(Value::Null)` distinct from `None` when a record passes through JSON, where both are
 * written as `null`. The schema-wide helpers do the marking, a per-model trait implementation
 * tells them which fields are concerned, and the last three functions return the Rust expressions
 * that call them. All these parts depend on `has_optional_json`; they must keep agreeing, or
 * generated code would call a helper whose trait the record lacks.
 */
#include <codegen/rust/record_json.hpp>

#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::codegen::rust {

namespace {

// Both conditions are needed: a `json` field that is not nullable has no `None` that its null
// could be confused with.
bool is_optional_json(const Field& field) {
    return field.field_type.is<FieldType::Nullable>() && strip_nullable(field.field_type).is<FieldType::Json>();
}

}  // namespace

bool has_optional_json(const Model& model) {
    return std::any_of(model.fields.begin(), model.fields.end(), is_optional_json);
}

std::string emit_record_json_items(const Schema& schema) {
    if (std::none_of(schema.models.begin(), schema.models.end(), has_optional_json)) return {};
    // Returned as it stands and not through `fill`, whose placeholders are also written with `$`.
    // A record whose `meta` is `Some(Null)` gets `"$some_null":["meta"]` beside `"meta":null`; the
    // first decoding passes over the extra key and yields `None`, then the setter restores the
    // value. The window of 12 is the key's 10 characters plus two quotes, so renaming the key
    // means changing it as well.
    return R"rs(
/// The top-level key under which a record's JSON form on the log, the
/// transaction buffer and the change feed names its optional `json` fields
/// that hold `Some(Value::Null)`: serde writes that value as `null`, like
/// `None`. A record without the key reads as it always did.
const __BRINTDB_SOME_NULL_KEY: &str = "$some_null";

/// The optional `json` fields of a record that hold `Some(Value::Null)`.
trait __BrintdbSomeNull {
    fn __some_null_fields(&self) -> Vec<&'static str>;
    fn __set_some_null(&mut self, field: &str);
}

fn __brintdb_record_to_json<T: Serialize + __BrintdbSomeNull>(record: &T) -> serde_json::Result<Vec<u8>> {
    let __fields = record.__some_null_fields();
    if __fields.is_empty() {
        return serde_json::to_vec(record);
    }
    let mut __value = serde_json::to_value(record)?;
    if let Some(__object) = __value.as_object_mut() {
        __object.insert(__BRINTDB_SOME_NULL_KEY.to_string(), serde_json::json!(__fields));
    }
    serde_json::to_vec(&__value)
}

fn __brintdb_record_from_json<T: serde::de::DeserializeOwned + __BrintdbSomeNull>(bytes: &[u8]) -> serde_json::Result<T> {
    #[derive(Deserialize)]
    struct __Marked {
        #[serde(rename = "$some_null", default)]
        fields: Vec<String>,
    }
    let mut __record: T = serde_json::from_slice(bytes)?;
    // Inside a string the quotes would be escaped, so only a key matches.
    if bytes.windows(12).any(|__w| __w == b"\"$some_null\"") {
        let __marked: __Marked = serde_json::from_slice(bytes)?;
        for __field in &__marked.fields {
            __record.__set_some_null(__field);
        }
    }
    Ok(__record)
}
)rs";
}

// Getter and setter are built in one loop, so they cover the same fields under the same names. A
// name that matches no field, such as one from an older record, is ignored.
std::string emit_record_some_null_impl(const Model& model) {
    if (!has_optional_json(model)) return {};
    std::string checks, sets;
    for (const auto& field : model.fields) {
        if (!is_optional_json(field)) continue;
        const std::string name = rust_string_literal(field.name);
        checks += fmt::format("if matches!(self.{}, Some(serde_json::Value::Null)) {{ __fields.push({}); }}\n",
                              field.name, name);
        sets += fmt::format("{} => self.{} = Some(serde_json::Value::Null),\n", name, field.name);
    }
    return fill(R"rs(
impl __BrintdbSomeNull for $Model$ {
    fn __some_null_fields(&self) -> Vec<&'static str> {
        let mut __fields = Vec::new();
        $checks$
        __fields
    }

    fn __set_some_null(&mut self, field: &str) {
        match field {
            $sets$
            _ => {}
        }
    }
}
)rs",
                {{"Model", model.name}, {"checks", checks}, {"sets", sets}});
}

std::string record_to_json(const Model& model, const std::string& record) {
    if (has_optional_json(model)) return fmt::format("__brintdb_record_to_json({})", record);
    return fmt::format("brintdb_storage::log_json({})", record);
}

// An empty result says that there is no expression writing into a buffer, because the marking
// helper returns a new vector. The caller has to test for it and use `record_to_json`.
std::string record_json_into(const Model& model, const std::string& buffer, const std::string& record) {
    if (has_optional_json(model)) return {};
    return fmt::format("brintdb_storage::log_json_into({}, {})", buffer, record);
}

// Must follow the same condition as `record_to_json`: a plain serde read of a marked record would
// turn `Some(Null)` into `None`.
std::string record_from_json(const Model& model, const std::string& bytes) {
    if (has_optional_json(model)) return fmt::format("__brintdb_record_from_json::<{}>({})", model.name, bytes);
    return fmt::format("serde_json::from_slice::<{}>({})", model.name, bytes);
}

}  // namespace brintdb::codegen::rust
