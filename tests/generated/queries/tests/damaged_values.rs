//! Values the open itself reads (identities, indexed fields, references,
//! link keys) damaged in place on a copy of a data directory: `try_open_at`
//! refuses each with `OpenError::Damaged`, in the text a read that met the
//! value would stop with, "corrupt column {file}: invalid {what} at row
//! {row}", and `open_at` panics with that text.
use std::panic::{AssertUnwindSafe, catch_unwind};

use brintdb_types::Timestamp;
use generated::*;
use generated_queries::members::{code, token};
use generated_queries::*;
use generated_support::copy_dir;

/// Three of each record, every field set, and a link between members.
fn fill(db: &mut Database) {
    let shop = shop(db, "S1");
    for (n, id) in ["ann", "bob", "cy"].into_iter().enumerate() {
        db.create_member(Member { id: code(id), handle: format!("h-{id}"), peers: (), posts: () }).unwrap();
        db.create_post(Post {
            id: Timestamp::from_micros(1_700_000_000_000_000 + n as i64),
            author: code(id),
            reply_to: None,
            score: n as i64,
            replies: (),
        })
        .unwrap();
        db.create_profile(Profile {
            id: code(id),
            theme: "dark".into(),
            badge: [n as u8; 4],
            token: token(n as u8 + 1),
            seen_at: Timestamp::from_micros(1_700_000_000_000_000),
            level: n as u32,
            mood: Some(Tier::Gold),
            away_since: None,
        })
        .unwrap();
        db.create_item(item(shop, &format!("sku-{n}"), n as i32, n as u64)).unwrap();
    }
    db.link_member_member(code("ann"), code("bob"));
    db.link_member_member(code("bob"), code("cy"));
}

#[test]
fn a_damaged_value_the_open_reads_is_refused_naming_its_file_row_and_fault() {
    let dir = DataDir::new("damaged-values");
    let original = dir.path().join("original");
    let mut db = Database::open_at(original.clone());
    fill(&mut db);
    // Checkpointed, the rows are in the files alone: an open writes the rows
    // the logs still hold again from their records.
    db.checkpoint().unwrap();
    drop(db);
    // (file, slot width or none for a variable column, offset in the value,
    // byte written at row 1, what the value then is not)
    let cases: &[(&str, Option<usize>, usize, u8, &str)] = &[
        // Bounded strings: after a one-byte length, the first text byte.
        ("member/fixed/inline_string_0.bin", Some(13), 1, 0xFF, "string text"),
        ("member/fixed/inline_string_1.bin", Some(21), 1, 0xFF, "string text"),
        ("post/fixed/inline_string_1.bin", Some(13), 1, 0xFF, "string text"),
        ("profile/fixed/inline_string_0.bin", Some(13), 1, 0xFF, "string text"),
        ("profile/fixed/inline_string_1.bin", Some(17), 1, 0xFF, "string text"),
        // Indexed text.
        ("item/variable/string_data_2.bin", None, 0, 0xFF, "string text"),
        ("item/variable/string_data_2.bin", None, 2, 0xC3, "string text"),
        // An indexed enum byte, and the presence bytes of indexed optional
        // values.
        ("item/fixed/enum_3.bin", Some(1), 0, 7, "enum Tier"),
        ("item/fixed/bool_11.bin", Some(1), 0, 2, "bool"),
        ("profile/fixed/enum_6.bin", Some(2), 0, 5, "presence byte"),
        ("profile/fixed/enum_6.bin", Some(2), 1, 9, "enum Tier"),
        ("item/fixed/u32_10.bin", Some(8), 0, 2, "presence byte"),
        // A link key of the members' self-link: 12 bytes of text.
        ("member_member_link/fixed/left.bin", Some(12), 0, 0xFF, "string text"),
        ("member_member_link/fixed/right.bin", Some(12), 3, 0xC3, "string text"),
    ];
    for &(file, width, offset, byte, what) in cases {
        let case = dir.path().join("case");
        let _ = std::fs::remove_dir_all(&case);
        copy_dir(&original, &case);
        let path = case.join(file);
        let mut bytes = std::fs::read(&path).unwrap();
        let start = match width {
            Some(width) => width,
            None => {
                let offsets = std::fs::read(case.join(file.replace("_data_", "_offsets_"))).unwrap();
                u64::from_le_bytes(offsets[16..24].try_into().unwrap()) as usize
            }
        };
        bytes[start + offset] = byte;
        std::fs::write(&path, bytes).unwrap();

        let message = match catch_unwind(AssertUnwindSafe(|| Database::try_open_at(case.clone()))) {
            Err(_) => panic!("{file}: try_open_at panicked"),
            Ok(Ok(_)) => panic!("{file}: opened"),
            Ok(Err(OpenError::Damaged(message))) => message,
            Ok(Err(e)) => panic!("{file}: refused as another error: {e}"),
        };
        assert_eq!(message, format!("corrupt column {file}: invalid {what} at row 1"));
        let panicked = catch_unwind(AssertUnwindSafe(|| drop(Database::open_at(case.clone())))).unwrap_err();
        let text = panicked.downcast_ref::<String>().cloned().unwrap_or_default();
        assert_eq!(text, message, "{file}: open_at panics with the refusal's text");
    }
}
