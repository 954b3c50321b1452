//! The generated storage of `store.brint`, written by the `emit_store` helper
//! into `$BRINTDB_GENERATED_DIR/database.rs` (with stand-ins for the items of
//! emitters not written yet), exercised through its public methods.

#[allow(dead_code, unused_imports, irrefutable_let_patterns, unused_mut, unused_variables)]
pub mod database {
    include!(concat!(env!("BRINTDB_GENERATED_DIR"), "/database.rs"));

    // Inside the module, so the file's private helpers can be called.
    #[cfg(test)]
    mod private_items {
        use super::*;

        #[test]
        fn f64_keys_order_every_value_and_fold_zeros_and_nans() {
            assert_eq!(__brintdb_f64_key(f64::NEG_INFINITY), 0x000F_FFFF_FFFF_FFFF);
            assert_eq!(__brintdb_f64_key(-1.0), 0x400F_FFFF_FFFF_FFFF);
            assert_eq!(__brintdb_f64_key(-0.0), 0x8000_0000_0000_0000);
            assert_eq!(__brintdb_f64_key(0.0), 0x8000_0000_0000_0000);
            assert_eq!(__brintdb_f64_key(1.0), 0xBFF0_0000_0000_0000);
            assert_eq!(__brintdb_f64_key(f64::INFINITY), 0xFFF0_0000_0000_0000);
            assert_eq!(__brintdb_f64_key(-f64::NAN), 0xFFF8_0000_0000_0000);
            assert_eq!(__brintdb_f64_key(f64::from_bits(1)), 0x8000_0000_0000_0001);
            assert_eq!(__brintdb_f64_key(-f64::from_bits(1)), 0x7FFF_FFFF_FFFF_FFFE);
        }

        #[test]
        fn identity_characters_and_inline_prefixes() {
            for c in ['a', 'Z', '7', '-', '~', '\'', ':', '@'] {
                assert!(__brintdb_identity_char_ok(c), "{c}");
            }
            for c in ['/', '?', '#', '[', ']', '%', ' ', '\t', '"', '\u{e9}'] {
                assert!(!__brintdb_identity_char_ok(c), "{c}");
            }
            assert_eq!(brintdb_storage::decode::inline_str(b"\x05hello", 0, 1, 5), "hello");
            let mut wide = vec![0x2C, 0x01];
            wide.resize(2 + 300, b'a');
            assert_eq!(brintdb_storage::decode::inline_str(&wide, 0, 2, 300).len(), 300);
        }

        #[test]
        fn enums_map_bytes_names_and_refuse_out_of_range_bytes() {
            assert_eq!(Status::Archived.__to_u8(), 1u8);
            assert_eq!(Status::Active.__as_str(), "Active");
            let text = std::panic::catch_unwind(|| Status::__from_u8(2)).err().and_then(|p| p.downcast_ref::<String>().cloned());
            assert_eq!(text.as_deref(), Some("invalid Status discriminant byte 2 (out of range)"));
        }

        #[test]
        fn integer_sequences_stop_at_their_maximum() {
            let dir = std::env::temp_dir().join(format!("brintdb-store-seq-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            let s = EventStorage::new_at(&dir);
            assert_eq!(s.__alloc_seq(), Ok(1));
            assert_eq!(s.__alloc_seq(), Ok(2));
            s.__autoseq_seq.store(u32::MAX as u64 - 1, std::sync::atomic::Ordering::SeqCst);
            assert_eq!(s.__alloc_seq(), Ok(u32::MAX));
            let exhausted = Err(ValidationError::SequenceExhausted { model: "Event", field: "seq" });
            assert_eq!(s.__alloc_seq(), exhausted);
            assert_eq!(s.__alloc_seq(), exhausted);
            let a = s.__alloc_id().unwrap();
            let b = s.__alloc_id().unwrap();
            assert!(b.as_micros() > a.as_micros());
            drop(s);
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn long_arrays_read_back_with_their_length_errors() {
            #[derive(serde::Serialize, serde::Deserialize, Debug, PartialEq)]
            struct Holder {
                #[serde(with = "__brintdb_big_bytes")]
                b: [u8; 40],
                #[serde(with = "__brintdb_big_array")]
                n: [u32; 40],
                #[serde(with = "__brintdb_big_bytes::option")]
                o: Option<[u8; 40]>,
            }
            let h = Holder { b: [3; 40], n: [4; 40], o: None };
            let json = serde_json::to_string(&h).unwrap();
            assert_eq!(serde_json::from_str::<Holder>(&json).unwrap(), h);
            let short = json.replacen("[3,3,", "[3,", 1);
            let err = serde_json::from_str::<Holder>(&short).unwrap_err().to_string();
            assert!(err.contains("invalid length 39, expected an array of 40 bytes"), "{err}");
            let long = json.replacen("[4,", "[4,4,4,4,4,4,", 1);
            let err = serde_json::from_str::<Holder>(&long).unwrap_err().to_string();
            assert!(err.contains("invalid length 41, expected an array of 40 elements"), "{err}");
        }
    }
}

#[cfg(test)]
mod tests {
    use super::database::*;
    use brintdb_types::{InlineStr, Timestamp};

    fn event(account: &str, rank: u32) -> Event {
        Event {
            id: Timestamp::from_micros(0),
            seq: 0,
            account: InlineStr::try_from(account).unwrap(),
            other: None,
            score: Some(1.5),
            rank,
            when: Timestamp::from_micros(1_700_000_000_123_456),
            amount: rust_decimal::Decimal::new(250, 2),
            price: None,
            blob: [7u8; 40],
            small: Some([1, 2, 3, 4, 5, 6, 7, 8]),
            nums: [9u32; 40],
            grid: None,
            at: Point { x: 1.0, y: -2.0, on: true, kind: Status::Archived },
            maybe_at: Some(Point { x: 3.0, y: 4.0, on: false, kind: Status::Active }),
            meta: Some(serde_json::json!({"k": 1})),
            code: "ABCD".to_string(),
            label: Some("hi".to_string()),
            wide: "h\u{e9}llo".to_string(),
            flag: Some(false),
        }
    }

    fn temp_root(name: &str) -> std::path::PathBuf {
        let dir = std::env::temp_dir().join(format!("brintdb-store-{}-{}", name, std::process::id()));
        let _ = std::fs::remove_dir_all(&dir);
        dir
    }

    fn panic_text(result: std::thread::Result<impl Sized>) -> String {
        match result {
            Ok(_) => String::new(),
            Err(p) => p
                .downcast_ref::<String>()
                .cloned()
                .or_else(|| p.downcast_ref::<&str>().map(|s| s.to_string()))
                .unwrap_or_default(),
        }
    }

    #[test]
    fn composite_values_round_trip_and_survive_a_reopen() {
        let dir = temp_root("round-trip");
        let mut e = event("acc-1", 5);
        e.id = Timestamp::from_micros(42);
        {
            let mut s = EventStorage::new_at(&dir);
            let id = s.insert(e.clone()).expect("insert");
            let got = s.get(id).expect("get");
            assert_eq!(got.at, e.at);
            assert_eq!(got.maybe_at, e.maybe_at);
            assert_eq!((got.blob, got.small, got.nums, got.grid), (e.blob, e.small, e.nums, e.grid));
            assert_eq!((&got.code, &got.label, &got.wide), (&e.code, &e.label, &e.wide));
            assert_eq!((got.flag, got.score, got.price, got.amount), (e.flag, e.score, e.price, e.amount));
            assert_eq!(got.meta, e.meta);
            assert_eq!(got.account.as_str(), "acc-1");
        }
        let s = EventStorage::new_at(&dir);
        assert_eq!(s.get(Timestamp::from_micros(42)).expect("after reopen").maybe_at, e.maybe_at);
        assert_eq!(s.row_count(), 1);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn unique_values_ranges_and_the_identity_of_an_update() {
        let dir = temp_root("writes");
        let mut s = EventStorage::new_at(&dir);
        let mut first = event("acc-1", 5);
        first.id = Timestamp::from_micros(10);
        let id = s.insert(first.clone()).unwrap();
        let mut dup = event("acc-2", 5);
        dup.id = Timestamp::from_micros(11);
        assert_eq!(s.insert(dup), Err(ValidationError::Unique { model: "Event", field: "rank" }));
        assert_eq!(s.row_count(), 1);

        // The record names another identity: it is filed under the id asked for.
        let mut changed = first.clone();
        changed.id = Timestamp::from_micros(999);
        changed.rank = 6;
        assert_eq!(s.update(id, changed), Ok(true));
        assert_eq!(s.get(id).unwrap().rank, 6);
        assert!(s.get(Timestamp::from_micros(999)).is_none());
        assert_eq!(s.find_by_rank_range(Some(5), Some(5), false, None).len(), 0);
        assert_eq!(s.find_by_rank_range(Some(6), Some(6), false, None).len(), 1);

        // An insert of the live identity supersedes it: the old rank no longer finds it.
        let mut again = first.clone();
        again.rank = 7;
        assert_eq!(s.insert(again).unwrap(), id);
        assert_eq!(s.find_by_rank_range(Some(6), Some(6), false, None).len(), 0);
        assert_eq!(s.find_by_rank_range(Some(7), Some(7), false, None).len(), 1);

        assert!(s.delete(id));
        assert!(!s.delete(id));
        assert!(s.get(id).is_none());
        drop(s);
        let s = EventStorage::new_at(&dir);
        assert!(s.get(id).is_none());
        assert_eq!(s.row_count(), 4);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn a_damaged_slot_is_reported_with_its_column_and_row() {
        let dir = temp_root("damage");
        let mut e = event("acc-1", 5);
        e.id = Timestamp::from_micros(42);
        let mut s = EventStorage::new_at(&dir);
        s.insert(e).unwrap();
        // Checkpointed, the row is in the files alone: an open writes the rows
        // its log still holds again from their records.
        s.checkpoint().unwrap();
        drop(s);
        // `at: Point` is column 13; its `kind` byte sits after two f64 and a bool.
        let path = dir.join("event/fixed/bytes_13.bin");
        let mut bytes = std::fs::read(&path).unwrap();
        bytes[17] = 9;
        std::fs::write(&path, &bytes).unwrap();
        let s = EventStorage::new_at(&dir);
        let text = panic_text(std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| s.read_at(0))));
        assert_eq!(text, "corrupt column event/fixed/bytes_13.bin: invalid enum Status at row 0");
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn rows_cut_after_their_tombstone_are_redone_from_the_log() {
        let dir = temp_root("recovery");
        let mut e = event("acc-1", 5);
        e.id = Timestamp::from_micros(42);
        EventStorage::new_at(&dir).insert(e.clone()).unwrap();
        // Power loss: the tombstone byte reached the disk, the rank column did not.
        let rank = dir.join("event/fixed/u32_5.bin");
        std::fs::OpenOptions::new().write(true).open(&rank).unwrap().set_len(0).unwrap();
        let s = EventStorage::new_at(&dir);
        assert_eq!(s.get(Timestamp::from_micros(42)).expect("redone").rank, 5);
        let _ = std::fs::remove_dir_all(&dir);
    }

    fn log_entry(row: u64, record: &serde_json::Value) -> brintdb_wal::WalEntry {
        let mut payload = row.to_le_bytes().to_vec();
        payload.push(0);
        payload.extend_from_slice(&serde_json::to_vec(record).unwrap());
        brintdb_wal::WalEntry::raw("Event", payload)
    }

    #[test]
    fn a_log_record_from_before_a_field_existed_reads_with_its_default() {
        let dir = temp_root("old-record");
        drop(EventStorage::new_at(&dir));
        let mut e = event("acc-1", 5);
        e.id = Timestamp::from_micros(42);
        let mut json = serde_json::to_value(&e).unwrap();
        json.as_object_mut().unwrap().remove("rank");
        let mut wal = brintdb_wal::WalManager::open(dir.join("event/wal.log"), brintdb_wal::FsyncPolicy::Always).unwrap();
        wal.write(&log_entry(0, &json)).unwrap();
        drop(wal);
        let s = EventStorage::new_at(&dir);
        let got = s.get(Timestamp::from_micros(42)).expect("redone from the log");
        assert_eq!(got.rank, 0);
        assert_eq!(got.maybe_at, e.maybe_at);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn a_damaged_log_frame_before_the_end_stops_the_open() {
        let dir = temp_root("damaged-log");
        drop(EventStorage::new_at(&dir));
        let mut e = event("acc-1", 5);
        e.id = Timestamp::from_micros(42);
        let json = serde_json::to_value(&e).unwrap();
        let path = dir.join("event/wal.log");
        let mut wal = brintdb_wal::WalManager::open(&path, brintdb_wal::FsyncPolicy::Always).unwrap();
        wal.write(&log_entry(0, &json)).unwrap();
        wal.write(&log_entry(1, &json)).unwrap();
        drop(wal);
        let mut bytes = std::fs::read(&path).unwrap();
        bytes[20] ^= 0xFF;
        std::fs::write(&path, &bytes).unwrap();
        let text = panic_text(std::panic::catch_unwind(|| EventStorage::new_at(&dir)));
        assert!(text.starts_with("Failed to replay WAL on recovery"), "{text}");
        assert!(text.contains("damaged"), "{text}");
        assert_eq!(std::fs::read(&path).unwrap(), bytes, "the log is left in place");
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn a_checkpointed_row_a_column_lost_is_refused_not_made_up() {
        let dir = temp_root("lost-row");
        let mut e = event("acc-1", 5);
        e.id = Timestamp::from_micros(42);
        {
            let mut s = EventStorage::new_at(&dir);
            s.insert(e.clone()).unwrap();
            let mut f = event("acc-1", 6);
            f.id = Timestamp::from_micros(43);
            s.insert(f).unwrap();
            s.checkpoint().unwrap();
        }
        // The second row's rank value is lost and the log no longer holds it:
        // the checkpoint made the row durable, so the open neither fills in a
        // default rank nor cuts the row, and changes nothing.
        let rank = dir.join("event/fixed/u32_5.bin");
        std::fs::OpenOptions::new().write(true).open(&rank).unwrap().set_len(4).unwrap();
        let text = panic_text(std::panic::catch_unwind(|| EventStorage::new_at(&dir)));
        assert!(text.contains("u32_5.bin: holds 1 rows") && text.contains("2 were committed"), "{text}");
        assert_eq!(std::fs::metadata(&rank).unwrap().len(), 4);
        assert_eq!(std::fs::metadata(dir.join("event/tombstones.bin")).unwrap().len(), 2);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn database_create_fills_sequences_checks_references_and_refuses_a_live_id() {
        let dir = temp_root("create");
        let mut db = Database::open_at(dir.clone());
        let account = Account {
            id: InlineStr::try_from("acc-1").unwrap(),
            name: "One".to_string(),
            status: Status::Active,
            maybe_status: Some(Status::Archived),
        };
        db.create_account(account.clone()).unwrap();
        assert_eq!(
            db.create_account(account),
            Err(ValidationError::Unique { model: "Account", field: "id" })
        );
        assert_eq!(
            db.create_event(event("nobody", 1)).unwrap_err(),
            ValidationError::DanglingReference { model: "Event", field: "account", target: "Account" }
        );
        let first = db.create_event(event("acc-1", 1)).unwrap();
        let second = db.create_event(event("acc-1", 2)).unwrap();
        assert!(second > first, "timestamp identities are allocated increasing");
        // The refused create above used up number 1: never contiguous.
        assert_eq!(db.event.get(first).unwrap().seq, 2);
        assert_eq!(db.event.get(second).unwrap().seq, 3);
        let mut explicit = event("acc-1", 3);
        explicit.seq = 500;
        let third = db.create_event(explicit).unwrap();
        assert_eq!(db.event.get(third).unwrap().seq, 500);
        let fourth = db.create_event(event("acc-1", 4)).unwrap();
        assert_eq!(db.event.get(fourth).unwrap().seq, 501);
        assert!(db.update_event(first, event("acc-1", 9)).unwrap());
        assert!(!db.update_event(Timestamp::from_micros(7), event("acc-1", 10)).unwrap());
        drop(db);
        // Reopening raises the counter from the stored rows.
        let mut db = Database::open_at(dir.clone());
        let fifth = db.create_event(event("acc-1", 11)).unwrap();
        assert_eq!(db.event.get(fifth).unwrap().seq, 502);
        let _ = std::fs::remove_dir_all(&dir);
    }

    #[test]
    fn a_bounded_string_longer_than_its_slot_is_refused_before_anything_is_written() {
        let dir = temp_root("capacity");
        let mut s = EventStorage::new_at(&dir);
        let mut e = event("acc-1", 5);
        e.id = Timestamp::from_micros(42);
        e.label = Some("eleven bytes".to_string());
        match s.insert(e.clone()) {
            Err(ValidationError::Constraint { field, rule, .. }) => assert_eq!((field, rule), ("label", "string_n")),
            other => panic!("{other:?}"),
        }
        e.label = None;
        e.code = "FIVE5".to_string();
        assert!(matches!(s.insert(e), Err(ValidationError::Constraint { field: "code", .. })));
        assert_eq!(s.row_count(), 0);
        drop(s);
        assert_eq!(EventStorage::new_at(&dir).row_count(), 0);
        let _ = std::fs::remove_dir_all(&dir);
    }
}
