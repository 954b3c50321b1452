//! The field-constraint validation and the compaction of the storage generated for `store.brint`
//! (written by the `emit_store` helper into `$BRINTDB_GENERATED_DIR`), and the
//! agreement of the generator's pattern check with the regex package.

#[allow(dead_code, unused_imports, irrefutable_let_patterns, unused_mut, unused_variables)]
pub mod database {
    include!(concat!(env!("BRINTDB_GENERATED_DIR"), "/database.rs"));

    #[cfg(test)]
    mod validation {
        use super::*;

        fn member() -> Member {
            Member {
                id: InlineStr::try_from("m-1").unwrap(),
                handle: "abc".to_string(),
                nick: None,
                motto: "héllo".to_string(),
                email: "a@b.io".to_string(),
                site: None,
                bio: "abc".to_string(),
                tag: "t".to_string(),
                age: 30,
                ratio: 0.5,
                price: rust_decimal::Decimal::new(500, 2),
                delta: None,
            }
        }

        fn rule(m: &Member) -> Option<(&'static str, &'static str, String)> {
            match validate_member(m) {
                Ok(()) => None,
                Err(ValidationError::Constraint { field, rule, message, .. }) => Some((field, rule, message)),
                Err(other) => panic!("unexpected error {other:?}"),
            }
        }

        #[test]
        fn a_valid_record_passes() {
            assert_eq!(rule(&member()), None);
            let mut m = member();
            m.nick = Some("abcdef".to_string());
            m.site = Some("https://".to_string());
            m.delta = Some(-40);
            m.ratio = 1.4;
            m.price = rust_decimal::Decimal::new(999, 2);
            assert_eq!(rule(&m), None);
        }

        #[test]
        fn each_violation_names_its_field_and_rule() {
            type Change = fn(&mut Member);
            let cases: &[(Change, &str, &str, &str)] = &[
                (|m| m.id = InlineStr::try_from("").unwrap(), "id", "identity_empty",
                 "a key cannot be the empty string — its URL would address the collection, not a row"),
                (|m| m.id = InlineStr::try_from("a/b").unwrap(), "id", "identity_alphabet", ""),
                (|m| m.handle = "abcdefghi".to_string(), "handle", "string_n", "must be at most 8 characters"),
                (|m| m.handle = "abé".to_string(), "handle", "ascii", ""),
                (|m| m.handle = "ab1".to_string(), "handle", "pattern", "must match pattern ^[a-z]+$"),
                (|m| m.handle = "a".to_string(), "handle", "pattern", "must match pattern [a-z]{2}"),
                (|m| m.nick = Some("abcde".to_string()), "nick", "string_n", "must be exactly 6 characters"),
                (|m| m.motto = "ééééééééééé".to_string(), "motto", "string_n", "must be at most 10 characters"),
                (|m| m.email = "a@b.".to_string(), "email", "email", "must be a valid email address"),
                (|m| m.email = "a b@c.io".to_string(), "email", "email", "must be a valid email address"),
                (|m| m.site = Some("HTTP://x".to_string()), "site", "url", "must be an http(s) URL"),
                (|m| m.bio = "abcdef".to_string(), "bio", "length", "length must be between 2 and 5"),
                (|m| m.tag = String::new(), "tag", "length", "length must be >= 1"),
                (|m| m.age = 17, "age", "min", "must be >= 18"),
                (|m| m.age = 130, "age", "max", "must be <= 129"),
                (|m| m.ratio = -0.1, "ratio", "min", "must be >= 0"),
                (|m| m.ratio = 1.5, "ratio", "max", "must be < 1.5"),
                (|m| m.ratio = f64::NAN, "ratio", "min", "must be >= 0"),
                (|m| m.price = rust_decimal::Decimal::new(1, 3), "price", "min", "must be >= 0.01"),
                (|m| m.price = rust_decimal::Decimal::new(99901, 4), "price", "max", "must be <= 9.99"),
                (|m| m.delta = Some(-41), "delta", "min", "must be >= -40"),
            ];
            for (change, field, rule_name, message) in cases {
                let mut m = member();
                change(&mut m);
                let (f, r, text) = rule(&m).unwrap_or_else(|| panic!("{field}/{rule_name} passed"));
                assert_eq!((f, r), (*field, *rule_name), "{text}");
                if !message.is_empty() {
                    assert_eq!(text, *message);
                }
            }
        }

        #[test]
        fn character_scans_report_the_character_and_its_byte() {
            let mut m = member();
            m.handle = "abé".to_string();
            assert!(rule(&m).unwrap().2.ends_with("— found 'é' at byte 2"));
            m = member();
            m.id = InlineStr::try_from("a/b").unwrap();
            assert!(rule(&m).unwrap().2.ends_with("— found '/' at byte 1"));
        }

        #[test]
        fn a_refused_insert_writes_nothing() {
            let dir = std::env::temp_dir().join(format!("brintdb-validators-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            {
                let mut s = MemberStorage::new_at(&dir);
                let mut m = member();
                m.age = 3;
                assert!(matches!(s.insert(m), Err(ValidationError::Constraint { rule: "min", .. })));
                assert_eq!(s.row_count(), 0);
                s.insert(member()).unwrap();
            }
            let s = MemberStorage::new_at(&dir);
            assert_eq!(s.row_count(), 1);
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn a_pattern_the_regex_package_refuses_stops_the_open_naming_the_field() {
            let dir = std::env::temp_dir().join(format!("brintdb-validators-odd-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            let d = dir.clone();
            let panic = std::panic::catch_unwind(move || {
                OddStorage::new_at(&d);
            })
            .expect_err("open must stop");
            let text = panic
                .downcast_ref::<String>()
                .cloned()
                .or_else(|| panic.downcast_ref::<&str>().map(|s| s.to_string()))
                .unwrap_or_default();
            assert!(text.starts_with("the @pattern of Odd.code does not compile"), "{text}");
            let _ = std::fs::remove_dir_all(&dir);
        }
    }

    #[cfg(test)]
    mod compaction {
        use super::*;

        fn ticket(id: u64, title: &str, n: u32) -> Ticket {
            Ticket { id, title: title.to_string(), n, score: 1, note: Some("x".to_string()) }
        }

        #[test]
        fn compaction_keeps_every_live_row_renumbers_and_survives_a_reopen() {
            let dir = std::env::temp_dir().join(format!("brintdb-compact-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            {
                let mut s = TicketStorage::new_at(&dir);
                for i in 1..=4 {
                    s.insert(ticket(i, &format!("t{i}"), i as u32)).unwrap();
                }
                assert!(s.update(1, ticket(1, "t1 again", 10)).unwrap());
                assert!(s.delete(2));
                assert_eq!(s.row_count(), 6);
                s.__autoseq_id.store(9, std::sync::atomic::Ordering::SeqCst);
                s.compact();
                assert_eq!(s.row_count(), 3);
                assert_eq!(s.get(1).unwrap().title, "t1 again");
                assert!(s.get(2).is_none());
                assert_eq!(s.get(4).unwrap().n, 4);
                // The unique index carried over: a taken value is still refused.
                assert!(matches!(s.insert(ticket(7, "dup", 3)), Err(ValidationError::Unique { .. })));
                s.insert(ticket(5, "t5", 5)).unwrap();
                s.compact();
            }
            let manifest = brintdb_storage::Manifest::load_from(dir.join("ticket/manifest.json")).unwrap();
            assert_eq!(manifest.compaction_epoch, 2);
            assert_eq!(manifest.row_count, 4);
            assert_eq!(manifest.auto_sequences.get("id"), Some(&9));
            let names: Vec<_> = manifest.columns.iter().map(|c| (c.name.as_str(), c.relative_path.as_str())).collect();
            assert_eq!(
                names,
                [
                    ("id", "fixed/u64_0.bin"),
                    ("title", "variable/string_data_1.bin"),
                    ("n", "fixed/u32_2.bin"),
                    ("score", "fixed/u32_3.bin"),
                    ("note", "variable/string_data_4.bin"),
                ]
            );
            let s = TicketStorage::new_at(&dir);
            assert_eq!(s.row_count(), 4);
            let mut titles: Vec<_> = s.all().into_iter().map(|t| t.title).collect();
            titles.sort();
            assert_eq!(titles, ["t1 again", "t3", "t4", "t5"]);
            // The floor survives though no row holds 9.
            assert!(s.__autoseq_id.load(std::sync::atomic::Ordering::SeqCst) >= 9);
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn a_failed_compaction_keeps_the_store_and_backs_off() {
            let dir = std::env::temp_dir().join(format!("brintdb-compact-fail-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            let mut s = TicketStorage::new_at(&dir);
            s.insert(ticket(1, "a", 1)).unwrap();
            assert!(s.update(1, ticket(1, "b", 1)).unwrap());
            // The floor cannot be persisted (a directory stands where the
            // manifest goes): the compaction refuses, rewriting nothing.
            let path = dir.join("ticket/manifest.json");
            let dead = s.__upkeep.dead_since_compaction;
            s.__upkeep.compaction_due = true;
            std::fs::remove_file(&path).unwrap();
            std::fs::create_dir(&path).unwrap();
            std::fs::write(path.join("keep"), b"x").unwrap();
            s.compact();
            assert_eq!(s.row_count(), 2);
            assert_eq!(s.get(1).unwrap().title, "b");
            assert_eq!(s.__upkeep.dead_since_compaction, dead);
            assert!(s.__upkeep.compaction_due);
            assert!(s.__upkeep.compaction_retry_at > dead);
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn columns_added_to_a_store_with_rows_are_backfilled_with_their_defaults() {
            let dir = std::env::temp_dir().join(format!("brintdb-backfill-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            {
                let mut s = TicketStorage::new_at(&dir);
                for i in 1..=3 {
                    s.insert(ticket(i, "t", i as u32)).unwrap();
                }
                s.checkpoint().unwrap();
            }
            // As if `score` and `note` were added to the schema after these rows.
            let path = dir.join("ticket/manifest.json");
            let mut m = brintdb_storage::Manifest::load_from(&path).unwrap();
            m.columns.retain(|c| c.name != "score" && c.name != "note");
            m.save_to(&path).unwrap();
            std::fs::remove_file(dir.join("ticket/fixed/u32_3.bin")).unwrap();
            std::fs::remove_file(dir.join("ticket/variable/string_data_4.bin")).unwrap();
            std::fs::remove_file(dir.join("ticket/variable/string_offsets_4.bin")).unwrap();
            let s = TicketStorage::new_at(&dir);
            assert_eq!(s.row_count(), 3);
            for i in 1..=3 {
                let t = s.get(i).unwrap();
                assert_eq!((t.score, t.note, t.n), (7, None, i as u32));
            }
            let m = brintdb_storage::Manifest::load_from(&path).unwrap();
            assert_eq!(m.columns.len(), 5);
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn a_compactor_error_changes_nothing_and_backs_off() {
            let dir = std::env::temp_dir().join(format!("brintdb-compactor-error-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            let mut s = TicketStorage::new_at(&dir);
            s.insert(ticket(1, "a", 1)).unwrap();
            assert!(s.update(1, ticket(1, "b", 2)).unwrap());
            // The rows reach the column files at the checkpoint; a column
            // shorter than the row count then makes the compactor refuse.
            s.checkpoint().unwrap();
            std::fs::OpenOptions::new().write(true).open(dir.join("ticket/fixed/u32_2.bin")).unwrap().set_len(4).unwrap();
            let dead = s.__upkeep.dead_since_compaction;
            s.__upkeep.compaction_due = true;
            s.compact();
            assert_eq!((s.__upkeep.dead_since_compaction, s.__upkeep.compaction_due), (dead, true));
            assert_eq!(s.__upkeep.compaction_retry_at, dead + COMPACTION_DEAD_THRESHOLD);
            // maintain waits for another threshold's worth of dead versions.
            s.maintain();
            assert!(s.__upkeep.compaction_due);
            assert_eq!(s.row_count(), 2);
            let _ = std::fs::remove_dir_all(&dir);
        }
    }
}

#[test]
fn the_generator_and_the_regex_package_agree_on_the_pattern_corpus() {
    for line in include_str!("../pattern_corpus.txt").lines() {
        if line.starts_with('#') || line.is_empty() {
            continue;
        }
        let (mark, pattern) = line.split_once(' ').unwrap();
        let compiles = regex::Regex::new(pattern).is_ok();
        assert_eq!(compiles, mark == "ok", "{mark} {pattern}");
    }
}
