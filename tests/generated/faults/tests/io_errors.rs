// A drive that fails one write: every write path (create, update, delete)
// returns `ValidationError::Io` whether the log, a column in the middle of
// the row or the tombstone byte fails, the process lives, the store is as
// before the write (the record absent, the old version read, the indexes
// unchanged), the retry succeeds, and a reopen shows exactly the writes
// that returned `Ok`. Under this suite's fsync = "never" a checkpoint syncs
// nothing, so a drive whose syncs fail does not fail it. Links fail the same
// way through `try_link_*` and `try_unlink_*`. The fallible open tells a held
// directory from a foreign one.
use generated::*;
use generated_faults::{State, arm, check_indexes, disarm, fault_child, post, run_fault_child, tag, user};
use generated_support::ScratchDir;

const TEST: &str = "a_failed_write_is_returned_and_leaves_the_store_as_it_was";

/// The files a failed write is tried on: the log, a column of the middle
/// of the row, the last column and the tombstones.
const FILES: [&str; 4] = ["post/wal.log", "post/variable/string_data_2.bin", "post/fixed/uuid_8.bin", "post/tombstones.bin"];

fn io_error<T: std::fmt::Debug>(outcome: Result<T, ValidationError>, what: &str) {
    assert!(matches!(outcome, Err(ValidationError::Io { .. })), "{what}: {outcome:?}");
}

fn child(root: std::path::PathBuf) {
    let mut db = Database::open_at(root);
    let u = db.create_user(user("erin")).unwrap();
    for (i, file) in FILES.iter().enumerate() {
        let updated = db.create_post(post(&format!("u{i}"), u)).unwrap();
        let deleted = db.create_post(post(&format!("d{i}"), u)).unwrap();
        let before = State::load(&db);

        arm("BRINTDB_FAIL_WRITE", file);
        io_error(db.create_post(post(&format!("c{i}"), u)), &format!("create with {file} failing"));
        disarm("BRINTDB_FAIL_WRITE");
        assert!(State::load(&db).same(&before), "a failed create of {file} changed the store");
        assert!(db.post.get_by_slug(&format!("c{i}")).is_none());
        db.create_post(post(&format!("c{i}"), u)).expect("the create after the fault");

        let before = State::load(&db);
        let changed = Post { content: "after".into(), ..db.post.get(updated).unwrap() };
        arm("BRINTDB_FAIL_WRITE", file);
        io_error(db.update_post(updated, changed.clone()), &format!("update with {file} failing"));
        disarm("BRINTDB_FAIL_WRITE");
        assert!(State::load(&db).same(&before), "a failed update of {file} changed the store");
        assert!(db.update_post(updated, changed).expect("the update after the fault"));

        let before = State::load(&db);
        arm("BRINTDB_FAIL_WRITE", file);
        io_error(db.delete_post(deleted), &format!("delete with {file} failing"));
        disarm("BRINTDB_FAIL_WRITE");
        assert!(State::load(&db).same(&before), "a failed delete of {file} changed the store");
        assert!(db.delete_post(deleted).expect("the delete after the fault"));
        check_indexes(&db, &State::load(&db));
    }
    // Links: a failed write of either end or of the flag records nothing,
    // and a failed retraction leaves the link.
    let p = db.post.get_by_slug("u0").unwrap().id;
    let t = db.create_tag(tag("rust")).unwrap();
    for file in ["post_tag_link/fixed/left.bin", "post_tag_link/fixed/right.bin", "post_tag_link/tombstones.bin"] {
        arm("BRINTDB_FAIL_WRITE", file);
        io_error(db.try_link_post_tag(p, t), &format!("link with {file} failing"));
        disarm("BRINTDB_FAIL_WRITE");
        assert!(db.post_tag_link.pairs().is_empty(), "a failed link of {file} was recorded");
    }
    db.try_link_post_tag(p, t).expect("the link after the faults");
    arm("BRINTDB_FAIL_WRITE", "post_tag_link/tombstones.bin");
    io_error(db.try_unlink_post_tag(p, t), "unlink with the flags failing");
    disarm("BRINTDB_FAIL_WRITE");
    assert_eq!(db.post_tags(p).len(), 1, "a failed unlink retracted the link");
    assert!(db.try_unlink_post_tag(p, t).expect("the unlink after the fault"));
    db.try_link_post_tag(p, t).unwrap();

    arm("BRINTDB_FAIL_SYNC", "post/");
    db.checkpoint().expect("a checkpoint that syncs nothing");
    disarm("BRINTDB_FAIL_SYNC");
}

#[test]
fn a_failed_write_is_returned_and_leaves_the_store_as_it_was() {
    if let Some(root) = fault_child(TEST) {
        return child(root);
    }
    let dir = ScratchDir::new("io-errors");
    let out = run_fault_child(TEST, &dir.path(), "");
    assert!(out.status.success(), "the child failed:\n{}", String::from_utf8_lossy(&out.stderr));

    let db = Database::open_at(dir.path());
    let mut slugs: Vec<String> = db.post.all().into_iter().map(|p| p.slug).collect();
    slugs.sort();
    let mut want: Vec<String> = (0..FILES.len()).flat_map(|i| [format!("c{i}"), format!("u{i}")]).collect();
    want.sort();
    assert_eq!(slugs, want, "the reopened store is not the writes that returned Ok");
    for i in 0..FILES.len() {
        assert_eq!(db.post.get_by_slug(&format!("u{i}")).unwrap().content, "after");
    }
    let linked = db.post.get_by_slug("u0").unwrap().id;
    assert_eq!(db.post_tags(linked).into_iter().map(|t| t.name).collect::<Vec<_>>(), ["rust"]);
    assert_eq!(db.post_tag_link.pairs().len(), 1);
    check_indexes(&db, &State::load(&db));
}

#[test]
fn the_fallible_open_tells_its_refusals_apart() {
    let dir = ScratchDir::new("open");
    let db = Database::try_open_at(dir.path()).expect("a fresh directory opens");
    assert!(matches!(Database::try_open_at(dir.path()), Err(OpenError::Locked(_))), "a held directory opened twice");
    drop(db);

    let manifest = dir.path().join("post/manifest.json");
    let text = std::fs::read_to_string(&manifest).unwrap();
    let mut value: serde_json::Value = serde_json::from_str(&text).unwrap();
    value["schema_version"] = serde_json::json!(9999);
    std::fs::write(&manifest, value.to_string()).unwrap();
    assert!(matches!(Database::try_open_at(dir.path()), Err(OpenError::VersionMismatch(_))));
    std::fs::write(&manifest, text).unwrap();
    assert!(Database::try_open_at(dir.path()).is_ok(), "the restored manifest is refused");

    // A model directory that cannot be opened is an I/O refusal too.
    let blocked = ScratchDir::new("open-blocked");
    std::fs::create_dir_all(blocked.path()).unwrap();
    std::fs::write(blocked.path().join("tag"), b"not a directory").unwrap();
    assert!(matches!(Database::try_open_at(blocked.path()), Err(OpenError::Io(_))), "a model directory that is a file");

    let file = dir.path().join("not-a-directory");
    std::fs::write(&file, b"x").unwrap();
    assert!(matches!(Database::try_open_at(file), Err(OpenError::Io(_))));
}
