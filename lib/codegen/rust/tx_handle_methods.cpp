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
__tx_claim_field::<_, $M$Storage>(h, $f_lit$, record, __seen, |__r| $key$, $holders$)?;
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
/// record: `holders` says who of the committed ids holds its value. A
/// create (`seen` is `None`) is refused by any committed holder; an update
/// lets the record keep its own value, committed or held by the version
/// this transaction sees, so a record created or updated earlier in the
/// transaction can be updated again.
fn __tx_claim_field<H: __TxView, M: __TxModel>(
    h: &mut H,
    field: &'static str,
    record: &M::Record,
    seen: Option<&M::Record>,
    key: impl Fn(&M::Record) -> brintdb_storage::IndexKey,
    holders: impl Fn(&M, &brintdb_storage::IndexKey, &M::Record, &M::Id) -> brintdb_storage::finders::Holders,
) -> Result<(), TxError> {
    let __uk = key(record);
    let __id = M::__id(record);
    let __held = h.__with(|__store: &M| holders(__store, &__uk, record, __id));
    let (__refused, __owned) = match seen {
        None => (__held.any, false),
        Some(__seen) => (__held.other, __held.own || key(__seen) == __uk),
    };
    __tx_claim_unique(h.__unique_claims(), M::TAG, field, __uk, __refused, __owned)
}
)rs";
}

std::string emit_tx_claims(const Schema& schema, const Model& model) {
    std::string claims = emit_tx_unique_claims(schema, model);
    std::string sequences;
    for (const Field* field : claimed_sequence_fields(model))
        sequences += fmt::format("h.__sequence_claims().insert(({}, {}, record.{} as u64));\n",
                                 rust_string_literal(model.name), rust_string_literal(field->name), field->name);
    if (!sequences.empty()) claims += "if __seen.is_none() {\n" + sequences + "}\n";
    if (claims.empty()) return {};
    SharedVars vars = tx_model_vars(schema, model);
    vars.emplace_back("claims", claims);
    return fill(R"rs(
/// The `&unique` claims of a staged write of a `$M$`, then its sequence
/// claims (a create's only). `__seen` is the version an update replaces,
/// `None` for a create.
fn __claims_$m$<H: __TxView>(h: &mut H, record: &$M$, __seen: Option<&$M$>) -> Result<(), TxError> {
    $claims$
    Ok(())
}
)rs",
                vars);
}

std::string tx_claims_fn(const Schema& schema, const Model& model) {
    return emit_tx_claims(schema, model).empty() ? "__tx_no_claims" : "__claims_" + to_snake_case(model.name);
}

std::string emit_tx_admit_items() {
    return R"rs(
/// The checks of a staged write of an `M` in either transaction handle, in
/// order: field constraints and slot sizes (the record comes back
/// normalized), an identity the transaction already sees (a create only),
/// `&unique` claims, sequence claims (a create only), references. `seen`
/// is the version an update replaces, `None` for a create.
fn __tx_admit<H: __TxView, M: __TxModel>(h: &mut H, record: M::Record, seen: Option<&M::Record>) -> Result<M::Record, TxError> {
    let record = M::__admit_fields(record)?;
    if seen.is_none() && h.__get::<M>(M::__id(&record).clone()).is_some() {
        return Err(TxError::Validation(ValidationError::Unique { model: M::TAG, field: M::ID_FIELD }));
    }
    M::__claims(h, &record, seen)?;
    __refs::<M>(&record, &__TxRefs(&*h))?;
    Ok(record)
}

/// The claims of a model without `&unique` fields or claimed sequences.
fn __tx_no_claims<H: __TxView, R>(_h: &mut H, _record: &R, _seen: Option<&R>) -> Result<(), TxError> {
    Ok(())
}
)rs";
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
    fn __stage_delete<M: __TxModel>(&mut self, id: M::Id) -> Result<(), TxError>;
    fn __update<M: __TxModel>(&mut self, id: M::Id, record: M::Record) -> Result<bool, TxError>;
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
    fn __stage_delete<M: __TxModel>(&mut self, id: M::Id) -> Result<(), TxError> {
        $Handle$::__tx_stage_delete::<M>(self, id)
    }
    fn __update<M: __TxModel>(&mut self, id: M::Id, record: M::Record) -> Result<bool, TxError> {
        $Handle$::__tx_update::<M>(self, id, record)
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
const __ref_$f$: __Ref<Self, $T$Storage> = __Ref {
    field: $f_lit$,
    on_delete: __OnDelete::$policy$,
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

std::string emit_reference_items() {
    return R"rs(
/// What a delete does to the records that reference the deleted one.
#[derive(Clone, Copy, PartialEq)]
enum __OnDelete {
    Restrict,
    Cascade,
    SetNull,
}

/// One reference field of a `C` record to a `P` record, as the checks of a
/// write and the delete plans follow it.
struct __Ref<C: __TxModel, P: __TxModel> {
    field: &'static str,
    on_delete: __OnDelete,
    /// The id the reference holds, if it holds one.
    fk: fn(&C::Record) -> Option<&P::Id>,
    /// Clears the reference: an optional one, which `set_null` empties.
    clear: fn(&mut C::Record),
    /// The committed records whose reference holds the id, through its index.
    find: fn(&C, &P::Id) -> Vec<C::Record>,
}

/// Visits every reference field to a `P` record, in schema order.
trait __Referrers<P: __TxModel> {
    type Error;
    fn visit<C: __TxModel>(&mut self, r: &__Ref<C, P>) -> Result<(), Self::Error>;
}

/// Visits every reference field of a `C` record, in field order.
trait __References<C: __TxModel> {
    fn visit<P: __TxModel>(&mut self, r: &__Ref<C, P>) -> Result<(), ValidationError>;
}

/// The references of a `C` record about to be written must resolve.
fn __refs<C: __TxModel>(record: &C::Record, resolver: &impl __Resolve) -> Result<(), ValidationError> {
    C::__references(&mut __RefCheck::<C, _> { record, resolver })
}

/// Checks the references of one record, field by field.
struct __RefCheck<'a, C: __TxModel, R> {
    record: &'a C::Record,
    resolver: &'a R,
}

impl<C: __TxModel, R: __Resolve> __References<C> for __RefCheck<'_, C, R> {
    fn visit<P: __TxModel>(&mut self, r: &__Ref<C, P>) -> Result<(), ValidationError> {
        match (r.fk)(self.record) {
            Some(__fk) if !self.resolver.__resolves::<P>(__fk) => Err(ValidationError::DanglingReference { model: C::TAG, field: r.field, target: P::TAG }),
            _ => Ok(()),
        }
    }
}

/// One step of a planned delete inside a transaction: the delete of the
/// `model` record whose identity serializes to `key`, or (`clears`) the
/// clearing of a reference of that record to a record the plan deletes.
struct __TxStep<H> {
    model: &'static str,
    key: Vec<u8>,
    clears: bool,
    action: Box<dyn __TxAction<H>>,
}

impl<H> __TxStep<H> {
    /// Whether the step deletes the `model` record whose identity serializes to `key`.
    fn deletes(&self, model: &str, key: &[u8]) -> bool {
        !self.clears && self.model == model && self.key == key
    }
}

/// What a step of a transaction's delete plan stages through the handle.
trait __TxAction<H> {
    fn run(self: Box<Self>, h: &mut H) -> Result<(), TxError>;
}

/// Deletes the `M` record.
struct __TxDelete<M: __TxModel>(M::Id);

impl<H: __TxView, M: __TxModel> __TxAction<H> for __TxDelete<M> {
    fn run(self: Box<Self>, h: &mut H) -> Result<(), TxError> {
        h.__stage_delete::<M>(self.0)
    }
}

/// Clears one reference of the `M` record, as the transaction sees it.
struct __TxClear<M: __TxModel>(M::Id, fn(&mut M::Record));

impl<H: __TxView, M: __TxModel> __TxAction<H> for __TxClear<M> {
    fn run(self: Box<Self>, h: &mut H) -> Result<(), TxError> {
        if let Some(mut __c) = h.__get::<M>(self.0.clone()) {
            (self.1)(&mut __c);
            h.__update::<M>(self.0, __c)?;
        }
        Ok(())
    }
}

/// The serialized identity that names a record in a delete plan.
fn __tx_step_key<I: Serialize>(id: &I) -> Vec<u8> {
    serde_json::to_vec(id).unwrap_or_default()
}

/// Plans the delete of the `M` record `id` over what a transaction handle
/// sees, with the `@on_delete` rules of the records that reference it.
fn __tx_plan_delete<H: __TxView, M: __TxModel>(h: &H, id: M::Id, depth: u32, plan: &mut Vec<__TxStep<H>>) -> Result<(), TxError> {
    let __key = __tx_step_key(&id);
    if plan.iter().any(|__s| __s.deletes(M::TAG, &__key)) {
        return Ok(());
    }
    if depth > MAX_CASCADE_DEPTH {
        return Err(TxError::Validation(ValidationError::ReferencedByChildren { model: M::TAG, field: M::ID_FIELD }));
    }
    plan.push(__TxStep { model: M::TAG, key: __key, clears: false, action: Box::new(__TxDelete::<M>(id.clone())) });
    M::__referrers(&mut __TxPlanner::<H, M> { h, id: &id, depth, plan })
}

/// Plans, for the delete of the `P` record `id` in a transaction, what
/// happens to each record that references it.
struct __TxPlanner<'a, H, P: __TxModel> {
    h: &'a H,
    id: &'a P::Id,
    depth: u32,
    plan: &'a mut Vec<__TxStep<H>>,
}

impl<H: __TxView, P: __TxModel> __Referrers<P> for __TxPlanner<'_, H, P> {
    type Error = TxError;

    fn visit<C: __TxModel>(&mut self, r: &__Ref<C, P>) -> Result<(), TxError> {
        let (h, id) = (self.h, self.id);
        for __c in h.__all::<C>() {
            if (r.fk)(&__c) != Some(id) {
                continue;
            }
            let __cid = C::__id(&__c).clone();
            match r.on_delete {
                __OnDelete::Cascade => __tx_plan_delete::<H, C>(h, __cid, self.depth + 1, self.plan)?,
                __OnDelete::SetNull => self.plan.push(__TxStep { model: C::TAG, key: __tx_step_key(&__cid), clears: true, action: Box::new(__TxClear::<C>(__cid, r.clear)) }),
                __OnDelete::Restrict => {
                    let __key = __tx_step_key(&__cid);
                    if !self.plan.iter().any(|__s| __s.deletes(C::TAG, &__key)) {
                        return Err(TxError::Validation(ValidationError::ReferencedByChildren { model: C::TAG, field: r.field }));
                    }
                }
            }
        }
        Ok(())
    }
}

/// Stages a checked delete plan: first the set-null updates of records
/// that stay (while every target they name still resolves), then the
/// deletes.
fn __tx_apply_plan<H: __TxView>(h: &mut H, plan: Vec<__TxStep<H>>) -> Result<(), TxError> {
    let (__clears, __deletes): (Vec<__TxStep<H>>, Vec<__TxStep<H>>) = plan.into_iter().partition(|__s| __s.clears);
    let __kept: Vec<__TxStep<H>> = __clears.into_iter().filter(|__c| !__deletes.iter().any(|__d| __d.deletes(__c.model, &__c.key))).collect();
    for __step in __kept.into_iter().chain(__deletes) {
        __step.action.run(h)?;
    }
    Ok(())
}
)rs";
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
    __tx_plan_delete::<Self, M>(&*self, id, 0, &mut __plan)?;
    __tx_apply_plan(self, __plan)?;
    Ok(true)
}
)rs";
}

}  // namespace brintdb::codegen::rust
