/*
 * Builds the Rust text for what a create or update does to a record before it is stored. One half
 * emits checks that references resolve; the other emits the filling of automatic fields, as a
 * store method and the call to it, and the rule by which an update keeps them. The exported
 * functions return an empty string when there is nothing to emit, so callers can append the result
 * unconditionally. Zero or nil means "not given" for an automatic field, and the fill and keep
 * halves must agree on that.
 */
#include <codegen/rust/create_checks_emitter.hpp>

#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/storage_columns.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>
#include <codegen/rust/tx_handle_methods.hpp>
#include <codegen/rust/validator_emitter.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace brintdb::codegen::rust {

// The text is meant for a method of `Database`, where `self.$target$` is the target's store.
// `$field$` is a bare identifier while `$Field$` is a quoted literal for the error, so the case of
// a placeholder matters. The key is cloned because the record is still needed for the write that
// follows.
std::string emit_fk_check(const Schema& schema, const Model& model, const Field& field) {
    const auto* rel = field.field_type.as_relation();
    if (!rel || !is_reference(field.field_type) || !schema.find_model(rel->target)) return {};
    const TemplateVars vars{{"target", to_snake_case(rel->target)},
                            {"field", field.name},
                            {"Model", rust_string_literal(model.name)},
                            {"Field", rust_string_literal(field.name)},
                            {"Target", rust_string_literal(rel->target)}};
    if (is_required_reference(field.field_type)) {
        return fill(R"rs(
if self.$target$.get(record.$field$.clone()).is_none() {
    return Err(ValidationError::DanglingReference { model: $Model$, field: $Field$, target: $Target$ });
}
)rs",
                    vars);
    }
    // An optional reference is checked only when it is set; `None` passes.
    return fill(R"rs(
if let Some(__fk) = &record.$field$ {
    if self.$target$.get(__fk.clone()).is_none() {
        return Err(ValidationError::DanglingReference { model: $Model$, field: $Field$, target: $Target$ });
    }
}
)rs",
                vars);
}

std::string record_refs_call(const Schema& schema, const Model& model, const std::string& record,
                             const std::string& resolver) {
    if (!has_followed_references(schema, model)) return {};
    return fmt::format("brintdb_txn::refs::check_refs::<Database, {}Storage>({}, &brintdb_txn::refs::Committed({}))?;\n",
                       model.name, record, resolver);
}

// Gives the microseconds in one unit of the timestamp as Rust literal text. The type must be a
// `Timestamp`, since the pointer from `get` is dereferenced untested.
static std::string timestamp_step_literal(const FieldType& type) {
    switch (type.get<FieldType::Timestamp>()->unit) {
        case parser::ast::TimestampUnit::Seconds: return "1000000";
        case parser::ast::TimestampUnit::Millis: return "1000";
        case parser::ast::TimestampUnit::Micros: return "1";
    }
    return "1";
}

namespace {

// The fills themselves, over the store `store` (`self` inside it).
std::string auto_value_fill_body(const Model& model, const std::string& store) {
    std::string out;
    const auto sequences = auto_sequence_fields(model.fields);
    for (const auto& field : model.fields) {
        if (!field.auto_generate) continue;
        // Matches by address, so `sequences` must point into this same `model.fields`; fields of a
        // copied model would not be found.
        const bool sequence = std::find(sequences.begin(), sequences.end(), &field) != sequences.end();
        const SharedVars vars{{"f", field.name}, {"store", store}};
        // This case must precede the plain sequence case, whose `as u64` cast does not fit a
        // `Timestamp`. `max(0)` guards instants before 1970: -1 cast to `u64` would be
        // 18446744073709551615 and push the counter to its end.
        if (sequence && field.field_type.is<FieldType::Timestamp>()) {
            // A given key the checks will refuse must not carry every later
            // allocation out of range with it.
            out += fill(R"rs(
if record.$f$.as_micros() == 0 { record.$f$ = $store$.__alloc_$f$()?; } else if record.$f$.is_rfc3339_representable() { $store$.__autoseq_$f$.fetch_max(record.$f$.as_micros().max(0) as u64, std::sync::atomic::Ordering::SeqCst); }
)rs",
                        vars);
        } else if (sequence) {
            out += fill(R"rs(
if !brintdb_storage::sequence::given(&$store$.__autoseq_$f$, record.$f$ as u64) { record.$f$ = $store$.__alloc_$f$()?; }
)rs",
                        vars);
        } else if (field.field_type.is<FieldType::Uuid>()) {
            out += fill("if record.$f$.is_nil() { record.$f$ = Uuid::new_v4(); }\n", vars);
        } else if (field.field_type.is<FieldType::Timestamp>()) {
            // The current time is floored to the field's unit: with a step of 1000,
            // 1700000000123456 microseconds becomes 1700000000123000.
            out += fmt::format(
                "if record.{0}.as_micros() == 0 {{ record.{0} = Timestamp::now().floor_to_micros({1}); }}\n",
                field.name, timestamp_step_literal(field.field_type));
        }
    }
    return out;
}

}  // namespace

std::string emit_auto_value_method(const Model& model) {
    const std::string body = auto_value_fill_body(model, "self");
    if (body.empty()) return {};
    return fill(R"rs(
/// Fills the automatic fields of a record about to be created.
fn __fill_auto_values(&self, record: &mut $Model$) -> Result<(), ValidationError> {
    $body$
    Ok(())
}
)rs",
                {{"Model", model.name}, {"body", body}});
}

std::string emit_auto_value_keeps(const Model& model) {
    const Field* identity = model.identity_field();
    std::string keeps;
    for (const auto& field : model.fields) {
        if (!field.auto_generate || &field == identity) continue;
        const FieldType& type = field.field_type;
        std::string unset;
        if (type.is<FieldType::U32>() || type.is<FieldType::U64>()) {
            unset = "record.$f$ == 0";
        } else if (type.is<FieldType::Uuid>()) {
            unset = "record.$f$.is_nil()";
        } else if (type.is<FieldType::Timestamp>()) {
            unset = "record.$f$.as_micros() == 0";
        } else {
            continue;
        }
        // With 7 stored, an update carrying 0 ends up with 7 and one carrying 9 keeps 9, so an
        // update cannot reset such a field to zero. Reading `stored.$f$` through a shared
        // reference compiles only for `Copy` types; another kind of field would need a clone.
        keeps += fill("if " + unset + " { record.$f$ = stored.$f$; }\n", {{"f", field.name}});
    }
    if (keeps.empty()) return {};
    return fill(R"rs(
fn keep_auto_values(record: &mut $Model$, stored: &$Model$) {
    $keeps$
}
)rs",
                {{"Model", model.name}, {"keeps", keeps}});
}

std::string emit_auto_value_fills(const Model& model, const std::string& store) {
    // The body is built here only to test whether it is empty, the same test
    // `emit_auto_value_method` makes, so the call is not emitted for a store that lacks the
    // method. The emitted line expects a mutable local named `record`.
    if (auto_value_fill_body(model, store).empty()) return {};
    return store + ".__fill_auto_values(&mut record)?;\n";
}

}  // namespace brintdb::codegen::rust
