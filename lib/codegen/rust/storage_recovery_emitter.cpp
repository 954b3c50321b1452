// `recover_from_wal` and `checkpoint`, forwards to the runtime's, and the
// decode of a log record. The tombstone file's length is the number of
// committed rows: recovery brings every column to it and redoes the log's
// versions beyond it; a checkpoint makes the columns and tombstones durable
// (columns first) and only then empties the log.

#include <codegen/rust/storage_recovery_emitter.hpp>

#include <codegen/rust/record_json.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/backfill_emitter.hpp>
#include <codegen/rust/schema_types.hpp>

#include <fmt/format.h>

#include <set>

namespace brintdb::codegen::rust {

namespace {

// The JSON of a field's default value, as a `serde_json::Value` expression:
// what a log record written before the field existed is read with.
std::string default_json_expr(const Schema& schema, const FieldType& type, int depth = 0) {
    using Kind = FieldType::Kind;
    // A struct that contains itself would recurse without end here. The call from a model's field
    // starts at depth 0, and each array element, struct member or resolved reference adds 1, so
    // levels 0 to 16 are expanded and level 17 becomes null.
    if (depth > 16) return "serde_json::Value::Null";
    // Each case returns one complete Rust expression, so a result can stand alone or be nested
    // inside the `vec!` and `json!` text built below.
    switch (type.kind()) {
        case Kind::U32:
        case Kind::U64:
        case Kind::I32:
        case Kind::I64: return "serde_json::json!(0)";
        case Kind::F64: return "serde_json::json!(0.0)";
        case Kind::Bool: return "serde_json::json!(false)";
        case Kind::String:
        case Kind::StringN:
        case Kind::Component: return "serde_json::json!(\"\")";
        // Converted by the type's own serialization, so the default has the JSON form that type
        // writes; a failed conversion gives null.
        case Kind::Uuid: return "serde_json::to_value(Uuid::nil()).unwrap_or_default()";
        case Kind::Timestamp: return "serde_json::to_value(Timestamp::from_micros(0)).unwrap_or_default()";
        case Kind::Decimal: return "serde_json::json!(\"0\")";
        // A nullable type is null whatever it wraps; its inner type's default is not used.
        case Kind::Json:
        case Kind::Nullable:
        case Kind::OptionalStructType: return "serde_json::Value::Null";
        // The default is the first declared variant, so reordering the variants changes what older
        // log records are read with.
        case Kind::Enum: {
            const auto* def = schema.find_enum(type.get<FieldType::Enum>()->name);
            if (!def || def->variants.empty()) return "serde_json::Value::Null";
            return "serde_json::json!(" + rust_string_literal(def->variants.front()) + ")";
        }
        case Kind::Bytes:
            return fmt::format("serde_json::Value::Array(vec![serde_json::json!(0); {}])",
                               type.get<FieldType::Bytes>()->size);
        // The element's expression is written once and cloned by `vec!` at run time: three U32
        // elements give `serde_json::Value::Array(vec![serde_json::json!(0); 3])`.
        case Kind::FixedArray: {
            const auto* a = type.get<FieldType::FixedArray>();
            return fmt::format("serde_json::Value::Array(vec![{}; {}])", default_json_expr(schema, *a->element, depth + 1),
                               a->count);
        }
        // The name may belong to an enum as well as a struct, so enums are looked up first; a name
        // that is neither gives null.
        case Kind::StructType: {
            const std::string& name = type.get<FieldType::StructType>()->name;
            if (const auto* e = schema.find_enum(name)) {
                if (e->variants.empty()) return "serde_json::Value::Null";
                return "serde_json::json!(" + rust_string_literal(e->variants.front()) + ")";
            }
            const auto* def = schema.find_struct(name);
            if (!def) return "serde_json::Value::Null";
            // Members `x` (U32) and `on` (Bool) give `serde_json::json!({ "x":
            // serde_json::json!(0), "on": serde_json::json!(false), })`; `json!` accepts the
            // trailing comma, and a struct without fields gives an empty object.
            std::string members;
            for (const auto& field : def->fields)
                members += fmt::format("{}: {}, ", rust_string_literal(field.name),
                                       default_json_expr(schema, field.field_type, depth + 1));
            return "serde_json::json!({ " + members + "})";
        }
        // Only a required reference has a value of its own: it takes the default of the type it
        // resolves to, so one resolving to U64 gives 0.
        case Kind::Relation: {
            if (!is_reference(type)) return "serde_json::Value::Null";
            if (is_optional_reference(type)) return "serde_json::Value::Null";
            return default_json_expr(schema, resolve_field_type(schema, type), depth + 1);
        }
    }
    // The switch has no default label, so a kind without a case ends here as null.
    return "serde_json::Value::Null";
}

}  // namespace

// Pairs every field of the model, relations included, with its default, then emits one of two
// decoder bodies.
std::string emit_log_record_decoder(const Schema& schema, const Model& model) {
    std::string defaults;
    for (const auto& field : model.fields)
        defaults += fmt::format("({}, {}),\n", rust_string_literal(field.name),
                                default_json_expr(schema, field.field_type));
    // A single U64 field `id` gives an array holding `("id", serde_json::json!(0)),`; a model
    // without fields gets an empty iterator instead.
    defaults = defaults.empty() ? "std::iter::empty()" : "[\n" + defaults + "]";
    // The defaults go in as a closure, so they are built only if the runtime calls it.
    if (!has_optional_json(model)) {
        return fill(R"rs(
/// The record of a log entry. A record written before the schema gained a
/// field lacks it and is read with that field's default.
fn decode_log_record(bytes: &[u8]) -> Option<$Model$> {
    brintdb_storage::decode::log_record(bytes, || $defaults$)
}
)rs",
                    {{"Model", model.name}, {"defaults", defaults}});
    }
    // With an optional JSON field, the model's own JSON reader is tried first. A record it accepts
    // returns early, so the defaults are built only after it fails.
    return fill(R"rs(
/// The record of a log entry. A record written before the schema gained a
/// field lacks it and is read with that field's default.
fn decode_log_record(bytes: &[u8]) -> Option<$Model$> {
    if let Ok(record) = $from_json$ {
        return Some(record);
    }
    brintdb_storage::decode::decode_with_defaults(bytes, $defaults$)
}
)rs",
                {{"Model", model.name}, {"defaults", defaults}, {"from_json", record_from_json(model, "bytes")}});
}

// The text names no model or field, so it takes no schema and is the same for every store; both
// methods hand over `self` and return the runtime's result unchanged.
std::string emit_recovery_and_checkpoint() {
    return R"rs(
/// Brings the files to one length at open (`brintdb_storage::maintain::recover_from_log`).
fn recover_from_wal(&mut self, journal: brintdb_storage::engine::FromJournal<'_>) -> std::io::Result<()> {
    brintdb_storage::maintain::recover_from_log(self, journal)
}

/// Forces a log checkpoint: syncs this model's columns, then truncates its
/// log. It bounds the log and shortens reopening; correctness never depends
/// on it, because recovery reads the column lengths. A failed sync is
/// returned with the log left whole, so nothing it holds is lost.
pub fn checkpoint(&mut self) -> std::io::Result<()> {
    brintdb_storage::maintain::checkpoint(self)
}
)rs";
}

}  // namespace brintdb::codegen::rust
