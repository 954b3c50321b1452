#include <codegen/rust/cascade_emitter.hpp>

// `delete_{model}` of the database: the `@on_delete` policies of every
// reference to the model, planned over the whole tree first (every refusal
// found before anything changes), then applied.

#include <codegen/rust/junction_keys.hpp>
#include <codegen/rust/schema_types.hpp>
#include <codegen/rust/text_fill.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace brintdb::codegen::rust {

namespace {

// The calls that retract every link of a `model` record `id`, from each end
// of a many-to-many relation that the model is.
std::string link_retractions(const std::vector<ManyToManyRelation>& junctions, const Model& model) {
    std::string out;
    for (const auto& relation : junctions) {
        const std::string junction = junction_field_ident(relation);
        if (relation.left_model == model.name) out += fmt::format("self.{}.unlink_all_left(id.clone());\n", junction);
        if (relation.right_model == model.name)
            out += fmt::format("self.{}.unlink_all_right(id.clone());\n", junction);
    }
    return out;
}

std::string unlinker(const Schema& schema, const Model& model, const std::string& retractions) {
    if (retractions.empty()) return {};
    return fill(R"rs(
/// Retracts every many-to-many link of the `$Model$` `id`: the last step of
/// each delete of one, transactional or not.
fn __unlink_$model$_links(&mut self, id: $Id$) {
    $retractions$
}
)rs",
                {{"Model", model.name},
                 {"model", to_snake_case(model.name)},
                 {"Id", identity_type(schema, model)},
                 {"retractions", retractions}});
}

// A committed transaction names its deleted records by model tag and
// serialized identity; this finds the record's links from those.
std::string deleted_record_unlinker(const Schema& schema, const std::vector<ManyToManyRelation>& junctions) {
    std::string arms;
    for (const auto& model : schema.models) {
        if (!model.has_identity() || link_retractions(junctions, model).empty()) continue;
        arms += fill(R"rs(
$tag$ => {
    if let Ok(__id) = serde_json::from_slice::<$Id$>(id_bytes) {
        self.__unlink_$model$_links(__id);
    }
}
)rs",
                     {{"tag", rust_string_literal(model.name)},
                      {"model", to_snake_case(model.name)},
                      {"Id", identity_type(schema, model)}});
    }
    return fill(R"rs(
/// Retracts the links of a record that a committed transaction deleted,
/// given its model tag and its identity as the transaction serialized it.
fn __unlink_deleted_record(&mut self, model: &str, id_bytes: &[u8]) {
    match model {
        $arms$
        _ => {}
    }
}
)rs",
                {{"arms", arms}});
}

}  // namespace

std::string emit_cascade_plan_type(const Schema& schema) {
    const bool any_identity = std::any_of(schema.models.begin(), schema.models.end(),
                                          [](const Model& model) { return model.has_identity(); });
    if (!any_identity) return {};
    return R"rs(
/// The changes of one referential-integrity delete, found in full before any
/// is made: the records it deletes and updates (as the later steps of the
/// plan must see them) and the steps themselves, in the order they run.
#[derive(Default)]
struct __CascadePlan {
    /// Per model tag, the `__PlanOf` of that model.
    models: std::collections::HashMap<&'static str, Box<dyn std::any::Any>>,
    steps: Vec<Box<dyn FnOnce(&mut Database) -> Result<(), ValidationError>>>,
}

/// The records of one model a cascade plan deletes, and those it updates as
/// it updates them.
struct __PlanOf<M: __TxModel> {
    deleted: std::collections::HashSet<M::Id>,
    pending: std::collections::HashMap<M::Id, M::Record>,
}

impl __CascadePlan {
    fn __of<M: __TxModel>(&self) -> Option<&__PlanOf<M>> {
        self.models.get(M::TAG).and_then(|__p| __p.downcast_ref())
    }

    fn __of_mut<M: __TxModel>(&mut self) -> &mut __PlanOf<M> {
        let __entry = self.models.entry(M::TAG).or_insert_with(|| {
            Box::new(__PlanOf::<M> { deleted: Default::default(), pending: Default::default() })
        });
        __entry.downcast_mut().expect("one plan entry per model tag")
    }

    /// Whether the plan deletes the `M` record `id`.
    fn __deletes<M: __TxModel>(&self, id: &M::Id) -> bool {
        self.__of::<M>().is_some_and(|__p| __p.deleted.contains(id))
    }
}

impl Database {
    /// Whether a cascade plan is to delete the `M` record `id` now: refused
    /// past `MAX_CASCADE_DEPTH`, `false` when the plan deletes it already or
    /// it is not live.
    fn __plan_enter<M: __TxModel>(&self, id: &M::Id, depth: u32, plan: &__CascadePlan) -> Result<bool, ValidationError> {
        if depth > MAX_CASCADE_DEPTH {
            return Err(ValidationError::ReferencedByChildren { model: M::TAG, field: "on_delete cascade depth exceeded" });
        }
        Ok(!plan.__deletes::<M>(id) && M::__of(self).__get(id.clone()).is_some())
    }

    /// Plans the delete of the `M` record `id`: every reference to it follows
    /// its `@on_delete` policy, the restrict references checked first; then
    /// the record is tombstoned and its many-to-many links unlinked.
    /// `Ok(false)` when the record is not live or the plan deletes it already.
    fn __plan_delete<M: __TxModel>(&self, id: M::Id, depth: u32, plan: &mut __CascadePlan) -> Result<bool, ValidationError> {
        if !self.__plan_enter::<M>(&id, depth, plan)? {
            return Ok(false);
        }
        for __restricts in [true, false] {
            M::__referrers(&mut __DbPlanner::<M> { db: self, id: &id, depth, plan, restricts: __restricts })?;
        }
        __plan_tombstone::<M>(plan, id);
        Ok(true)
    }
}

/// The delete of the `M` record `id` as the plan's next step, then the
/// unlinking of its many-to-many links.
fn __plan_tombstone<M: __TxModel>(plan: &mut __CascadePlan, id: M::Id) {
    let __of = plan.__of_mut::<M>();
    __of.deleted.insert(id.clone());
    __of.pending.remove(&id);
    let __id = id.clone();
    plan.steps.push(Box::new(move |__db: &mut Database| M::__of_mut(__db).__delete_checked(__id).map(|_| ())));
    if let Some(__unlink) = M::UNLINK {
        plan.steps.push(Box::new(move |__db: &mut Database| {
            __unlink(__db, id);
            Ok(())
        }));
    }
}

/// Plans, for the delete of the `P` record `id`, what happens to each record
/// that references it: in one pass (`restricts`) the restrict references
/// refuse, in the other the rest cascade or clear.
struct __DbPlanner<'a, P: __TxModel> {
    db: &'a Database,
    id: &'a P::Id,
    depth: u32,
    plan: &'a mut __CascadePlan,
    restricts: bool,
}

impl<P: __TxModel> __Referrers<P> for __DbPlanner<'_, P> {
    type Error = ValidationError;

    fn visit<C: __TxModel>(&mut self, r: &__Ref<C, P>) -> Result<(), ValidationError> {
        if (r.on_delete == __OnDelete::Restrict) != self.restricts {
            return Ok(());
        }
        let (db, id) = (self.db, self.id);
        // The live records whose reference holds `id` as the plan sees them:
        // the ones it deletes are gone, the ones it updates are seen updated.
        // A loop, not an adapter chain: this is compiled once per reference.
        let __plan = &*self.plan;
        let mut __children: Vec<C::Record> = Vec::new();
        for __c in (r.find)(C::__of(db), id) {
            if __plan.__deletes::<C>(C::__id(&__c)) {
                continue;
            }
            let __c = __plan.__of::<C>().and_then(|__p| __p.pending.get(C::__id(&__c)).cloned()).unwrap_or(__c);
            if (r.fk)(&__c) == Some(id) {
                __children.push(__c);
            }
        }
        match r.on_delete {
            __OnDelete::Restrict => {
                if !__children.is_empty() {
                    return Err(ValidationError::ReferencedByChildren { model: C::TAG, field: r.field });
                }
            }
            __OnDelete::Cascade => {
                for __c in __children {
                    db.__plan_delete::<C>(C::__id(&__c).clone(), self.depth + 1, self.plan)?;
                }
            }
            __OnDelete::SetNull => {
                for mut __c in __children {
                    let __cid = C::__id(&__c).clone();
                    (r.clear)(&mut __c);
                    // Accepted only as the update would be at this point of
                    // the plan: its field constraints and its references.
                    C::__validate(&__c)?;
                    __refs::<C>(&__c, &__PlanRefs(db, self.plan))?;
                    self.plan.__of_mut::<C>().pending.insert(__cid.clone(), __c.clone());
                    self.plan.steps.push(Box::new(move |__db: &mut Database| C::__of_mut(__db).__update(__cid, __c).map(|_| ())));
                }
            }
        }
        Ok(())
    }
}
)rs";
}

std::vector<std::string> emit_cascade_delete(const Schema& schema) {
    std::vector<std::string> out;
    const auto junctions = collect_relation_targets(schema);
    for (const auto& model : schema.models) {
        if (!model.has_identity()) continue;
        const std::string retractions = link_retractions(junctions, model);
        out.push_back(fill(R"rs(
/// Deletes a `$Model$` with referential integrity: every reference to it
/// follows its `@on_delete` policy (`restrict`, the default, refuses;
/// `cascade` deletes the referencing record the same way; `set_null` clears
/// the reference), the row is tombstoned, and its many-to-many links are
/// then unlinked (after a crash in between, by the next open). The whole tree is checked before anything changes, so a
/// refusal anywhere leaves every record as it was. `Ok(false)`: the id is
/// absent; `Err(ReferencedByChildren)` (409): a restrict reference blocks the
/// delete. The store's own `self.$model$.delete` skips all of this.
pub fn delete_$model$(&mut self, id: $Id$) -> Result<bool, ValidationError> {
    self.__delete_planned(Self::__plan_delete::<$Model$Storage>, id)
}
$unlinker$
)rs",
                           {{"Model", model.name},
                            {"model", to_snake_case(model.name)},
                            {"Id", identity_type(schema, model)},
                            {"unlinker", unlinker(schema, model, retractions)}}));
    }
    if (!junctions.empty()) out.push_back(deleted_record_unlinker(schema, junctions));
    return out;
}

bool model_has_links(const Schema& schema, const Model& model) {
    return !link_retractions(collect_relation_targets(schema), model).empty();
}

std::string emit_committed_delete_unlinks(const Schema& schema, const std::string& db, const std::string& events) {
    if (collect_relation_targets(schema).empty()) return {};
    return fill(R"rs(
// Links are not part of a transaction, so a deleted record's links go only
// once its delete is past the commit point; a rollback keeps them.
for (__tag, __kind, __id_bytes, ..) in &$events$ {
    if *__kind == brintdb_changefeed::ChangeKind::Deleted {
        $db$.__unlink_deleted_record(__tag, __id_bytes);
    }
}
)rs",
                {{"db", db}, {"events", events}});
}

}  // namespace brintdb::codegen::rust
