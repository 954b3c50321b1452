//! The trait impls that tie a generated model's store to the transaction
//! machinery, written once as a macro: each is a field access or a call of
//! a method the store already has, and only the names differ per model.

/// Implements [`crate::TxRows`] and [`crate::TxModel`] for every store
/// listed, over the database type `$db`, its snapshot `$snap` and its staged
/// maps `$staged`. A store's entry names its record, identity type and
/// model tag, its field on the database, its identity field, its claims
/// function, its validator, its log encoder, its link retraction (or
/// `None`), the references to it and its own references, and, when it has
/// automatic fields, the method that fills them.
#[macro_export]
macro_rules! tx_models {
    ($db:ty, $snap:ty, $staged:ty; $($store:ident($record:ident, $id:ty, $tag:literal, $m:ident, $idf:ident, $claims:path, $validate:ident, $encode:path, $unlink:expr, [$($referrer:expr),*], [$($reference:expr),*] $(, $fill:ident)?)),* $(,)?) => {$(
        impl $crate::TxRows for $store {
            fn id_ref(record: &$record) -> &$id {
                &record.$idf
            }
            fn committed_rows(&self) -> usize {
                self.row_count
            }
            fn wal_mut(&mut self) -> &mut $crate::deps::brintdb_wal::WalManager {
                &mut self.wal
            }
            fn attach_parts(&mut self, changefeed: &$crate::deps::brintdb_changefeed::ChangeFeed, broker: &Option<$crate::SharedBroker>, seq: &$crate::Sequencer) {
                self.attach_changefeed(changefeed.clone());
                self.attach_broker(broker.clone());
                self.attach_sequencer(seq.clone());
            }
            fn set_broker(&mut self, broker: Option<$crate::SharedBroker>) {
                self.attach_broker(broker);
            }
            fn rebuild_maps(&mut self) {
                self.__reindex_committed();
            }
            fn fill_auto(&self, __record: &mut $record) -> Result<(), $crate::ValidationError> {
                $(self.$fill(__record)?;)?
                Ok(())
            }
            fn admit_fields(record: $record) -> Result<$record, $crate::ValidationError> {
                $store::__admit_fields(record)
            }
            fn validate_fields(record: &$record) -> Result<(), $crate::ValidationError> {
                $validate(record)
            }
            fn encode_into(record: &$record, out: &mut Vec<u8>) {
                $encode(record, out)
            }
            fn read_as_of(&self, snap: &$crate::deps::brintdb_storage::Snapshot, id: $id) -> Option<$record> {
                self.get_at(snap, id)
            }
            fn all_as_of(&self, snap: &$crate::deps::brintdb_storage::Snapshot) -> Vec<$record> {
                self.all_at(snap)
            }
        }

        impl $crate::TxModel<$db> for $store {
            const TAG: &'static str = $tag;
            const ID_FIELD: &'static str = stringify!($idf);
            const UNLINK: Option<fn(&mut $db, $id)> = $unlink;
            fn of(db: &$db) -> &Self {
                &db.$m
            }
            fn of_mut(db: &mut $db) -> &mut Self {
                &mut db.$m
            }
            fn snap(snap: &$snap) -> &$crate::deps::brintdb_storage::Snapshot {
                &snap.$m
            }
            fn staged(staged: &$staged) -> &$crate::deps::brintdb_storage::IndexMap<$id, usize> {
                &staged.$m
            }
            fn staged_mut(staged: &mut $staged) -> &mut $crate::deps::brintdb_storage::IndexMap<$id, usize> {
                &mut staged.$m
            }
            fn claims<H: $crate::TxView<$db>>(h: &mut H, record: &$record, seen: Option<&$record>) -> Result<(), $crate::TxError> {
                $claims(h, record, seen)
            }
            fn referrers<V: $crate::Referrers<$db, Self>>(_v: &mut V) -> Result<(), V::Error> {
                $(_v.visit(&$referrer)?;)*
                Ok(())
            }
            fn references<V: $crate::References<$db, Self>>(_v: &mut V) -> Result<(), $crate::ValidationError> {
                $(_v.visit(&$reference)?;)*
                Ok(())
            }
        }
    )*};
}
