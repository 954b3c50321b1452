//! What both transaction handles share: the view of the database a staged
//! write is checked against ([`TxView`]), and the checks themselves, in the
//! order both run them: field constraints, an identity the transaction
//! already sees, `&unique` and sequence claims, references.

use std::collections::BTreeSet;

use brintdb_changefeed::ChangeKind;
use brintdb_storage::engine::Prior;
use brintdb_storage::finders::Holders;
use brintdb_storage::{IndexKey, IndexSet};

use crate::errors::{TxError, ValidationError};
use crate::model::{TxDatabase, TxModel};
use crate::refs::{Resolve, check_refs};

/// The `&unique` values a transaction claimed: model tag, field name, key.
pub type UniqueClaims = IndexSet<(&'static str, &'static str, IndexKey)>;

/// The sequence values a transaction's creates claimed: model tag, field
/// name, value. An integer auto that is neither the identity nor `&unique`
/// enters the write set through this set and nothing else: without it two
/// coordinated writers deriving the same value would both commit.
pub type SequenceClaims = BTreeSet<(&'static str, &'static str, u64)>;

/// What the checks and delete plans that both transaction handles share
/// read through: the handle's own view of each model (its staged writes
/// over the committed rows), the committed store, and its claim sets.
pub trait TxView<D: TxDatabase> {
    fn read<M: TxModel<D>>(&self, id: M::Id) -> Option<M::Record>;
    fn read_all<M: TxModel<D>>(&self) -> Vec<M::Record>;
    fn with_store<M: TxModel<D>, R>(&self, f: impl FnOnce(&M) -> R) -> R;
    /// Takes the rollback marks of the model `tag` before its first write,
    /// for a handle that stages into the stores; nothing for one that
    /// buffers.
    fn touch(&mut self, _tag: &'static str) {}
    /// Stages one version of the record `id` (a tombstone for a delete);
    /// `prior` is what the version replaces.
    fn stage_version<M: TxModel<D>>(
        &mut self,
        id: M::Id,
        record: M::Record,
        kind: ChangeKind,
        prior: Prior<M::Record>,
    ) -> Result<(), TxError>;
    fn unique_claims(&mut self) -> &mut UniqueClaims;
    /// The sequence claims, for a handle of a schema that claims sequence
    /// values; `None` for one that claims none.
    fn sequence_claims(&mut self) -> Option<&mut SequenceClaims> {
        None
    }
}

/// The create of an `M` in either handle: the automatic fields filled, the
/// checks of `admit`, then the version staged.
pub fn create<D: TxDatabase, H: TxView<D>, M: TxModel<D>>(h: &mut H, mut record: M::Record) -> Result<M::Id, TxError> {
    h.touch(M::TAG);
    h.with_store(|store: &M| store.fill_auto(&mut record))?;
    let record = admit::<D, H, M>(h, record, None)?;
    let id = M::id_ref(&record).clone();
    h.stage_version::<M>(id.clone(), record, ChangeKind::Inserted, Prior::Unknown)?;
    Ok(id)
}

/// The update of an `M` in either handle: `Ok(false)` when the transaction
/// does not see `id`; the record takes `id` as its identity, and the
/// automatic values it leaves unset from the version it replaces.
pub fn update<D: TxDatabase, H: TxView<D>, M: TxModel<D>>(
    h: &mut H,
    id: M::Id,
    mut record: M::Record,
) -> Result<bool, TxError> {
    let Some(seen) = h.read::<M>(id.clone()) else {
        return Ok(false);
    };
    h.touch(M::TAG);
    M::set_id(&mut record, id.clone());
    M::keep_auto_values(&mut record, &seen);
    let record = admit::<D, H, M>(h, record, Some(&seen))?;
    h.stage_version::<M>(id, record, ChangeKind::Updated, Prior::Record(seen))?;
    Ok(true)
}

/// Stages the delete of one `M` record the transaction sees (a step of a
/// delete plan); nothing when it does not see it.
pub fn stage_delete<D: TxDatabase, H: TxView<D>, M: TxModel<D>>(h: &mut H, id: M::Id) -> Result<(), TxError> {
    let Some(record) = h.read::<M>(id.clone()) else {
        return Ok(());
    };
    h.touch(M::TAG);
    h.stage_version::<M>(id, record, ChangeKind::Deleted, Prior::Same)
}

/// What a transaction handle sees.
pub struct TxRefs<'a, H>(pub &'a H);

impl<D: TxDatabase, H: TxView<D>> Resolve<D> for TxRefs<'_, H> {
    fn resolves<T: TxModel<D>>(&self, id: &T::Id) -> bool {
        self.0.read::<T>(id.clone()).is_some()
    }
}

/// The checks of a staged write of an `M` in either transaction handle, in
/// order: field constraints and slot sizes (the record comes back
/// normalized), an identity the transaction already sees (a create only),
/// `&unique` claims, sequence claims (a create only), references. `seen`
/// is the version an update replaces, `None` for a create.
pub fn admit<D: TxDatabase, H: TxView<D>, M: TxModel<D>>(
    h: &mut H,
    record: M::Record,
    seen: Option<&M::Record>,
) -> Result<M::Record, TxError> {
    let record = M::admit_fields(record)?;
    if seen.is_none() && h.read::<M>(M::id_ref(&record).clone()).is_some() {
        return Err(TxError::Validation(ValidationError::Unique { model: M::TAG, field: M::ID_FIELD }));
    }
    M::claims(h, &record, seen)?;
    check_refs::<D, M>(&record, &TxRefs(&*h))?;
    Ok(record)
}

/// Claims a `&unique` value for a staged write. `refused`: a committed row
/// the write may not share it with holds it. A value this transaction has
/// already claimed is refused as well, unless the record itself holds it
/// (`owned`).
pub fn claim_unique(
    staged: &mut UniqueClaims,
    model: &'static str,
    field: &'static str,
    key: IndexKey,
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
pub fn claim_field<D: TxDatabase, H: TxView<D>, M: TxModel<D>>(
    h: &mut H,
    field: &'static str,
    record: &M::Record,
    seen: Option<&M::Record>,
    key: impl Fn(&M::Record) -> IndexKey,
    holders: impl Fn(&M, &IndexKey, &M::Record, &M::Id) -> Holders,
) -> Result<(), TxError> {
    let uk = key(record);
    let id = M::id_ref(record);
    let held = h.with_store(|store: &M| holders(store, &uk, record, id));
    let (refused, owned) = match seen {
        None => (held.any, false),
        Some(seen) => (held.other, held.own || key(seen) == uk),
    };
    claim_unique(h.unique_claims(), M::TAG, field, uk, refused, owned)
}
