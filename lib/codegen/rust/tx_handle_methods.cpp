#include <codegen/rust/tx_handle_methods.hpp>

#include <codegen/rust/create_checks_emitter.hpp>
#include <codegen/rust/index_emitter.hpp>
#include <codegen/rust/index_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/storage_writes_emitter.hpp>
#include <codegen/rust/text_fill.hpp>
#include <codegen/rust/timestamp_checks.hpp>
#include <codegen/rust/transaction_arms_emitter.hpp>

#include <fmt/format.h>

namespace brintdb::codegen::rust {

SharedVars tx_model_vars(const Schema& schema, const Model& model) {
    const Field* identity = model.identity_field();
    return {{"tag", rust_string_literal(model.name)},
            {"m", to_snake_case(model.name)},
            {"M", model.name},
            {"Id", identity_type(schema, model)},
            {"idf", identity->name},
            {"idf_lit", rust_string_literal(identity->name)}};
}

// One block per `&unique` field. A create (`__seen` is `None`) is refused by
// any committed holder; an update lets the record keep its own value,
// committed or held by the version this transaction sees, so a record
// created or updated earlier in the transaction can be updated again.
std::string emit_tx_unique_claims(const Schema& schema, const Model& model) {
    std::string out;
    for (const Field* field : indexed_fields(model)) {
        if (!field->unique) continue;
        const SharedVars vars{
            // A hash-indexed field's claim key is its index key, written once in the store.
            {"key", has_ordered_index(model, *field)
                        ? index_key_expr(schema, field->field_type,
                                         normalized_key_expr(field->field_type, "__r." + field->name))
                        : fmt::format("{}Storage::__{}_index_key({})", model.name, field->name,
                                      finder_record_arg(schema, *field, "__r"))},
            {"M", model.name},
            {"m", to_snake_case(model.name)},
            {"holders", has_ordered_index(model, *field)
                            ? fmt::format("|__store, _, __r, __id| brintdb_storage::finders::holders("
                                          "__store.{}_ordered.get(&{{ {} }}), __id)",
                                          field->name, ordered_key_expr(field->field_type, "__r." + field->name))
                            : fmt::format("|__store, __uk, _, __id| brintdb_storage::finders::holders("
                                          "__store.{}_index.get(__uk), __id)",
                                          field->name)},
            {"f_lit", rust_string_literal(field->name)}};
        out += fill(R"rs(
brintdb_txn::view::claim_field::<Database, _, $M$Storage>(h, $f_lit$, record, __seen, |__r| $key$, $holders$)?;
)rs",
                    vars);
    }
    return out;
}

std::string emit_tx_claims(const Schema& schema, const Model& model) {
    std::string claims = emit_tx_unique_claims(schema, model);
    std::string sequences;
    for (const Field* field : claimed_sequence_fields(model))
        sequences += fmt::format("if let Some(__claims) = h.sequence_claims() {{\n__claims.insert(({}, {}, record.{} as u64));\n}}\n",
                                 rust_string_literal(model.name), rust_string_literal(field->name), field->name);
    if (!sequences.empty()) claims += "if __seen.is_none() {\n" + sequences + "}\n";
    if (claims.empty()) return {};
    SharedVars vars = tx_model_vars(schema, model);
    vars.emplace_back("claims", claims);
    return fill(R"rs(
/// The `&unique` claims of a staged write of a `$M$`, then its sequence
/// claims (a create's only). `__seen` is the version an update replaces,
/// `None` for a create.
fn __claims_$m$<H: brintdb_txn::TxView<Database>>(h: &mut H, record: &$M$, __seen: Option<&$M$>) -> Result<(), TxError> {
    $claims$
    Ok(())
}
)rs",
                vars);
}

std::string tx_claims_fn(const Schema& schema, const Model& model) {
    return emit_tx_claims(schema, model).empty() ? "brintdb_txn::model::no_claims" : "__claims_" + to_snake_case(model.name);
}

std::string emit_tx_view_impl(const Schema& schema, const std::string& handle, const std::string& db) {
    return fill(R"rs(
impl brintdb_txn::TxView<Database> for $Handle$$lt$ {
    fn read<M: brintdb_txn::TxModel<Database>>(&self, id: M::Id) -> Option<M::Record> {
        $Handle$::__tx_get::<M>(self, id)
    }
    fn read_all<M: brintdb_txn::TxModel<Database>>(&self) -> Vec<M::Record> {
        $Handle$::__tx_all::<M>(self)
    }
    fn with_store<M: brintdb_txn::TxModel<Database>, R>(&self, f: impl FnOnce(&M) -> R) -> R {
        f(M::of(&$db$))
    }
    fn stage_delete<M: brintdb_txn::TxModel<Database>>(&mut self, id: M::Id) -> Result<(), TxError> {
        $Handle$::__tx_stage_delete::<M>(self, id)
    }
    fn restage<M: brintdb_txn::TxModel<Database>>(&mut self, id: M::Id, record: M::Record) -> Result<bool, TxError> {
        $Handle$::__tx_update::<M>(self, id, record)
    }
    fn unique_claims(&mut self) -> &mut brintdb_txn::view::UniqueClaims {
        &mut self.staged_unique_keys
    }
    $seq$
}
)rs",
                {{"Handle", handle},
                 {"lt", handle == "TxHandle" ? "<'_>" : ""},
                 {"db", db},
                 {"seq", schema_has_sequence_claims(schema.models)
                             ? "fn sequence_claims(&mut self) -> Option<&mut brintdb_txn::view::SequenceClaims> {\n"
                               "    Some(&mut self.staged_sequence_keys)\n}\n"
                             : ""}});
}

bool schema_has_sequence_claims(const std::vector<Model>& models) {
    for (const auto& model : models)
        if (!claimed_sequence_fields(model).empty()) return true;
    return false;
}

std::string emit_write_set_method(const Schema& schema, const std::string& rows) {
    const std::string claims = R"rs(
for (__mtag, __fname, __val) in &self.staged_sequence_keys {
    let __val: u64 = *__val;
    keys.push(__brintdb_ws_key(&[b"s", __mtag.as_bytes(), __fname.as_bytes(), &__val.to_le_bytes()]).into_boxed_slice());
}
)rs";
    return fill(R"rs(
/// Every opaque key the transaction touched (one per staged row, one per
/// claimed unique value and sequence value), for the commit sequencer,
/// which sees only bytes, never a model, field or schema. Reads enter no key.
pub(crate) fn __write_set(&self, snapshot_lsn: brintdb_txn::Lsn) -> brintdb_txn::WriteSet {
    let mut keys: Vec<brintdb_txn::OpaqueKey> = Vec::new();
    for (__model, _, __id_bytes, _, _) in &self.$rows$ {
        keys.push(__brintdb_ws_key(&[b"r", __model.as_bytes(), __id_bytes]).into_boxed_slice());
    }
    // In value order, not the claim set's hash order, so that a conflict
    // names the same key from one run to the next.
    let mut __claims: Vec<_> = self.staged_unique_keys.iter().collect();
    __claims.sort_unstable();
    for (__mtag, __fname, __ekey) in __claims {
        keys.push(__brintdb_ws_key(&[b"u", __mtag.as_bytes(), __fname.as_bytes(), __ekey.as_bytes()]).into_boxed_slice());
    }
    $claims$
    brintdb_txn::WriteSet { keys, snapshot_lsn }
}
)rs",
                {{"rows", rows}, {"claims", schema_has_sequence_claims(schema.models) ? claims : ""}});
}

namespace {

const char* policy_variant(const Field& field) {
    for (const auto& c : field.constraints) {
        if (c.name != "on_delete" || c.args.empty()) continue;
        const auto* word = c.args.front().get<parser::ast::ConstraintValue::String>();
        if (!word) continue;
        if (word->text == "cascade") return "Cascade";
        if (word->text == "set_null") return "SetNull";
        return "Restrict";
    }
    return "Restrict";
}

// The reference fields that the checks and delete plans follow: those of a
// model with an identity to a model with an identity, in field order.
std::vector<const Field*> followed_references(const Schema& schema, const Model& model) {
    std::vector<const Field*> out;
    if (!model.has_identity()) return out;
    for (const auto& field : model.fields) {
        const auto* rel = field.field_type.as_relation();
        if (!rel || !is_reference(field.field_type)) continue;
        const Model* target = schema.find_model(rel->target);
        if (target && target->has_identity()) out.push_back(&field);
    }
    return out;
}

std::string reference_const(const Model& model, const Field& field) {
    return model.name + "Storage::__ref_" + field.name;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

}  // namespace

std::string referrer_list(const Schema& schema, const Model& model) {
    std::vector<std::string> out;
    for (const auto& child : schema.models)
        for (const Field* field : followed_references(schema, child))
            if (field->field_type.as_relation()->target == model.name) out.push_back(reference_const(child, *field));
    return "[" + join(out) + "]";
}

std::string reference_list(const Schema& schema, const Model& model) {
    std::vector<std::string> out;
    for (const Field* field : followed_references(schema, model)) out.push_back(reference_const(model, *field));
    return "[" + join(out) + "]";
}

bool has_followed_references(const Schema& schema, const Model& model) {
    return !followed_references(schema, model).empty();
}

// One constant per reference field, on the referencing model's store.
std::string emit_reference_consts(const Schema& schema) {
    std::string out;
    for (const auto& model : schema.models) {
        std::string consts;
        for (const Field* field : followed_references(schema, model)) {
            const std::string target = field->field_type.as_relation()->target;
            const bool required = is_required_reference(field->field_type);
            const Model* parent = schema.find_model(target);
            const bool text = fk_identity_expr(schema, parent->name, true) == "&id";
            const std::string key = text ? "__id.as_str()" : "__id.clone()";
            consts += fill(R"rs(
/// `$M$.$f$` refers to a `$T$`.
const __ref_$f$: brintdb_txn::Ref<Self, $T$Storage> = brintdb_txn::Ref {
    field: $f_lit$,
    on_delete: brintdb_txn::OnDelete::$policy$,
    fk: |__r| $fk$,
    clear: $clear$,
    find: |__s, __id| __s.find_by_$f$($probe$),
};
)rs",
                           {{"M", model.name},
                            {"T", target},
                            {"f", field->name},
                            {"f_lit", rust_string_literal(field->name)},
                            {"policy", policy_variant(*field)},
                            {"fk", required ? "Some(&__r." + field->name + ")" : "__r." + field->name + ".as_ref()"},
                            {"clear", required ? "|_| {}" : "|__r| __r." + field->name + " = None"},
                            {"probe", required ? key : "Some(" + key + ")"}});
        }
        if (consts.empty()) continue;
        out += fill(R"rs(
#[allow(non_upper_case_globals)]
impl $M$Storage {
    $consts$
}
)rs",
                    {{"M", model.name}, {"consts", consts}});
    }
    return out;
}

std::string emit_planned_delete(const Schema& schema, const Model& model) {
    return fill(R"rs(
/// Stages a delete of a `$M$` in this transaction; `Ok(false)` if the id is
/// not visible to the transaction. Records that reference it follow their
/// `@on_delete` rule (restrict by default, cascade, set_null), over committed
/// and staged rows alike; the whole plan is checked before anything is
/// staged.
pub fn delete_$m$(&mut self, id: $Id$) -> Result<bool, TxError> {
    self.__tx_delete::<$M$Storage>(id)
}
)rs",
                tx_model_vars(schema, model));
}

std::string emit_planned_delete_worker() {
    return R"rs(
/// The delete of every model: nothing when the transaction does not see
/// the id, else the model's delete plan, checked whole, then staged.
fn __tx_delete<M: brintdb_txn::TxModel<Database>>(&mut self, id: M::Id) -> Result<bool, TxError> {
    brintdb_txn::plan::delete::<Database, Self, M>(self, id)
}
)rs";
}

}  // namespace brintdb::codegen::rust
