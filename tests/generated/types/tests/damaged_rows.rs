// A value damaged in place at one row of a copy of a data directory, in a
// column the open does not read: every read of many records that meets it
// stops with the column's file and that physical row, whatever order the
// read returns its records in. From 8 records on a read gathers each column
// once for all of them and decodes them by their place in the gather, which
// is not their row.
mod common;

use std::path::Path;

use brintdb_storage::damage;
use brintdb_types::Uuid;
use common::*;
use generated::*;
use generated_support::{ScratchDir, copy_dir};

/// The place of account `n` (and of post `n`) in the order of its range
/// key: a permutation of 0..12 with no row in its own place, ascending or
/// descending.
fn place(n: u8) -> i64 {
    i64::from((5 * n + 3) % 12)
}

/// Twelve accounts of one tier and age, the first one then updated (so
/// its live row is the last, 12), and a post of each by the first;
/// checkpointed, so that the values are in the column files alone.
fn fill(dir: &Path) -> Uuid {
    let mut db = Database::open_at(dir.to_path_buf());
    let ids: Vec<Uuid> = (0..12u8)
        .map(|n| {
            let mut a = account(n);
            a.touched = ts(1_700_000_000 * SECOND + place(n) * SECOND);
            db.create_account(a).unwrap()
        })
        .collect();
    let first = db.account.get(ids[0]).unwrap();
    assert_eq!(db.update_account(ids[0], first), Ok(true));
    for n in 0..12u8 {
        let mut p = post(ids[0], None, &format!("post {n}"));
        p.rank = place(n) as i32;
        p.price = dec(&format!("{}.5", place(n)));
        db.create_post(p).unwrap();
    }
    db.checkpoint().unwrap();
    ids[0]
}

/// Where the value of `row` starts in `file`: `row` slots of `width` bytes
/// in, or where its entry in the offsets file says, for a variable column.
fn value_start(dir: &Path, file: &str, row: usize, width: Option<usize>) -> usize {
    if let Some(width) = width {
        let len = std::fs::metadata(dir.join(file)).unwrap().len() as usize;
        assert_eq!(len % width, 0, "{file}: slots of {width} bytes");
        return row * width;
    }
    let offsets = std::fs::read(dir.join(file.replace("_data_", "_offsets_"))).unwrap();
    u64::from_le_bytes(offsets[row * 16..row * 16 + 8].try_into().unwrap()) as usize
}

/// A read of many records, returning how many it gave.
type Read = Box<dyn Fn(&Database, Uuid) -> usize>;

/// Every read of many accounts, and whether it decodes whole records (a
/// scan decodes the fields a filter or an order may read, json left out).
fn account_reads() -> Vec<(&'static str, bool, Read)> {
    let ordered = |descending| -> Read {
        Box::new(move |db, _| db.account.find_by_touched_range(None, None, descending, None).len())
    };
    vec![
        ("all", true, Box::new(|db, _| db.account.all().len())),
        ("find_by_tier", true, Box::new(|db, _| db.account.find_by_tier(Tier::Pro).len())),
        ("find_by_tier_and_age", true, Box::new(|db, _| db.account.find_by_tier_and_age(Tier::Pro, 36).len())),
        ("find_by_touched_range", true, ordered(false)),
        ("find_by_touched_range descending", true, ordered(true)),
        ("all_at", true, Box::new(|db, _| db.account.all_at(&db.snapshot().account).len())),
        ("find_by_tier_at", true, Box::new(|db, _| db.account.find_by_tier_at(&db.snapshot().account, Tier::Pro).len())),
        ("a reader's all_at", true, Box::new(|db, _| db.reader().account.all_at(&db.snapshot().account).len())),
        ("scan", false, Box::new(|db, _| db.account.__with_scan(None, |_| true, |views| views.len()))),
        ("page", true, Box::new(|db, _| {
            db.account.__with_page(None, &AccountScanColumns::ALL, |_| true, |a, b| a.touched.cmp(&b.touched), false, 0, 20,
                |_, page| page.len())
        })),
        ("fast page", true, Box::new(|db, _| db.account.__with_fast_page(0, 20, |_, page| page.len()))),
    ]
}

/// Every read of many posts: through the author's relation list too.
fn post_reads() -> Vec<(&'static str, bool, Read)> {
    let ranked = |descending| -> Read { Box::new(move |db, _| db.post.find_by_rank_range(None, None, descending, None).len()) };
    vec![
        ("all", true, Box::new(|db, _| db.post.all().len())),
        ("the author's posts", true, Box::new(|db, author| db.account_posts_by_author(author).len())),
        ("find_by_author_at", true, Box::new(|db, author| db.post.find_by_author_at(&db.snapshot().post, author).len())),
        ("find_by_rank_range", true, ranked(false)),
        ("find_by_rank_range descending", true, ranked(true)),
        ("find_by_price_range", true, Box::new(|db, _| db.post.find_by_price_range(None, None, false, None).len())),
    ]
}

#[test]
fn damage_met_by_a_read_of_many_records_names_its_physical_row() {
    let scratch = ScratchDir::new("damaged-rows");
    let original = scratch.path().join("original");
    let author = fill(&original);
    // (file, slot width or none for a variable column, offset in the value,
    // byte written there, what the value then is not, whether only reads of
    // whole records meet it); the live rows of accounts are 1..=12, of posts
    // 0..12.
    type Column = (&'static str, Option<usize>, usize, u8, &'static str, bool);
    let accounts: [Column; 5] = [
        ("account/fixed/bool_29.bin", Some(1), 0, 65, "bool", false),
        ("account/fixed/enum_11.bin", Some(2), 1, 9, "enum Shade", false),
        ("account/fixed/inline_string_4.bin", Some(49), 1, 0xFF, "string text", false),
        ("account/variable/string_data_6.bin", None, 0, 0xFF, "string text", false),
        ("account/variable/string_data_27.bin", None, 0, b'x', "json", true),
    ];
    let posts: [Column; 1] = [("post/variable/string_data_3.bin", None, 0, 0xFF, "string text", false)];
    let cases = accounts.iter().map(|c| (c, [3, 7, 12], account_reads())).chain(posts.iter().map(|c| (c, [3, 7, 11], post_reads())));
    for (&(file, width, offset, byte, what, whole), rows, reads) in cases {
        for row in rows {
            let case = scratch.path().join("case");
            let _ = std::fs::remove_dir_all(&case);
            copy_dir(&original, &case);
            let path = case.join(file);
            let mut bytes = std::fs::read(&path).unwrap();
            bytes[value_start(&case, file, row, width) + offset] = byte;
            std::fs::write(&path, bytes).unwrap();

            let db = Database::try_open_at(case.clone()).unwrap_or_else(|e| panic!("{file}, row {row}: {e}"));
            let want = format!("corrupt column {file}: invalid {what} at row {row}");
            for (read, decodes, run) in &reads {
                if whole && !decodes {
                    assert_eq!(run(&db, author), 12, "{file}, row {row}: {read} reads no damaged column");
                    continue;
                }
                let caught = damage::catch(|| run(&db, author)).expect_err(read);
                let got = damage::damage_of(&*caught).map(|d| d.message().to_string());
                assert_eq!(got.as_deref(), Some(want.as_str()), "{file}, row {row}: {read}");
            }
        }
    }
}
