//! The field-constraint validation of the storage generated for `store.brint`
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
