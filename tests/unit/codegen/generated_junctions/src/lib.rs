//! The junction storage of the database generated for `store.brint` (written
//! by the `emit_store` helper into `$BRINTDB_GENERATED_DIR`): links, retractions,
//! traversal order, snapshots, readers, the reopen of torn rows and the
//! handle's many-to-many accessors. The
//! database generated for `tests/schemas/blog.brint` (`$BRINTDB_BLOG_DIR`) is
//! only compiled.

#[allow(dead_code, unused_imports, irrefutable_let_patterns, unused_mut, unused_variables)]
pub mod blog {
    include!(concat!(env!("BRINTDB_BLOG_DIR"), "/database.rs"));
}

#[allow(dead_code, unused_imports, irrefutable_let_patterns, unused_mut, unused_variables)]
pub mod database {
    include!(concat!(env!("BRINTDB_GENERATED_DIR"), "/database.rs"));

    #[cfg(test)]
    mod junctions {
        use super::*;

        fn root(name: &str) -> std::path::PathBuf {
            let dir = std::env::temp_dir().join(format!("brintdb-junction-{name}-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            dir
        }

        fn s(text: &str) -> InlineStr<8> {
            InlineStr::<8>::try_from(text).unwrap()
        }

        #[test]
        fn links_unlinks_and_keeps_first_link_order() {
            let dir = root("order");
            let mut j = BookShelfLink::new_at(&dir);
            assert!(j.pairs().is_empty());
            assert!(!j.unlink(1, s("a")));
            assert_eq!(j.row_count(), 0);
            j.link(1, s("x"));
            j.link(1, s("y"));
            j.link(1, s("x"));
            assert_eq!(j.row_count(), 3);
            assert!(j.unlink(1, s("x")));
            assert!(!j.unlink(1, s("x")));
            j.link(1, s("x"));
            assert_eq!(j.rights_of(1), vec![s("y"), s("x")]);
            assert_eq!(j.pairs(), vec![(1, s("x")), (1, s("y"))]);
            j.link(2, s("exactly8"));
            j.unlink_all_right(s("x"));
            assert!(j.lefts_of(s("x")).is_empty());
            assert_eq!(j.rights_of(1), vec![s("y")]);
            drop(j);
            let j = BookShelfLink::new_at(&dir);
            assert_eq!(j.pairs(), vec![(1, s("y")), (2, s("exactly8"))]);
            assert_eq!(j.lefts_of(s("exactly8")), vec![2]);
            assert!(!j.pairs().iter().any(|p| p.1 == s("x")));
            let m = brintdb_storage::Manifest::load_from(dir.join("book_shelf_link/manifest.json")).unwrap();
            assert_eq!((m.row_count, m.columns[1].value_size), (j.row_count(), 8));
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn snapshots_and_readers_see_the_rows_below_their_watermark() {
            let dir = root("snap");
            let mut j = BookShelfLink::new_at(&dir);
            let reader = j.reader();
            let empty = j.snapshot();
            j.link(7, s("ab"));
            let one = j.snapshot();
            j.unlink(7, s("ab"));
            j.link(8, s("cd"));
            let now = j.snapshot();
            assert!(j.pairs_at(&empty).is_empty());
            assert_eq!(j.pairs_at(&one), vec![(7, s("ab"))]);
            assert_eq!(reader.pairs_at(&one), vec![(7, s("ab"))]);
            assert_eq!(reader.pairs_at(&now), vec![(8, s("cd"))]);
            assert_eq!(j.pairs_at(&now), reader.pairs_at(&now));
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn a_link_torn_after_its_left_key_is_dropped_and_the_next_link_pairs_right() {
            let dir = root("torn");
            let mut j = BookShelfLink::new_at(&dir);
            j.link(1, s("a"));
            drop(j);
            // A second link cut short after its left key.
            let mut left = brintdb_storage::FixedColumn::new(dir.join("book_shelf_link/fixed/left.bin"), 4).unwrap();
            left.append_u32(9).unwrap();
            left.sync_to_drive().unwrap();
            drop(left);
            let mut j = BookShelfLink::new_at(&dir);
            assert_eq!(j.row_count(), 1);
            j.link(2, s("b"));
            drop(j);
            let j = BookShelfLink::new_at(&dir);
            assert_eq!(j.pairs(), vec![(1, s("a")), (2, s("b"))]);
            assert!(j.rights_of(9).is_empty());
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn a_row_missing_its_flag_is_cut_and_reported_unless_its_log_restores_it() {
            let dir = root("flag");
            let mut j = BookShelfLink::new_at(&dir);
            j.link(1, s("a"));
            drop(j);
            // Keys written without their flag or their log record: not a link.
            let mut left = brintdb_storage::FixedColumn::new(dir.join("book_shelf_link/fixed/left.bin"), 4).unwrap();
            left.append_u32(3).unwrap();
            let mut right = brintdb_storage::FixedColumn::new(dir.join("book_shelf_link/fixed/right.bin"), 8).unwrap();
            right.append_bytes(b"c\0\0\0\0\0\0\0").unwrap();
            drop((left, right));
            let mut j = BookShelfLink::new_at(&dir);
            assert_eq!(j.pairs(), vec![(1, s("a"))]);
            let cut: Vec<_> = j.recovery_cuts.iter().map(|c| (c.file.file_name().unwrap().to_owned(), c.rows_before, c.rows_after)).collect();
            assert_eq!(cut, [("left.bin".into(), 2, 1), ("right.bin".into(), 2, 1)]);
            // A link whose files lost their rows comes back from its log record.
            j.link(5, s("e"));
            drop(j);
            for file in ["fixed/left.bin", "fixed/right.bin", "tombstones.bin"] {
                let path = dir.join("book_shelf_link").join(file);
                let len = std::fs::metadata(&path).unwrap().len();
                std::fs::OpenOptions::new().write(true).open(&path).unwrap().set_len(len / 2).unwrap();
            }
            let j = BookShelfLink::new_at(&dir);
            assert_eq!(j.pairs(), vec![(1, s("a")), (5, s("e"))]);
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn the_handle_links_traverses_and_drops_the_links_of_a_deleted_record() {
            let dir = root("handle");
            let mut db = Database::open_at(dir.clone());
            for id in [1, 2] {
                db.create_book(Book { id, title: "t".into(), shelves: () }).unwrap();
            }
            for id in ["x", "y"] {
                db.create_shelf(Shelf { id: s(id), books: (), labels: () }).unwrap();
            }
            db.link_book_shelf(1, s("x"));
            db.link_book_shelf(1, s("y"));
            db.link_book_shelf(2, s("x"));
            let before = db.snapshot();
            assert!(db.unlink_book_shelf(1, s("y")));
            assert!(!db.unlink_book_shelf(1, s("y")));
            let ids = |v: Vec<Shelf>| v.into_iter().map(|r| r.id).collect::<Vec<_>>();
            assert_eq!(ids(db.book_shelves(1)), vec![s("x")]);
            assert_eq!(ids(db.book_shelves_at(&before, 1)), vec![s("x"), s("y")]);
            assert_eq!(db.delete_book(1), Ok(true));
            db.create_label(Label { id: 5, shelf: Some(s("x")) }).unwrap();
            assert_eq!(db.shelf_labels(s("x")).into_iter().map(|r| r.id).collect::<Vec<_>>(), vec![5]);
            assert_eq!(db.label_shelf(&db.label.get(5).unwrap()).map(|r| r.id), Some(s("x")));
            assert_eq!(db.shelf_books(s("x")).into_iter().map(|r| r.id).collect::<Vec<_>>(), vec![2]);
            drop(db);
            let db = Database::open_at(dir.clone());
            assert!(db.book_shelves(1).is_empty());
            assert_eq!(db.shelf_books(s("x")).len(), 1);
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn broker_records_carry_both_keys() {
            let dir = root("broker");
            let mut j = BookShelfLink::new_at(&dir);
            let broker = brintdb_changefeed::durable::DurableBroker::open(dir.join("broker/log.bin"), brintdb_changefeed::durable::FsyncPolicy::Never, 16).unwrap();
            let broker = std::sync::Arc::new(std::sync::Mutex::new(broker));
            j.attach_broker(Some(broker.clone()));
            j.link(7, s("ab"));
            assert!(j.unlink(7, s("ab")));
            let events = broker.lock().unwrap().read_from(0, 16).unwrap();
            let bytes: Vec<Vec<u8>> = events.iter().map(|e| e.bytes.clone()).collect();
            let expected = vec![7, 0, 0, 0, b'a', b'b', 0, 0, 0, 0, 0, 0];
            assert_eq!(bytes, vec![expected.clone(), expected]);
            assert_eq!(events[0].model, "book_shelf_link");
            assert_eq!(events[1].kind, brintdb_changefeed::ChangeKind::Deleted);
            let _ = std::fs::remove_dir_all(&dir);
        }
    }
}
