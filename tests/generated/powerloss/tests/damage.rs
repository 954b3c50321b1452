// Every file of a blog data directory damaged five ways (a flipped byte, the
// file cut to half, its second half zero-filled, the file deleted, garbage
// appended), each on a copy, then opened with `try_open_at` and read in full.
// No open panics; a refusal names the damaged file; every other outcome is
// the one this table expects, including the damages that today's formats
// cannot show (a changed byte inside a fixed-width value, a flag flipped
// between 0 and 1).
use std::collections::BTreeMap;
use std::panic::{AssertUnwindSafe, catch_unwind};
use std::path::{Path, PathBuf};

use generated::*;
use generated_powerloss::{Op, State, copy_dir, files, perform};
use generated_support::ScratchDir;

#[derive(Clone, Copy, Debug, PartialEq, Eq, PartialOrd, Ord)]
enum Outcome {
    /// Opens and reads back every record and link as written.
    Recovered,
    /// `OpenError::Damaged` naming the file.
    Refused,
    /// Opens, and a read of the damaged rows stops with an error naming them.
    ReadError,
    /// Opens and reads back other data without a word: undetectable today.
    Undetected,
}
use Outcome::*;

const DAMAGES: [&str; 5] = ["flip", "truncate", "zero-fill", "delete", "garbage"];

fn damage(path: &Path, how: &str) {
    let mut bytes = std::fs::read(path).unwrap();
    let half = bytes.len() / 2;
    match how {
        // The high bit: text stops being UTF-8, a flag stops being 0 or 1.
        "flip" if !bytes.is_empty() => bytes[half] ^= 0x80,
        "truncate" => bytes.truncate(half),
        "zero-fill" => bytes[half..].fill(0),
        "delete" => return std::fs::remove_file(path).unwrap(),
        "garbage" => bytes.extend_from_slice(&[0xA5; 37]),
        _ => {}
    }
    std::fs::write(path, bytes).unwrap();
}

/// What this build may make of each damage of each file kind (several
/// outcomes where it depends on whether the damage hits a live row).
fn expected(file: &str, how: &str) -> &'static [Outcome] {
    let kind = file.rsplit_once('/').map_or(file, |(_, name)| name);
    match (kind, how) {
        // Missing or cut short, a file loses committed rows: refused. A log
        // holds only what the files may lack; without it the files stand.
        ("wal.log" | "_txn_journal.log", "delete") => &[Recovered],
        (_, "delete" | "truncate") if kind.ends_with(".bin") => &[Refused],
        // Its frames are checksummed: damage before the end is refused, a
        // torn tail cut.
        ("wal.log" | "_txn_journal.log", "flip" | "zero-fill") => &[Refused, Recovered],
        ("wal.log", "truncate") | ("wal.log" | "_txn_journal.log", "garbage") => &[Recovered, Refused],
        // A journal cut before a commit record reads as a crash before the
        // commit: that transaction is rolled back (undetectable today).
        ("_txn_journal.log", "truncate") => &[Undetected, Recovered],
        // A missing manifest is written again; a damaged one is refused.
        ("manifest.json", "delete") => &[Recovered],
        ("manifest.json", _) => &[Refused],
        // Bytes that are no flag are refused, rows past the others cut.
        ("tombstones.bin", "flip" | "garbage") => &[Refused],
        (_, "garbage") => &[Recovered],
        (k, _) if k.starts_with("string_offsets_") => &[Refused],
        // Text that is no longer UTF-8, or a bool byte that is neither 0 nor
        // 1, stops its read, or the open where an index reads it.
        (k, "flip") if k.starts_with("string_data_") => &[ReadError, Refused, Recovered],
        (k, "flip") if k.starts_with("bool_") => &[ReadError, Recovered],
        // Undetectable with today's formats: other valid values in place
        // (zeroed text, a zeroed flag, a fixed-width value changed).
        _ => &[Undetected, Recovered],
    }
}

/// The writes `ops` numbers, drawn with `seed` from what `state` allows,
/// each performed on `db` and applied to `state`; the one numbered
/// `checkpoint` is a checkpoint.
fn random_writes(db: &mut Database, state: &mut State, seed: u64, ops: std::ops::Range<usize>, checkpoint: Option<usize>) {
    let mut rng = fastrand::Rng::with_seed(seed);
    for n in ops {
        let op = if checkpoint == Some(n) { Op::Checkpoint } else { state.choose(&mut rng, n) };
        perform(db, &op);
        state.apply(&op);
    }
}

/// Every record and link, in full.
fn contents(db: &Database) -> Vec<String> {
    let mut out: Vec<String> = db.user.all().iter().map(|r| serde_json::to_string(r).unwrap()).collect();
    out.extend(db.post.all().iter().map(|r| serde_json::to_string(r).unwrap()));
    out.extend(db.tag.all().iter().map(|r| serde_json::to_string(r).unwrap()));
    out.extend(db.post_tag_link.pairs().iter().map(|p| format!("{p:?}")));
    out.sort();
    out
}

#[test]
fn every_damage_of_every_file_is_refused_cut_read_as_an_error_or_known_undetectable() {
    let scratch = ScratchDir::new("damage");
    let original = scratch.path().join("original");
    // The last writes stay in the logs and the journal.
    random_writes(&mut Database::open_at(original.clone()), &mut State::default(), 52, 0..60, Some(55));
    // An open records the rows it found committed, which a later open
    // refuses to lose.
    drop(Database::open_at(original.clone()));
    let mut db = Database::open_at(original.clone());
    let mut state = State::load(&db);
    random_writes(&mut db, &mut state, 53, 60..64, None);
    drop(db);
    let reopened = scratch.path().join("reopened");
    copy_dir(&original, &reopened);
    let written = contents(&Database::open_at(reopened));
    let mut table: BTreeMap<String, Vec<Outcome>> = BTreeMap::new();
    let mut wrong = Vec::new();
    for file in files(&original) {
        let name = file.display().to_string();
        for how in DAMAGES {
            let dir = scratch.path().join("case");
            let _ = std::fs::remove_dir_all(&dir);
            copy_dir(&original, &dir);
            damage(&dir.join(&file), how);
            let opened = catch_unwind(AssertUnwindSafe(|| Database::try_open_at(dir.clone())));
            let outcome = match opened {
                Err(_) => panic!("{name}, {how}: the open panicked"),
                Ok(Err(OpenError::Damaged(message))) => {
                    assert!(message.contains(file.file_name().unwrap().to_str().unwrap()), "{name}, {how}: {message}");
                    Refused
                }
                Ok(Err(e)) => panic!("{name}, {how}: refused as another error: {e}"),
                Ok(Ok(db)) => match catch_unwind(AssertUnwindSafe(|| contents(&db))) {
                    Err(_) => ReadError,
                    Ok(found) if found == written => Recovered,
                    Ok(_) => Undetected,
                },
            };
            table.entry(name.clone()).or_default().push(outcome);
            let want = expected(&name, how);
            if !want.contains(&outcome) {
                wrong.push(format!("{name}, {how}: {outcome:?}, expected one of {want:?}"));
            }
        }
    }
    for (file, outcomes) in &table {
        eprintln!("{file:45} {outcomes:?}");
    }
    assert!(wrong.is_empty(), "outcomes other than the table's:\n{}", wrong.join("\n"));
}

/// Every file under `dir` with its bytes, the lock left out.
fn contents_on_disk(dir: &Path) -> BTreeMap<PathBuf, Vec<u8>> {
    files(dir).into_iter().map(|f| (f.clone(), std::fs::read(dir.join(&f)).unwrap())).collect()
}

#[test]
fn rows_a_checkpoint_made_durable_since_the_last_open_are_refused_not_cut_when_a_file_lost_them() {
    let scratch = ScratchDir::new("checkpointed");
    let original = scratch.path().join("original");
    // One open, which counts no row committed; every row after it is made
    // durable by the checkpoints alone.
    random_writes(&mut Database::open_at(original.clone()), &mut State::default(), 54, 0..51, Some(50));
    // Each file one row short: an anchor, a fixed and a variable column of
    // the models, and each file of the junction, (file, bytes per row).
    let cases = [
        ("user/tombstones.bin", 1),
        ("post/fixed/timestamp_7.bin", 8),
        ("post/variable/string_offsets_3.bin", 16),
        ("post_tag_link/fixed/left.bin", 16),
        ("post_tag_link/fixed/right.bin", 16),
        ("post_tag_link/tombstones.bin", 1),
    ];
    for (file, width) in cases {
        let dir = scratch.path().join("case");
        let _ = std::fs::remove_dir_all(&dir);
        copy_dir(&original, &dir);
        let path = dir.join(file);
        let len = std::fs::metadata(&path).unwrap().len();
        assert!(len >= 2 * width, "{file}: the writes left {len} bytes");
        std::fs::OpenOptions::new().write(true).open(&path).unwrap().set_len(len - width).unwrap();
        let before = contents_on_disk(&dir);
        match Database::try_open_at(dir.clone()) {
            Err(OpenError::Damaged(message)) => {
                let name = Path::new(file).file_name().unwrap().to_str().unwrap();
                assert!(message.contains(name), "{file}: {message}");
            }
            Err(e) => panic!("{file}: refused as another error: {e}"),
            Ok(db) => panic!("{file}: opened, cutting {:?}", db.recovery_cuts()),
        }
        assert!(contents_on_disk(&dir) == before, "{file}: the refused open changed the files");
    }
}
