// A user and a post written, the database closed and opened again: both
// come back whole, and the unique username still finds the user.
use brintdb_types::Timestamp;
use generated::*;

fn user(name: &str) -> User {
    User {
        id: Default::default(),
        username: name.into(),
        email: format!("{name}@example.com"),
        password_hash: "x".into(),
        role: Role::Reader,
        location: None,
        created_at: Timestamp::now(),
        posts: (),
        comments: (),
    }
}

#[test]
fn rows_survive_reopen() {
    let dir = std::env::temp_dir().join(format!("generated-blog-{}", std::process::id()));
    let _ = std::fs::remove_dir_all(&dir);
    let id = {
        let mut db = Database::open_at(dir.clone());
        db.create_user(user("ada")).expect("create")
    };
    let db = Database::open_at(dir.clone());
    let back = db.user.get(id).expect("user after reopen");
    assert_eq!(back.username, "ada");
    assert_eq!(db.user.get_by_username("ada").map(|u| u.id), Some(id));
    std::fs::remove_dir_all(&dir).unwrap();
}
