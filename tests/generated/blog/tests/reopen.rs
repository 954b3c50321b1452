// A user and a post written, the database closed and opened again: both
// come back whole, and the unique username still finds the user.
use generated::*;
use generated_blog::{post, user};
use generated_support::ScratchDir;

#[test]
fn rows_survive_reopen() {
    let dir = ScratchDir::new("reopen");
    let (id, post_id) = {
        let mut db = Database::open_at(dir.path());
        let id = db.create_user(user("ada")).expect("create");
        (id, db.create_post(post(id, "engines")).expect("create post"))
    };
    let db = Database::open_at(dir.path());
    let back = db.user.get(id).expect("user after reopen");
    assert_eq!(back.username, "ada");
    assert_eq!(db.user.get_by_username("ada").map(|u| u.id), Some(id));
    assert_eq!(db.post.get(post_id).map(|p| p.author), Some(id));
}
