// The todo template: both models round-tripped with reopens, the owner
// relation resolved both ways, and an owner with todos kept from deletion.
use brintdb_types::{Timestamp, Uuid};
use generated::*;
use generated_support::{ModelApi, ScratchDir, model_api, round_trip, sorted_map};

fn at(ms: i64) -> Timestamp {
    Timestamp::from(1_700_000_000_000_000 + ms * 1000)
}

fn user(name: &str) -> User {
    User { id: Uuid::nil(), email: format!("{name}@example.com"), name: name.into(), created_at: at(1), todos: () }
}

fn todo(owner: Uuid, title: &str) -> Todo {
    Todo {
        id: Uuid::nil(),
        title: title.into(),
        description: None,
        completed: false,
        due_date: None,
        created_at: at(2),
        updated_at: at(3),
        owner,
    }
}

const USER: ModelApi<Database, Uuid, User, ValidationError> =
    model_api!(Database, User, user, create_user, update_user, delete_user);

const TODO: ModelApi<Database, Uuid, Todo, ValidationError> =
    model_api!(Database, Todo, todo, create_todo, update_todo, delete_todo);

#[test]
fn user_round_trip() {
    let dir = ScratchDir::new("user");
    round_trip(&USER, &dir.path(), |_| {
        let first = user("ada");
        (first.clone(), User { name: "Ada Lovelace".into(), email: "countess@example.org".into(), ..first })
    });
}

#[test]
fn todo_round_trip() {
    let dir = ScratchDir::new("todo");
    round_trip(&TODO, &dir.path(), |db| {
        let ada = db.create_user(user("ada")).unwrap();
        let grace = db.create_user(user("grace")).unwrap();
        let first = Todo { description: Some("by Friday".into()), due_date: Some(at(100)), ..todo(ada, "write notes") };
        let changed = Todo {
            title: "write the notes on the engine".into(),
            description: None,
            completed: true,
            due_date: None,
            updated_at: at(50),
            owner: grace,
            ..first.clone()
        };
        (first, changed)
    });
}

fn titles(todos: Vec<Todo>) -> Vec<String> {
    sorted_map(todos, |t| t.title)
}

#[test]
fn owners_and_their_todos() {
    let dir = ScratchDir::new("owners");
    let (ada, grace, notes) = {
        let mut db = Database::open_at(dir.path());
        let ada = db.create_user(user("ada")).unwrap();
        let grace = db.create_user(user("grace")).unwrap();
        let notes = db.create_todo(todo(ada, "notes")).unwrap();
        db.create_todo(todo(ada, "tables")).unwrap();
        db.create_todo(todo(grace, "compiler")).unwrap();
        let err = db.create_todo(todo(Uuid::new_v4(), "orphan")).expect_err("unknown owner");
        assert!(matches!(err, ValidationError::DanglingReference { model: "Todo", field: "owner", .. }), "{err:?}");
        (ada, grace, notes)
    };
    let mut db = Database::open_at(dir.path());
    assert_eq!(titles(db.user_todos(ada)), ["notes", "tables"]);
    assert_eq!(titles(db.user_todos(grace)), ["compiler"]);
    let with = db.todo_with_relations(notes).expect("notes with its owner");
    assert_eq!(with.owner.map(|u| u.name), Some("ada".into()));
    assert_eq!(db.todo_owner(&with.todo).map(|u| u.id), Some(ada));

    // Moving a todo moves it between the owners' lists.
    assert!(db.update_todo(notes, todo(grace, "notes")).unwrap());
    assert_eq!(titles(db.user_todos(ada)), ["tables"]);
    assert_eq!(titles(db.user_todos(grace)), ["compiler", "notes"]);

    // An owner with todos stays; without them it can go.
    let err = db.delete_user(ada).expect_err("ada still owns a todo");
    assert!(matches!(err, ValidationError::ReferencedByChildren { model: "Todo", field: "owner" }), "{err:?}");
    assert!(db.user.get(ada).is_some());
    for t in db.user_todos(ada) {
        assert!(db.delete_todo(t.id).unwrap());
    }
    assert!(db.delete_user(ada).unwrap());
    let err = db.create_todo(todo(ada, "after")).expect_err("ada is deleted");
    assert!(matches!(err, ValidationError::DanglingReference { model: "Todo", field: "owner", .. }), "{err:?}");
    drop(db);

    let db = Database::open_at(dir.path());
    assert!(db.user.get(ada).is_none());
    assert!(db.user_todos(ada).is_empty());
    assert_eq!(titles(db.user_todos(grace)), ["compiler", "notes"]);
    assert_eq!(db.todo.all().len(), 2);
}
