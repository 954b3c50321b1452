// A transaction that deletes a post retracts its links after its commit
// record. A process killed between the two (at its first write to the link
// files) must not leave the links behind: after the reopen the deleted post
// has none, and a post created again under the same id starts without
// them. Both transaction tiers are tried.
use brintdb_types::Uuid;
use generated::*;
use generated_faults::{arm, fault_child, post, run_fault_child, tag, user};
use generated_support::ScratchDir;

/// The post's id, which the user chose and chooses again.
const POST: Uuid = Uuid::from_bytes([0x51, 0x07, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1]);

const TEST: &str = "links_of_a_deleted_record_do_not_survive_a_kill_after_the_commit";

fn child(root: std::path::PathBuf) {
    let mut db = Database::open_at(root);
    let u = db.create_user(user("dana")).unwrap();
    let p = db.create_post(Post { id: POST, ..post("linked", u) }).unwrap();
    for name in ["rust", "storage"] {
        let t = db.create_tag(tag(name)).unwrap();
        db.link_post_tag(p, t);
    }
    db.checkpoint().unwrap();
    arm("BRINTDB_KILL_AT_WRITE", "/post_tag_link/");
    match std::env::var("BRINTDB_FAULT_MODE").unwrap().as_str() {
        "shared" => {
            let db = db.shared();
            let _ = db.transaction_concurrent(0, |tx| tx.delete_post(p));
        }
        _ => {
            let _ = db.transaction(|tx| tx.delete_post(p));
        }
    }
    panic!("the process outlived its kill");
}

#[test]
fn links_of_a_deleted_record_do_not_survive_a_kill_after_the_commit() {
    if let Some(root) = fault_child(TEST) {
        return child(root);
    }
    for mode in ["in-process", "shared"] {
        let dir = ScratchDir::new(&format!("links-{mode}"));
        let out = run_fault_child(TEST, &dir.path(), mode);
        use std::os::unix::process::ExitStatusExt;
        assert_eq!(out.status.signal(), Some(9), "{mode}: {}", String::from_utf8_lossy(&out.stderr));

        let mut db = Database::open_at(dir.path());
        assert!(db.post.all().is_empty(), "{mode}: the committed delete was lost");
        assert!(db.post_tag_link.pairs().is_empty(), "{mode}: links of the deleted post survived");
        let tags = db.tag.all();
        assert_eq!(tags.len(), 2);
        for t in &tags {
            assert!(db.tag_posts(t.id).is_empty(), "{mode}");
        }
        // The same id again: its traversals start empty, and stay so.
        let u = db.user.all()[0].id;
        let again = db.create_post(Post { id: POST, ..post("linked", u) }).unwrap();
        assert!(db.post_tags(again).is_empty(), "{mode}: the new post inherited the old links");
        drop(db);
        let db = Database::open_at(dir.path());
        assert!(db.post_tags(again).is_empty(), "{mode}: after a reopen");
        assert_eq!(db.post.all().len(), 1);
    }
}
