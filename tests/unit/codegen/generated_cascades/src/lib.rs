//! The referential-integrity deletes of the database generated for
//! `store.brint` (written by the `emit_store` helper into
//! `$BRINTDB_GENERATED_DIR`): cascades, set-null, restrict and the depth bound,
//! each refusal leaving every record as it was.

#[allow(dead_code, unused_imports, irrefutable_let_patterns, unused_mut, unused_variables)]
pub mod database {
    include!(concat!(env!("BRINTDB_GENERATED_DIR"), "/database.rs"));

    #[cfg(test)]
    mod cascades {
        use super::*;

        fn open(name: &str) -> (Database, std::path::PathBuf) {
            let dir = std::env::temp_dir().join(format!("brintdb-cascade-{name}-{}", std::process::id()));
            let _ = std::fs::remove_dir_all(&dir);
            (Database::open_at(dir.clone()), dir)
        }

        fn seed(db: &mut Database) {
            db.create_author(Author { id: 1, name: "a".into() }).unwrap();
            db.create_author(Author { id: 2, name: "b".into() }).unwrap();
            db.create_post(Post { id: 10, author: 1, title: "p".into() }).unwrap();
            db.create_post(Post { id: 11, author: 2, title: "q".into() }).unwrap();
            db.create_comment(Comment { id: 100, post: 10, editor: Some(2), body: "c".into() }).unwrap();
            db.create_comment(Comment { id: 101, post: 11, editor: Some(1), body: "d".into() }).unwrap();
        }

        #[test]
        fn cascades_and_set_null_apply_through_the_tree() {
            let (mut db, dir) = open("apply");
            seed(&mut db);
            assert_eq!(db.delete_author(1), Ok(true));
            assert!(db.post.get(10).is_none());
            assert!(db.comment.get(100).is_none());
            // Comment 101 lives on, its editor cleared.
            assert_eq!(db.comment.get(101).unwrap().editor, None);
            assert!(db.post.get(11).is_some());
            assert_eq!(db.delete_author(1), Ok(false));
            drop(db);
            let db = Database::open_at(dir.clone());
            assert!(db.post.get(10).is_none());
            assert_eq!(db.comment.get(101).unwrap().editor, None);
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn a_restrict_deep_in_the_tree_changes_nothing() {
            let (mut db, dir) = open("restrict");
            seed(&mut db);
            db.create_pin(Pin { id: 1, post: 10 }).unwrap();
            assert_eq!(
                db.delete_author(1),
                Err(ValidationError::ReferencedByChildren { model: "Pin", field: "post" })
            );
            // Nothing of the cascade or the set-null was applied.
            assert!(db.post.get(10).is_some());
            assert!(db.comment.get(100).is_some());
            assert_eq!(db.comment.get(101).unwrap().editor, Some(1));
            assert!(db.author.get(1).is_some());
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn a_set_null_update_that_would_fail_refuses_before_any_change() {
            let (mut db, dir) = open("set-null-refused");
            seed(&mut db);
            db.create_note(Note { id: 1, author: Some(2), post: 11 }).unwrap();
            // The store's own delete skips integrity: the note now names a
            // missing post, so clearing its author cannot be written back.
            assert!(db.post.delete(11));
            assert_eq!(
                db.delete_author(2),
                Err(ValidationError::DanglingReference { model: "Note", field: "post", target: "Post" })
            );
            // The earlier set-null of comment 100 was not applied either.
            assert_eq!(db.comment.get(100).unwrap().editor, Some(2));
            assert_eq!(db.note.get(1).unwrap().author, Some(2));
            assert!(db.author.get(2).is_some());
            let _ = std::fs::remove_dir_all(&dir);
        }

        #[test]
        fn self_reference_and_the_depth_bound_refuse_with_nothing_changed() {
            let (mut db, dir) = open("depth");
            db.create_node(Node { id: 1, parent: None }).unwrap();
            db.create_node(Node { id: 2, parent: Some(1) }).unwrap();
            // A record that references itself through a cascade is found again
            // at every level until the bound refuses.
            db.create_node(Node { id: 3, parent: None }).unwrap();
            db.update_node(3, Node { id: 3, parent: Some(3) }).unwrap();
            assert_eq!(
                db.delete_node(3),
                Err(ValidationError::ReferencedByChildren { model: "Node", field: "on_delete cascade depth exceeded" })
            );
            assert!(db.node.get(3).is_some());
            // A chain deeper than the bound refuses as a whole.
            let mut parent = 2;
            for id in 4..(4 + MAX_CASCADE_DEPTH) {
                db.create_node(Node { id, parent: Some(parent) }).unwrap();
                parent = id;
            }
            assert_eq!(
                db.delete_node(1),
                Err(ValidationError::ReferencedByChildren { model: "Node", field: "on_delete cascade depth exceeded" })
            );
            assert!(db.node.get(1).is_some() && db.node.get(parent).is_some());
            // Cut one level: the chain now fits and goes entirely.
            assert_eq!(db.delete_node(parent), Ok(true));
            assert_eq!(db.delete_node(1), Ok(true));
            assert!(db.node.get(2).is_none() && db.node.get(parent - 1).is_none());
            let _ = std::fs::remove_dir_all(&dir);
        }
    }
}
