//! The reference fields that the checks of a write and the delete plans of
//! every tier follow. A generated store declares one [`Ref`] constant per
//! reference field; [`TxModel::referrers`] and [`TxModel::references`] hand
//! them to a visitor.

use std::marker::PhantomData;

use crate::errors::ValidationError;
use crate::model::{TxDatabase, TxModel, TxRows};

/// What a delete does to the records that reference the deleted one.
#[derive(Clone, Copy, PartialEq)]
pub enum OnDelete {
    Restrict,
    Cascade,
    SetNull,
}

/// One reference field of a `C` record to a `P` record, as the checks of a
/// write and the delete plans follow it.
pub struct Ref<C: TxRows, P: TxRows> {
    pub field: &'static str,
    pub on_delete: OnDelete,
    /// The id the reference holds, if it holds one.
    pub fk: fn(&C::Record) -> Option<&P::Id>,
    /// Clears the reference: an optional one, which `set_null` empties.
    pub clear: fn(&mut C::Record),
    /// The committed records whose reference holds the id, through its index.
    pub find: fn(&C, &P::Id) -> Vec<C::Record>,
}

/// Visits every reference field to a `P` record, in schema order.
pub trait Referrers<D: TxDatabase, P: TxModel<D>> {
    type Error;
    fn visit<C: TxModel<D>>(&mut self, r: &Ref<C, P>) -> Result<(), Self::Error>;
}

/// Visits every reference field of a `C` record, in field order.
pub trait References<D: TxDatabase, C: TxModel<D>> {
    fn visit<P: TxModel<D>>(&mut self, r: &Ref<C, P>) -> Result<(), ValidationError>;
}

/// Where the records a write references are looked up.
pub trait Resolve<D: TxDatabase> {
    fn resolves<T: TxModel<D>>(&self, id: &T::Id) -> bool;
}

/// The committed records of the database.
pub struct Committed<'a, D>(pub &'a D);

impl<D: TxDatabase> Resolve<D> for Committed<'_, D> {
    fn resolves<T: TxModel<D>>(&self, id: &T::Id) -> bool {
        T::of(self.0).live(id).is_some()
    }
}

/// The references of a `C` record about to be written must resolve.
pub fn check_refs<D: TxDatabase, C: TxModel<D>>(record: &C::Record, resolver: &impl Resolve<D>) -> Result<(), ValidationError> {
    C::references(&mut RefCheck::<D, C, _> { record, resolver, db: PhantomData })
}

/// Checks the references of one record, field by field.
struct RefCheck<'a, D, C: TxRows, R> {
    record: &'a C::Record,
    resolver: &'a R,
    db: PhantomData<fn() -> D>,
}

impl<D: TxDatabase, C: TxModel<D>, R: Resolve<D>> References<D, C> for RefCheck<'_, D, C, R> {
    fn visit<P: TxModel<D>>(&mut self, r: &Ref<C, P>) -> Result<(), ValidationError> {
        match (r.fk)(self.record) {
            Some(fk) if !self.resolver.resolves::<P>(fk) => {
                Err(ValidationError::DanglingReference { model: C::TAG, field: r.field, target: P::TAG })
            }
            _ => Ok(()),
        }
    }
}
