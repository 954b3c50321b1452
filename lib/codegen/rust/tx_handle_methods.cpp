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
                            ? fmt::format("|__store, _, __r| __store.{}_ordered.get(&{{ {} }})", field->name,
                                          ordered_key_expr(field->field_type, "__r." + field->name))
                            : fmt::format("|__store, __uk, _| __store.{}_index.get(__uk)", field->name)},
            {"f_lit", rust_string_literal(field->name)}};
        out += fill(R"rs(
__tx_claim_field::<_, $M$Storage, _>(h, $f_lit$, &record, __seen, |__r| $key$, $holders$)?;
)rs",
                    vars);
    }
    return out;
}

std::string emit_tx_claim_helper() {
    return R"rs(
/// Claims a `&unique` value for a staged write. `refused`: a committed row
/// the write may not share it with holds it. A value this transaction has
/// already claimed is refused as well, unless the record itself holds it
/// (`owned`).
fn __tx_claim_unique(
    staged: &mut brintdb_storage::IndexSet<(&'static str, &'static str, brintdb_storage::IndexKey)>,
    model: &'static str,
    field: &'static str,
    key: brintdb_storage::IndexKey,
    refused: bool,
    owned: bool,
) -> Result<(), TxError> {
    // One probe: a value already claimed stays claimed whatever the answer.
    if refused || (!staged.insert((model, field, key)) && !owned) {
        return Err(TxError::Validation(ValidationError::Unique { model, field }));
    }
    Ok(())
}

/// Claims the value of one `&unique` field of a staged write of an `M`
/// record: `holders` are the committed ids under its value. A create
/// (`seen` is `None`) is refused by any committed holder; an update lets the
/// record keep its own value, committed or held by the version this
/// transaction sees, so a record created or updated earlier in the
/// transaction can be updated again.
fn __tx_claim_field<H: __TxView, M: __TxModel, S: brintdb_storage::IdBag<M::Id>>(
    h: &mut H,
    field: &'static str,
    record: &M::Record,
    seen: Option<&M::Record>,
    key: impl Fn(&M::Record) -> brintdb_storage::IndexKey,
    holders: impl for<'a> Fn(&'a M, &brintdb_storage::IndexKey, &M::Record) -> Option<&'a brintdb_storage::InlineIds<M::Id, S>>,
) -> Result<(), TxError> {
    let __uk = key(record);
    let __id = M::__id(record);
    let (__refused, __owned) = h.__with(|__store: &M| {
        let __holders = holders(__store, &__uk, record);
        match seen {
            None => (__holders.is_some_and(|__ids| !__ids.is_empty()), false),
            Some(__seen) => (
                __holders.is_some_and(|__ids| __ids.iter().any(|__i| __i != __id)),
                __holders.is_some_and(|__ids| __ids.contains(__id)) || key(__seen) == __uk,
            ),
        }
    });
    __tx_claim_unique(h.__unique_claims(), M::TAG, field, __uk, __refused, __owned)
}
)rs";
}

std::string emit_tx_admit(const Schema& schema, const Model& model) {
    SharedVars vars = tx_model_vars(schema, model);
    vars.emplace_back("unique", emit_tx_unique_claims(schema, model));
    std::string claims;
    for (const Field* field : claimed_sequence_fields(model))
        claims += fmt::format("h.__sequence_claims().insert(({}, {}, record.{} as u64));\n",
                              rust_string_literal(model.name), rust_string_literal(field->name), field->name);
    vars.emplace_back("sequence_claims", claims.empty() ? "" : "if __seen.is_none() {\n" + claims + "}\n");
    vars.emplace_back("fk_checks", record_refs_call(schema, model, "&record", "&__TxRefs(&*h)"));
    return fill(R"rs(
/// The checks of a staged write of a `$M$` in either transaction handle, in
/// order: field constraints and slot sizes (the record comes back
/// normalized), an identity the transaction already sees (a create only),
/// `&unique` claims, sequence claims (a create only), references. `__seen`
/// is the version an update replaces, `None` for a create.
fn __admit_$m$<H: __TxView>(h: &mut H, record: $M$, __seen: Option<&$M$>) -> Result<$M$, TxError> {
    let record = $M$Storage::__admit_fields(record)?;
    if __seen.is_none() && h.__get::<$M$Storage>(record.$idf$.clone()).is_some() {
        return Err(TxError::Validation(ValidationError::Unique { model: $tag$, field: $idf_lit$ }));
    }
    $unique$
    $sequence_claims$
    $fk_checks$
    Ok(record)
}
)rs",
                vars);
}

std::string emit_tx_view_trait(const Schema& schema) {
    return fill(R"rs(
/// What the checks and delete plans that both transaction handles share
/// read through: the handle's own view of each model (its staged writes
/// over the committed rows), the committed store, and its claim sets.
trait __TxView {
    fn __get<M: __TxModel>(&self, id: M::Id) -> Option<M::Record>;
    fn __all<M: __TxModel>(&self) -> Vec<M::Record>;
    fn __with<M: __TxModel, R>(&self, f: impl FnOnce(&M) -> R) -> R;
    fn __unique_claims(&mut self) -> &mut brintdb_storage::IndexSet<(&'static str, &'static str, brintdb_storage::IndexKey)>;
    $seq$
}
)rs",
                {{"seq", schema_has_sequence_claims(schema.models)
                             ? "fn __sequence_claims(&mut self) -> &mut std::collections::BTreeSet<(&'static str, "
                               "&'static str, u64)>;\n"
                             : ""}});
}

std::string emit_tx_view_impl(const Schema& schema, const std::string& handle, const std::string& db) {
    return fill(R"rs(
impl __TxView for $Handle$$lt$ {
    fn __get<M: __TxModel>(&self, id: M::Id) -> Option<M::Record> {
        $Handle$::__tx_get::<M>(self, id)
    }
    fn __all<M: __TxModel>(&self) -> Vec<M::Record> {
        $Handle$::__tx_all::<M>(self)
    }
    fn __with<M: __TxModel, R>(&self, f: impl FnOnce(&M) -> R) -> R {
        f(M::__of(&$db$))
    }
    fn __unique_claims(&mut self) -> &mut brintdb_storage::IndexSet<(&'static str, &'static str, brintdb_storage::IndexKey)> {
        &mut self.staged_unique_keys
    }
    $seq$
}
)rs",
                {{"Handle", handle},
                 {"lt", handle == "TxHandle" ? "<'_>" : ""},
                 {"db", db},
                 {"seq", schema_has_sequence_claims(schema.models)
                             ? "fn __sequence_claims(&mut self) -> &mut std::collections::BTreeSet<(&'static str, "
                               "&'static str, u64)> {\n    &mut self.staged_sequence_keys\n}\n"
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

struct Referrer {
    const Model* model;
    const Field* field;
    std::string policy;  // restrict | cascade | set_null
};

// Fields of identity models that reference `target`, with their delete policy.
std::vector<Referrer> referrers(const Schema& schema, const Model& target) {
    std::vector<Referrer> out;
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        for (const auto& field : model.fields) {
            const auto* rel = field.field_type.as_relation();
            if (!rel || !is_reference(field.field_type) || rel->target != target.name) continue;
            std::string policy = "restrict";
            for (const auto& c : field.constraints)
                if (c.name == "on_delete" && !c.args.empty())
                    if (const auto* text = c.args.front().get<parser::ast::ConstraintValue::String>())
                        policy = text->text;
            out.push_back({&model, &field, policy});
        }
    }
    return out;
}

std::string clear_step(const Referrer& r) {
    return fmt::format("Clear_{}_{}", to_snake_case(r.model->name), r.field->name);
}

}  // namespace

// The same restrict / cascade / set_null rules as the database's own delete,
// over what the transaction sees. Nothing is staged until the whole plan holds.
std::string emit_delete_planner(const Schema& schema, const Model& model) {
    std::string body;
    for (const auto& r : referrers(schema, model)) {
        const std::string rm = to_snake_case(r.model->name);
        const std::string matches = is_required_reference(r.field->field_type)
                                        ? fmt::format("__c.{} == id", r.field->name)
                                        : fmt::format("__c.{}.as_ref() == Some(&id)", r.field->name);
        const SharedVars vars{{"rm", rm},
                                {"RM", r.model->name},
                                {"matches", matches},
                                {"ridf", r.model->identity_field()->name},
                                {"RM_lit", rust_string_literal(r.model->name)},
                                {"f_lit", rust_string_literal(r.field->name)},
                                {"step", clear_step(r)}};
        if (r.policy == "cascade") {
            body += fill(R"rs(
for __c in h.__all::<$RM$Storage>().into_iter().filter(|__c| $matches$) {
    __plan_delete_$rm$(h, __c.$ridf$.clone(), __depth + 1, __plan)?;
}
)rs",
                         vars);
        } else if (r.policy == "set_null") {
            body += fill(R"rs(
for __c in h.__all::<$RM$Storage>().into_iter().filter(|__c| $matches$) {
    __plan.push(__TxStep::$step$(__c.$ridf$.clone()));
}
)rs",
                         vars);
        } else {
            body += fill(R"rs(
if h.__all::<$RM$Storage>().iter().any(|__c| $matches$ && !__plan.contains(&__TxStep::Delete_$rm$(__c.$ridf$.clone()))) {
    return Err(TxError::Validation(ValidationError::ReferencedByChildren { model: $RM_lit$, field: $f_lit$ }));
}
)rs",
                         vars);
        }
    }
    SharedVars vars = tx_model_vars(schema, model);
    vars.emplace_back("h", body.empty() ? "_h" : "h");
    vars.emplace_back("body", body);
    return fill(R"rs(
/// Plans the delete of a `$M$` over what a transaction handle sees, with
/// the `@on_delete` rules of the records that reference it.
fn __plan_delete_$m$<H: __TxView>($h$: &H, id: $Id$, __depth: u32, __plan: &mut Vec<__TxStep>) -> Result<(), TxError> {
    if __plan.contains(&__TxStep::Delete_$m$(id.clone())) {
        return Ok(());
    }
    if __depth > MAX_CASCADE_DEPTH {
        return Err(TxError::Validation(ValidationError::ReferencedByChildren { model: $tag$, field: $idf_lit$ }));
    }
    __plan.push(__TxStep::Delete_$m$(id.clone()));
    $body$
    Ok(())
}
)rs",
                vars);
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
fn __tx_delete<M: __TxModel>(&mut self, id: M::Id) -> Result<bool, TxError> {
    if self.__tx_get::<M>(id.clone()).is_none() {
        return Ok(false);
    }
    let mut __plan = Vec::new();
    M::__plan(&*self, id, 0, &mut __plan)?;
    self.__apply_plan(__plan)?;
    Ok(true)
}
)rs";
}

namespace {

// The set-null referrers of the models, each reference once.
std::vector<Referrer> clearable_referrers(const Schema& schema, const std::vector<const Model*>& models) {
    std::vector<Referrer> out;
    for (const Model* model : models)
        for (const auto& r : referrers(schema, *model)) {
            if (r.policy != "set_null") continue;
            bool seen = false;
            for (const auto& o : out) seen = seen || clear_step(o) == clear_step(r);
            if (!seen) out.push_back(r);
        }
    return out;
}

}  // namespace

// One variant per model and one per clearable reference.
std::string emit_plan_step_type(const Schema& schema, const std::vector<const Model*>& models) {
    std::string variants, clear_arms, deletion_arms;
    for (const Model* model : models)
        variants += fmt::format("Delete_{}({}),\n", to_snake_case(model->name), identity_type(schema, *model));
    for (const auto& r : clearable_referrers(schema, models)) {
        const std::string v = clear_step(r);
        variants += fmt::format("{}({}),\n", v, identity_type(schema, *r.model));
        clear_arms += fmt::format("            __TxStep::{}(_) => true,\n", v);
        deletion_arms += fmt::format("            __TxStep::{}(__id) => __TxStep::Delete_{}(__id.clone()),\n", v,
                                     to_snake_case(r.model->name));
    }
    return "/// One step of a planned delete inside a transaction.\n#[allow(non_camel_case_types)]\n#[derive(PartialEq, Clone)]\n"
           "enum __TxStep {\n" + variants + "}\n\nimpl __TxStep {\n"
           "    fn is_clear(&self) -> bool {\n        match self {\n" + clear_arms + "            _ => false,\n        }\n    }\n"
           "    /// The delete of the record a step is about.\n"
           "    fn deletion(&self) -> __TxStep {\n        match self {\n" + deletion_arms + "            __s => __s.clone(),\n        }\n    }\n}\n";
}

std::string emit_apply_plan(const Schema& schema, const std::vector<const Model*>& models) {
    std::string arms;
    for (const Model* model : models)
        arms += fmt::format("__TxStep::Delete_{}(__id) => {{ self.__tx_stage_delete::<{}Storage>(__id)?; }}\n",
                            to_snake_case(model->name), model->name);
    for (const auto& r : clearable_referrers(schema, models))
        arms += fmt::format(
            "__TxStep::{0}(__id) => {{ if let Some(mut __c) = self.get_{1}(__id.clone()) {{ __c.{2} = None; "
            "self.update_{1}(__id, __c)?; }} }}\n",
            clear_step(r), to_snake_case(r.model->name), r.field->name);
    return fill(R"rs(
/// Stages a checked delete plan: first the set-null updates of records
/// that stay (while every target they name still resolves), then the
/// deletes.
fn __apply_plan(&mut self, __plan: Vec<__TxStep>) -> Result<(), TxError> {
    let (__clears, __deletes): (Vec<__TxStep>, Vec<__TxStep>) = __plan.into_iter().partition(|__s| __s.is_clear());
    let __kept: Vec<__TxStep> = __clears.into_iter().filter(|__s| !__deletes.contains(&__s.deletion())).collect();
    for __step in __kept.into_iter().chain(__deletes) {
        match __step {
            $arms$
        }
    }
    Ok(())
}
)rs",
                {{"arms", arms}});
}

}  // namespace brintdb::codegen::rust
