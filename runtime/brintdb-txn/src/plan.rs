//! The delete plan of a transaction: the delete of a record and everything
//! its `@on_delete` rules make of the records that reference it, found over
//! what the transaction sees and checked whole before any step is staged.

use std::marker::PhantomData;

use serde::Serialize;

use crate::errors::{TxError, ValidationError};
use crate::model::{TxDatabase, TxModel};
use crate::refs::{OnDelete, Ref, Referrers};
use crate::view::TxView;

/// One step of a planned delete inside a transaction: the delete of the
/// `model` record whose identity serializes to `key`, or (`clears`) the
/// clearing of a reference of that record to a record the plan deletes.
pub struct TxStep<H> {
    model: &'static str,
    key: Vec<u8>,
    clears: bool,
    action: Box<dyn TxAction<H>>,
}

impl<H> TxStep<H> {
    /// Whether the step deletes the `model` record whose identity serializes to `key`.
    fn deletes(&self, model: &str, key: &[u8]) -> bool {
        !self.clears && self.model == model && self.key == key
    }
}

/// What a step of a transaction's delete plan stages through the handle.
pub trait TxAction<H> {
    fn run(self: Box<Self>, h: &mut H) -> Result<(), TxError>;
}

/// Deletes the `M` record.
struct TxDelete<M: TxModel<D>, D: TxDatabase>(M::Id, PhantomData<fn() -> D>);

impl<D: TxDatabase, H: TxView<D>, M: TxModel<D>> TxAction<H> for TxDelete<M, D> {
    fn run(self: Box<Self>, h: &mut H) -> Result<(), TxError> {
        crate::view::stage_delete::<D, H, M>(h, self.0)
    }
}

/// Clears one reference of the `M` record, as the transaction sees it.
struct TxClear<M: TxModel<D>, D: TxDatabase>(M::Id, fn(&mut M::Record), PhantomData<fn() -> D>);

impl<D: TxDatabase, H: TxView<D>, M: TxModel<D>> TxAction<H> for TxClear<M, D> {
    fn run(self: Box<Self>, h: &mut H) -> Result<(), TxError> {
        if let Some(mut c) = h.read::<M>(self.0.clone()) {
            (self.1)(&mut c);
            crate::view::update::<D, H, M>(h, self.0, c)?;
        }
        Ok(())
    }
}

/// The serialized identity that names a record in a delete plan.
fn step_key<I: Serialize>(id: &I) -> Vec<u8> {
    serde_json::to_vec(id).unwrap_or_default()
}

/// Plans the delete of the `M` record `id` over what a transaction handle
/// sees, with the `@on_delete` rules of the records that reference it.
pub fn plan_delete<D: TxDatabase, H: TxView<D>, M: TxModel<D>>(
    h: &H,
    id: M::Id,
    depth: u32,
    plan: &mut Vec<TxStep<H>>,
) -> Result<(), TxError> {
    let key = step_key(&id);
    if plan.iter().any(|s| s.deletes(M::TAG, &key)) {
        return Ok(());
    }
    if depth > D::MAX_CASCADE_DEPTH {
        return Err(TxError::Validation(ValidationError::ReferencedByChildren { model: M::TAG, field: M::ID_FIELD }));
    }
    plan.push(TxStep { model: M::TAG, key, clears: false, action: Box::new(TxDelete::<M, D>(id.clone(), PhantomData)) });
    M::referrers(&mut TxPlanner::<D, H, M> { h, id: &id, depth, plan, db: PhantomData })
}

/// Plans, for the delete of the `P` record `id` in a transaction, what
/// happens to each record that references it.
struct TxPlanner<'a, D: TxDatabase, H, P: TxModel<D>> {
    h: &'a H,
    id: &'a P::Id,
    depth: u32,
    plan: &'a mut Vec<TxStep<H>>,
    db: PhantomData<fn() -> D>,
}

impl<D: TxDatabase, H: TxView<D>, P: TxModel<D>> Referrers<D, P> for TxPlanner<'_, D, H, P> {
    type Error = TxError;

    fn visit<C: TxModel<D>>(&mut self, r: &Ref<C, P>) -> Result<(), TxError> {
        let (h, id) = (self.h, self.id);
        for c in h.read_all::<C>() {
            if (r.fk)(&c) != Some(id) {
                continue;
            }
            let cid = C::id_ref(&c).clone();
            match r.on_delete {
                OnDelete::Cascade => plan_delete::<D, H, C>(h, cid, self.depth + 1, self.plan)?,
                OnDelete::SetNull => self.plan.push(TxStep {
                    model: C::TAG,
                    key: step_key(&cid),
                    clears: true,
                    action: Box::new(TxClear::<C, D>(cid, r.clear, PhantomData)),
                }),
                OnDelete::Restrict => {
                    let key = step_key(&cid);
                    if !self.plan.iter().any(|s| s.deletes(C::TAG, &key)) {
                        return Err(TxError::Validation(ValidationError::ReferencedByChildren {
                            model: C::TAG,
                            field: r.field,
                        }));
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
pub fn apply_plan<H>(h: &mut H, plan: Vec<TxStep<H>>) -> Result<(), TxError> {
    let (clears, deletes): (Vec<TxStep<H>>, Vec<TxStep<H>>) = plan.into_iter().partition(|s| s.clears);
    let kept: Vec<TxStep<H>> = clears.into_iter().filter(|c| !deletes.iter().any(|d| d.deletes(c.model, &c.key))).collect();
    for step in kept.into_iter().chain(deletes) {
        step.action.run(h)?;
    }
    Ok(())
}

/// The delete of every model in a transaction: nothing when the transaction
/// does not see the id, else the model's delete plan, checked whole, then
/// staged.
pub fn delete<D: TxDatabase, H: TxView<D>, M: TxModel<D>>(h: &mut H, id: M::Id) -> Result<bool, TxError> {
    if h.read::<M>(id.clone()).is_none() {
        return Ok(false);
    }
    let mut plan = Vec::new();
    plan_delete::<D, H, M>(&*h, id, 0, &mut plan)?;
    apply_plan(h, plan)?;
    Ok(true)
}
