//! The database's writes that keep references whole: the integrity-checked
//! create and update of every model, and the referential-integrity delete,
//! which follows the `@on_delete` policy of every reference to the record
//! over the whole tree before it changes anything.

use std::any::Any;
use std::collections::{HashMap, HashSet};

use brintdb_storage::writes;

use crate::errors::ValidationError;
use crate::model::{TxDatabase, TxModel, TxRows, TxStore};
use crate::refs::{Committed, OnDelete, Ref, Referrers, Resolve, check_refs};

/// The changes of one referential-integrity delete, found in full before any
/// is made: the records it deletes and updates (as the later steps of the
/// plan must see them) and the steps themselves, in the order they run.
pub struct CascadePlan<D> {
    /// Per model tag, the `PlanOf` of that model.
    models: HashMap<&'static str, Box<dyn Any>>,
    steps: Vec<Step<D>>,
}

type Step<D> = Box<dyn FnOnce(&mut D) -> Result<(), ValidationError>>;

impl<D> Default for CascadePlan<D> {
    fn default() -> Self {
        CascadePlan { models: HashMap::new(), steps: Vec::new() }
    }
}

/// The records of one model a cascade plan deletes, and those it updates as
/// it updates them.
struct PlanOf<M: TxRows> {
    deleted: HashSet<M::Id>,
    pending: HashMap<M::Id, M::Record>,
}

impl<D: TxDatabase> CascadePlan<D> {
    fn of<M: TxModel<D>>(&self) -> Option<&PlanOf<M>> {
        self.models.get(M::TAG).and_then(|p| p.downcast_ref())
    }

    fn of_mut<M: TxModel<D>>(&mut self) -> &mut PlanOf<M> {
        let entry = self
            .models
            .entry(M::TAG)
            .or_insert_with(|| Box::new(PlanOf::<M> { deleted: Default::default(), pending: Default::default() }));
        entry.downcast_mut().expect("one plan entry per model tag")
    }

    /// Whether the plan deletes the `M` record `id`.
    fn deletes<M: TxModel<D>>(&self, id: &M::Id) -> bool {
        self.of::<M>().is_some_and(|p| p.deleted.contains(id))
    }
}

/// The integrity-checked create of every model: automatic values filled, an
/// identity that is already live refused, references resolved, then the
/// store's insert with its field constraints and `&unique`.
pub fn create<D: TxDatabase, M: TxModel<D>>(db: &mut D, mut record: M::Record) -> Result<M::Id, ValidationError> {
    M::of(db).fill_auto(&mut record)?;
    if M::of(db).live(M::id_ref(&record)).is_some() {
        return Err(ValidationError::Unique { model: M::TAG, field: M::ID_FIELD });
    }
    check_refs::<D, M>(&record, &Committed(&*db))?;
    writes::insert(M::of_mut(db), record)
}

/// The integrity-checked update of every model: references resolved, then
/// the store's update.
pub fn update<D: TxDatabase, M: TxModel<D>>(db: &mut D, id: M::Id, record: M::Record) -> Result<bool, ValidationError> {
    check_refs::<D, M>(&record, &Committed(&*db))?;
    writes::update(M::of_mut(db), id, record)
}

/// The referential-integrity delete of the `M` record `id`: its plan, then
/// the plan applied. `Ok(false)` when the record is not live.
pub fn delete<D: TxDatabase, M: TxModel<D>>(db: &mut D, id: M::Id) -> Result<bool, ValidationError> {
    delete_planned(db, plan_delete::<D, M>, id)
}

/// The cascade worker of every model's delete: plans the delete with
/// `plan` (bounded by `MAX_CASCADE_DEPTH` against a pathological reference
/// cycle), then applies the plan. Taking the plan as a pointer compiles it
/// once per identity type, not once per model.
fn delete_planned<D, I>(
    db: &mut D,
    plan: fn(&D, I, u32, &mut CascadePlan<D>) -> Result<bool, ValidationError>,
    id: I,
) -> Result<bool, ValidationError> {
    let mut steps = CascadePlan::default();
    if !plan(db, id, 0, &mut steps)? {
        return Ok(false);
    }
    for step in std::mem::take(&mut steps.steps) {
        step(db)?;
    }
    Ok(true)
}

/// Whether a cascade plan is to delete the `M` record `id` now: refused
/// past `MAX_CASCADE_DEPTH`, `false` when the plan deletes it already or
/// it is not live.
fn plan_enter<D: TxDatabase, M: TxModel<D>>(db: &D, id: &M::Id, depth: u32, plan: &CascadePlan<D>) -> Result<bool, ValidationError> {
    if depth > D::MAX_CASCADE_DEPTH {
        return Err(ValidationError::ReferencedByChildren { model: M::TAG, field: "on_delete cascade depth exceeded" });
    }
    Ok(!plan.deletes::<M>(id) && M::of(db).live(id).is_some())
}

/// Plans the delete of the `M` record `id`: every reference to it follows
/// its `@on_delete` policy, the restrict references checked first; then
/// the record is tombstoned and its many-to-many links unlinked.
/// `Ok(false)` when the record is not live or the plan deletes it already.
fn plan_delete<D: TxDatabase, M: TxModel<D>>(db: &D, id: M::Id, depth: u32, plan: &mut CascadePlan<D>) -> Result<bool, ValidationError> {
    if !plan_enter::<D, M>(db, &id, depth, plan)? {
        return Ok(false);
    }
    for restricts in [true, false] {
        M::referrers(&mut DbPlanner::<D, M> { db, id: &id, depth, plan, restricts })?;
    }
    plan_tombstone::<D, M>(plan, id);
    Ok(true)
}

/// The delete of the `M` record `id` as the plan's next step, then the
/// unlinking of its many-to-many links. Between the two the store's own
/// maintenance waits, as it does inside a transaction: a compaction that
/// dropped the record before its links were retracted would leave them to
/// a record that no longer exists, which no open can retract again.
fn plan_tombstone<D: TxDatabase, M: TxModel<D>>(plan: &mut CascadePlan<D>, id: M::Id) {
    let of = plan.of_mut::<M>();
    of.deleted.insert(id.clone());
    of.pending.remove(&id);
    let deleted = id.clone();
    let Some(unlink) = M::UNLINK else {
        plan.steps.push(Box::new(move |db: &mut D| writes::delete(M::of_mut(db), deleted).map(|_| ())));
        return;
    };
    plan.steps.push(Box::new(move |db: &mut D| {
        let store = M::of_mut(db);
        store.begin();
        let deleted = writes::delete(store, deleted).map(|_| ());
        if deleted.is_err() {
            store.finish();
        }
        deleted
    }));
    plan.steps.push(Box::new(move |db: &mut D| {
        unlink(db, id);
        M::of_mut(db).finish();
        Ok(())
    }));
}

/// The database as a cascade plan leaves it: the records it deletes are gone.
struct PlanRefs<'a, D>(&'a D, &'a CascadePlan<D>);

impl<D: TxDatabase> Resolve<D> for PlanRefs<'_, D> {
    fn resolves<T: TxModel<D>>(&self, id: &T::Id) -> bool {
        !self.1.deletes::<T>(id) && T::of(self.0).live(id).is_some()
    }
}

/// Plans, for the delete of the `P` record `id`, what happens to each record
/// that references it: in one pass (`restricts`) the restrict references
/// refuse, in the other the rest cascade or clear.
struct DbPlanner<'a, D: TxDatabase, P: TxModel<D>> {
    db: &'a D,
    id: &'a P::Id,
    depth: u32,
    plan: &'a mut CascadePlan<D>,
    restricts: bool,
}

impl<D: TxDatabase, P: TxModel<D>> Referrers<D, P> for DbPlanner<'_, D, P> {
    type Error = ValidationError;

    fn visit<C: TxModel<D>>(&mut self, r: &Ref<C, P>) -> Result<(), ValidationError> {
        if (r.on_delete == OnDelete::Restrict) != self.restricts {
            return Ok(());
        }
        let (db, id) = (self.db, self.id);
        // The live records whose reference holds `id` as the plan sees them:
        // the ones it deletes are gone, the ones it updates are seen updated.
        // A loop, not an adapter chain: this is compiled once per reference.
        let plan = &*self.plan;
        let mut children: Vec<C::Record> = Vec::new();
        for c in (r.find)(C::of(db), id) {
            if plan.deletes::<C>(C::id_ref(&c)) {
                continue;
            }
            let c = plan.of::<C>().and_then(|p| p.pending.get(C::id_ref(&c)).cloned()).unwrap_or(c);
            if (r.fk)(&c) == Some(id) {
                children.push(c);
            }
        }
        match r.on_delete {
            OnDelete::Restrict => {
                if !children.is_empty() {
                    return Err(ValidationError::ReferencedByChildren { model: C::TAG, field: r.field });
                }
            }
            OnDelete::Cascade => {
                for c in children {
                    plan_delete::<D, C>(db, C::id_ref(&c).clone(), self.depth + 1, self.plan)?;
                }
            }
            OnDelete::SetNull => {
                for mut c in children {
                    let cid = C::id_ref(&c).clone();
                    (r.clear)(&mut c);
                    // Accepted only as the update would be at this point of
                    // the plan: its field constraints and its references.
                    C::validate_fields(&c)?;
                    check_refs::<D, C>(&c, &PlanRefs(db, self.plan))?;
                    self.plan.of_mut::<C>().pending.insert(cid.clone(), c.clone());
                    self.plan.steps.push(Box::new(move |db: &mut D| writes::update(C::of_mut(db), cid, c).map(|_| ())));
                }
            }
        }
        Ok(())
    }
}
