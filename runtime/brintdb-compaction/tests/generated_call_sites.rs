//! A miniature of the model store that the database generator writes, using
//! every runtime call the way generated code spells it: open, write path,
//! recovery from the log, checkpoint, manifest upkeep, journal recovery,
//! replication frames, the sequencer and compaction. It keeps the packages'
//! signatures honest and runs the layers together.
// Spelled as the generator writes it, nested `if let`s included.
#![allow(clippy::collapsible_if)]

use brintdb_storage::{FixedColumn, Tombstones, VariableColumn};
use brintdb_types::{InlineStr, Timestamp, Uuid};
use std::collections::HashMap;
use std::path::Path;

const EXPECTED_SCHEMA_VERSION: u32 = 1;
const EXPECTED_ENGINE_VERSION: u32 = 3;

#[derive(Clone, Debug, PartialEq, serde::Serialize, serde::Deserialize)]
struct User {
    id: Uuid,
    name: String,
    handle: InlineStr<8>,
    created: Timestamp,
    bio: Option<String>,
}

struct UserStorage {
    id_to_row: HashMap<Uuid, usize>,
    row_count: usize,
    id_col: FixedColumn,
    name_col: VariableColumn,
    handle_col: FixedColumn,
    created_col: FixedColumn,
    bio_col: VariableColumn,
    tombstones: Tombstones,
    wal: brintdb_wal::WalManager,
    changefeed: Option<brintdb_changefeed::ChangeFeed>,
    broker: Option<std::sync::Arc<std::sync::Mutex<brintdb_changefeed::durable::DurableBroker>>>,
    __autoseq_n: std::sync::Arc<std::sync::atomic::AtomicU64>,
}

impl UserStorage {
    fn new_at(root: &Path) -> Self {
        let mut db = Self {
            id_to_row: HashMap::new(),
            row_count: 0,
            id_col: FixedColumn::new(root.join("user/fixed/uuid_0.bin"), 16usize).expect("Failed to create fixed column"),
            name_col: VariableColumn::new(root.join("user/variable/string_data_1.bin"), root.join("user/variable/string_offsets_1.bin"))
                .expect("Failed to create variable column"),
            handle_col: FixedColumn::new(root.join("user/fixed/inline_string_2.bin"), 9usize).expect("Failed to create fixed column"),
            created_col: FixedColumn::new(root.join("user/fixed/timestamp_3.bin"), 8usize).expect("Failed to create fixed column"),
            bio_col: VariableColumn::new(root.join("user/variable/string_data_4.bin"), root.join("user/variable/string_offsets_4.bin"))
                .expect("Failed to create variable column"),
            tombstones: brintdb_storage::Tombstones::new(root.join("user/tombstones.bin")).expect("Failed to create tombstones"),
            wal: brintdb_wal::WalManager::open(root.join("user/wal.log"), brintdb_wal::FsyncPolicy::Always).expect("Failed to open WAL"),
            changefeed: None,
            broker: None,
            __autoseq_n: std::sync::Arc::new(std::sync::atomic::AtomicU64::new(0)),
        };
        db.recover_from_wal();
        for row in 0..db.row_count {
            let id = Uuid::from_bytes(db.id_col.read_uuid(row).expect("Failed to read from column"));
            db.id_to_row.insert(id, row);
        }
        let _ = db.write_manifest(root);
        db
    }

    fn recover_from_wal(&mut self) {
        let __anchor = self.tombstones.len();
        for c in [&mut self.id_col, &mut self.handle_col, &mut self.created_col] {
            c.truncate_to_rows(__anchor).expect("Failed to truncate column on recovery");
        }
        self.name_col.truncate_to_rows(__anchor).expect("Failed to truncate column on recovery");
        self.bio_col.truncate_to_rows(__anchor).expect("Failed to truncate column on recovery");
        self.row_count = __anchor;
        let __entries = self.wal.replay(|_| -> std::io::Result<()> { Ok(()) }).expect("Failed to replay WAL on recovery");
        for __entry in &__entries {
            let brintdb_wal::WalOperation::Raw { payload } = &__entry.operation else { continue };
            if payload.len() < 9 {
                continue;
            }
            let mut __ri = [0u8; 8];
            __ri.copy_from_slice(&payload[..8]);
            let __row_index = u64::from_le_bytes(__ri) as usize;
            if __row_index < self.row_count {
                continue;
            }
            let __deleted = payload[8] != 0;
            let Ok(record) = serde_json::from_slice::<User>(&payload[9..]) else { continue };
            self.append_columns(&record);
            self.tombstones.append(__deleted).expect("Failed to append tombstone on recovery");
            self.row_count += 1;
        }
    }

    fn append_columns(&mut self, record: &User) {
        self.id_col.append_uuid(*record.id.as_bytes()).expect("Failed to append to column");
        self.name_col.append_string(&record.name).expect("Failed to append string");
        let mut __buf = [0u8; 9usize];
        {
            let __s: &str = record.handle.as_str();
            let __b = __s.as_bytes();
            let __n = __b.len().min(8usize);
            __buf[0usize] = __n as u8;
            __buf[1usize..1usize + __n].copy_from_slice(&__b[..__n]);
        }
        self.handle_col.append_bytes(&__buf).expect("Failed to append to column");
        self.created_col.append_timestamp(i64::from(record.created)).expect("Failed to append to column");
        match &record.bio {
            Some(v) => self.bio_col.append_tagged(1u8, v).expect("Failed to append string"),
            None => self.bio_col.append_tagged(0u8, "").expect("Failed to append string"),
        }
    }

    fn insert(&mut self, record: User) -> usize {
        let __record_json = serde_json::to_vec(&record).expect("Failed to serialize record");
        {
            let mut __wal_payload = Vec::new();
            __wal_payload.extend_from_slice(&(self.row_count as u64).to_le_bytes());
            __wal_payload.push(0u8);
            __wal_payload.extend_from_slice(&__record_json);
            self.wal.write(&brintdb_wal::WalEntry::raw("User", __wal_payload)).expect("Failed to write WAL record");
        }
        self.append_columns(&record);
        self.tombstones.append(false).expect("Failed to append tombstone");
        let row = self.row_count;
        self.row_count += 1;
        self.id_to_row.insert(record.id, row);
        if let Some(feed) = &self.changefeed {
            feed.emit("User", row, brintdb_changefeed::ChangeKind::Inserted);
        }
        if let Some(__broker) = &self.broker {
            if let Ok(mut __b) = __broker.lock() {
                let _ = __b.record("User", row as u64, brintdb_changefeed::ChangeKind::Inserted, __record_json);
            }
        }
        row
    }

    fn read_at(&self, row_index: usize) -> Option<User> {
        if self.tombstones.is_deleted(row_index).unwrap_or(true) {
            return None;
        }
        let id_value = Uuid::from_bytes(self.id_col.read_uuid(row_index).expect("Failed to read from column"));
        let name_value = self.name_col.read_string(row_index).expect("Failed to read string");
        let handle_value = {
            let __slot_bytes = self.handle_col.read_bytes(row_index).expect("Failed to read inline string");
            let n = __slot_bytes[0] as usize;
            <InlineStr<8>>::try_from(std::str::from_utf8(&__slot_bytes[1..1 + n]).expect("inline string column holds UTF-8")).unwrap_or_default()
        };
        let created_value = Timestamp::from(self.created_col.read_timestamp(row_index).expect("Failed to read from column"));
        let bio_value = {
            let raw = self.bio_col.read_string(row_index).expect("Failed to read string");
            if raw.as_bytes().first() == Some(&1u8) { Some(raw[1..].to_string()) } else { None }
        };
        Some(User { id: id_value, name: name_value, handle: handle_value, created: created_value, bio: bio_value })
    }

    fn checkpoint(&mut self) {
        for c in [&self.id_col, &self.handle_col, &self.created_col] {
            c.sync_to_drive().expect("Failed to sync column to drive on checkpoint");
        }
        self.name_col.sync_to_drive().expect("Failed to sync column to drive on checkpoint");
        self.bio_col.sync_to_drive().expect("Failed to sync column to drive on checkpoint");
        self.tombstones.sync_to_drive().expect("Failed to sync tombstones to drive on checkpoint");
        self.tombstones.barrier().expect("Failed to issue checkpoint device barrier");
        self.wal.truncate().expect("Failed to truncate WAL on checkpoint");
    }

    fn write_manifest(&self, root: &Path) -> std::io::Result<()> {
        let columns = vec![
            brintdb_storage::ColumnMetadata {
                name: "id".to_string(),
                column_type: brintdb_storage::ColumnType::Uuid,
                column_index: 0usize,
                value_size: 16usize,
                kind: brintdb_storage::ColumnKind::Fixed,
                relative_path: "fixed/uuid_0.bin".to_string(),
            },
            brintdb_storage::ColumnMetadata {
                name: "name".to_string(),
                column_type: brintdb_storage::ColumnType::String,
                column_index: 1usize,
                value_size: 0usize,
                kind: brintdb_storage::ColumnKind::Variable,
                relative_path: "variable/string_data_1.bin".to_string(),
            },
            brintdb_storage::ColumnMetadata {
                name: "handle".to_string(),
                column_type: brintdb_storage::ColumnType::FixedBytes(9usize),
                column_index: 2usize,
                value_size: 9usize,
                kind: brintdb_storage::ColumnKind::Fixed,
                relative_path: "fixed/inline_string_2.bin".to_string(),
            },
            brintdb_storage::ColumnMetadata {
                name: "created".to_string(),
                column_type: brintdb_storage::ColumnType::Timestamp,
                column_index: 3usize,
                value_size: 8usize,
                kind: brintdb_storage::ColumnKind::Fixed,
                relative_path: "fixed/timestamp_3.bin".to_string(),
            },
            brintdb_storage::ColumnMetadata {
                name: "bio".to_string(),
                column_type: brintdb_storage::ColumnType::String,
                column_index: 4usize,
                value_size: 0usize,
                kind: brintdb_storage::ColumnKind::Variable,
                relative_path: "variable/string_data_4.bin".to_string(),
            },
        ];
        let __manifest_abs = root.join("user/manifest.json");
        let __compaction_epoch = brintdb_storage::Manifest::load_from(&__manifest_abs).map(|m| m.compaction_epoch).unwrap_or(0);
        let __schema_version =
            brintdb_storage::Manifest::load_from(&__manifest_abs).map(|m| m.schema_version).unwrap_or(EXPECTED_SCHEMA_VERSION);
        let __persisted_seqs = brintdb_storage::Manifest::load_from(&__manifest_abs).map(|m| m.auto_sequences).unwrap_or_default();
        #[allow(unused_mut)]
        let mut __auto_sequences = __persisted_seqs;
        {
            let __live = self.__autoseq_n.load(std::sync::atomic::Ordering::SeqCst);
            let __slot = __auto_sequences.entry("n".to_string()).or_insert(0);
            if __live > *__slot {
                *__slot = __live;
            }
        }
        let manifest = brintdb_storage::Manifest {
            row_count: self.row_count,
            columns,
            wal_enabled: false,
            last_checkpoint: self.row_count as u64,
            compaction_epoch: __compaction_epoch,
            schema_version: __schema_version,
            engine_version: EXPECTED_ENGINE_VERSION,
            row_anchor: Some(brintdb_storage::RowAnchor { relative_path: "tombstones.bin".to_string(), bytes_per_row: 1usize }),
            auto_sequences: __auto_sequences,
        };
        manifest.save_to(&__manifest_abs)
    }

}

fn user(i: u64) -> User {
    User {
        id: Uuid::new_v4(),
        name: format!("user {i}"),
        handle: <InlineStr<8>>::try_from(format!("h{i}").as_str()).unwrap(),
        created: Timestamp::from_micros(1_700_000_000_000_000 + i as i64).floor_to_micros(1),
        bio: i.is_multiple_of(2).then(|| format!("bio {i}")),
    }
}

#[test]
fn a_generated_style_store_writes_recovers_replicates_and_compacts() {
    let dir = tempfile::tempdir().unwrap();
    let root = dir.path().to_path_buf();
    let _lock = Some(brintdb_storage::DirLock::acquire(&root).expect("another writer already holds this data dir"));
    assert!(brintdb_storage::DirLock::acquire(&root).is_err());

    // Open core: version check, feed, broker, sequencer, journal.
    {
        let __mf = root.join("user/manifest.json");
        if let Ok(__m) = brintdb_storage::Manifest::load_from(&__mf) {
            assert_eq!(__m.schema_version, EXPECTED_SCHEMA_VERSION);
        }
    }
    let changefeed = brintdb_changefeed::ChangeFeed::new(1024);
    let broker = match brintdb_changefeed::durable::DurableBroker::open(
        root.join("_replication.log"),
        brintdb_changefeed::durable::FsyncPolicy::Always,
        1024,
    ) {
        Ok(b) => Some(std::sync::Arc::new(std::sync::Mutex::new(b))),
        Err(_) => None,
    };
    let __seq_start = match &broker {
        Some(b) => b.lock().map(|g| g.watermark()).unwrap_or(0),
        None => 0,
    };
    let seq = std::sync::Arc::new(std::sync::Mutex::new(brintdb_txn::CommitSequencer::new(__seq_start)));
    let mut _txn_journal = brintdb_wal::WalManager::open(root.join("_txn_journal.log"), brintdb_wal::FsyncPolicy::Always)
        .expect("Failed to open transaction journal");

    let mut rx = changefeed.subscribe();
    let mut store = UserStorage::new_at(&root);
    store.changefeed = Some(changefeed.clone());
    store.broker = broker.clone();
    let users: Vec<User> = (0..6).map(user).collect();
    for u in &users {
        store.insert(u.clone());
    }
    assert_eq!(rx.try_recv().unwrap().model, "User");
    assert_eq!(store.read_at(5).unwrap(), users[5]);

    // A transaction's commit record, then its recovery at open.
    let pairs: Vec<(String, u64)> = vec![("User".to_string(), store.row_count as u64)];
    _txn_journal.write(&brintdb_wal::WalEntry::raw("_txn", serde_json::to_vec(&pairs).unwrap())).unwrap();
    _txn_journal.flush().unwrap();
    let __journal_committed: Vec<(String, u64)> = {
        let __entries = _txn_journal.replay(|_| -> std::io::Result<()> { Ok(()) }).unwrap_or_default();
        match __entries.last() {
            Some(__e) => match &__e.operation {
                brintdb_wal::WalOperation::Raw { payload } => serde_json::from_slice(payload).unwrap_or_default(),
                #[allow(unreachable_patterns)]
                _ => Vec::new(),
            },
            None => Vec::new(),
        }
    };
    assert_eq!(__journal_committed, pairs);

    // Rows that reached the log but not the columns come back at open.
    store.checkpoint();
    let lost = user(99);
    {
        let json = serde_json::to_vec(&lost).unwrap();
        let mut p = (store.row_count as u64).to_le_bytes().to_vec();
        p.push(0u8);
        p.extend_from_slice(&json);
        store.wal.write(&brintdb_wal::WalEntry::raw("User", p)).unwrap();
    }
    drop(store);
    let mut store = UserStorage::new_at(&root);
    assert_eq!(store.row_count, 7);
    assert_eq!(store.read_at(6).unwrap(), lost);

    // Replication frames carry the record bytes and kinds.
    let frames = broker.as_ref().unwrap().lock().unwrap().read_from(0, usize::MAX).unwrap();
    assert_eq!(frames.len(), 6);
    let ev = brintdb_changefeed::durable::PersistedEvent::from_wire(&frames[2].to_wire()).unwrap();
    assert_eq!((ev.model.as_str(), ev.kind, ev.offset), ("User", brintdb_changefeed::ChangeKind::Inserted, 3));
    assert_eq!(serde_json::from_slice::<User>(&ev.bytes).unwrap(), users[2]);
    let catch = broker.as_ref().unwrap().lock().unwrap().catch_up_from(4, usize::MAX).unwrap();
    assert_eq!((catch.replayed.len(), catch.boundary), (2, 6));

    // Sequencer: compaction is refused while any snapshot is live.
    let snap = seq.lock().unwrap().register_snapshot();
    assert_eq!(snap.as_u64(), 0, "no commit yet: the snapshot's LSN is the seed");
    assert!(seq.lock().unwrap().live_snapshot_count() > 0);
    let ws = brintdb_txn::WriteSet { keys: vec![b"u".to_vec().into_boxed_slice()], snapshot_lsn: snap };
    match seq.lock().unwrap().try_commit(&ws) {
        brintdb_txn::CommitOutcome::Committed(_l) => {}
        brintdb_txn::CommitOutcome::Conflict { key: _ } => panic!("first commit conflicted"),
    }
    seq.lock().unwrap().release_snapshot(snap);
    assert_eq!(seq.lock().unwrap().oldest_live_snapshot().as_u64(), 0);

    // Compaction: keep the newest two rows and the lost one.
    store.checkpoint();
    store.write_manifest(&root).unwrap();
    let __keep: Vec<usize> = vec![6, 4, 5];
    let __config = brintdb_compaction::CompactionConfig::default();
    let __compactor = brintdb_compaction::Compactor::new(&root, __config);
    assert!(__compactor.compact_model_keeping("user", &__keep).is_ok());
    drop(store);
    let store = UserStorage::new_at(&root);
    assert_eq!(store.row_count, 3);
    assert_eq!(store.read_at(0).unwrap(), users[4]);
    assert_eq!(store.read_at(2).unwrap(), lost);
    let m = brintdb_storage::Manifest::load_from(root.join("user/manifest.json")).unwrap();
    assert_eq!((m.compaction_epoch, m.row_count), (1, 3));
    let export = store.created_col.export(&[0, 1, 2]).unwrap();
    assert_eq!(export.len(), 24);

    // The change kind crosses to the coordinator as its byte.
    let kinds: Vec<u8> = [brintdb_changefeed::ChangeKind::Linked].iter().map(|k| k.to_byte()).collect();
    assert_eq!(kinds, [3]);
    let err = brintdb_coordinator::client::CoordinatorClient::connect(root.join("_coord.sock")).map(|_| ()).unwrap_err();
    let _display: String = format!("commit coordinator unavailable: {err}");
    let _ = matches!(
        Err::<(u64, u64), _>(brintdb_coordinator::client::ClientError::Busy),
        Err(brintdb_coordinator::client::ClientError::Conflict { conflict_key: _ })
    );
}
