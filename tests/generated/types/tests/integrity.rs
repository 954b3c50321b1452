// Unique fields, reference checks and the three `@on_delete` policies of
// the every-feature schema, each checked for what changes and for what a
// refusal leaves untouched.
mod common;

use brintdb_types::Uuid;
use common::*;
use generated::*;

fn unique(model: &'static str, field: &'static str) -> ValidationError {
    ValidationError::Unique { model, field }
}

fn dangling(model: &'static str, field: &'static str, target: &'static str) -> ValidationError {
    ValidationError::DanglingReference { model, field, target }
}

fn code(id: &str, parent: Option<&str>) -> Code {
    Code { id: key(id), label: id.to_lowercase(), parent: parent.map(key), children: (), slugs: () }
}

#[test]
fn unique_fields_refuse_a_taken_value_on_create_and_update() {
    let dir = TempDir::new("unique");
    let mut db = dir.open();
    let first = db.create_account(account(1)).unwrap();
    let second = db.create_account(account(2)).unwrap();
    type Take = fn(&mut Account, &Account);
    let cases: &[(Take, &str)] = &[
        (|a, taken| a.email = taken.email.clone(), "email"),
        (|a, taken| a.handle = taken.handle.clone(), "handle"),
        (|a, taken| a.token = taken.token, "token"),
    ];
    let taken = db.account.get(first).unwrap();
    for (take, field) in cases {
        let mut fresh = account(3);
        take(&mut fresh, &taken);
        assert_eq!(db.create_account(fresh), Err(unique("Account", field)), "create taking {field}");
        let mut moved = db.account.get(second).unwrap();
        take(&mut moved, &taken);
        assert_eq!(db.update_account(second, moved), Err(unique("Account", field)), "update taking {field}");
    }
    assert_eq!(db.account.all().len(), 2);
    assert_eq!(db.account.get(second).unwrap().email, "user2@example.com", "refused updates changed nothing");

    // A record keeps its own unique values through an update, and a value
    // freed by an update or a delete can be taken.
    let mut same = db.account.get(first).unwrap();
    same.age = 40;
    assert_eq!(db.update_account(first, same), Ok(true));
    let mut renamed = db.account.get(second).unwrap();
    renamed.email = "renamed@example.com".into();
    assert_eq!(db.update_account(second, renamed), Ok(true));
    let mut third = account(3);
    third.email = "user2@example.com".into();
    let third = db.create_account(third).expect("a released email is free");
    assert_eq!(db.delete_account(first), Ok(true));
    let mut fourth = account(1);
    fourth.id = Uuid::nil();
    db.create_account(fourth).expect("a deleted record's unique values are free");
    drop(db);

    let mut db = dir.open();
    assert_eq!(db.account.get_by_email("user2@example.com").map(|a| a.id), Some(third));
    assert_eq!(db.create_account(account(1)), Err(unique("Account", "email")), "unique after reopen");
    db.create_group(Group { id: 0, name: "crew".into(), members: () }).unwrap();
    assert_eq!(db.create_group(Group { id: 0, name: "crew".into(), members: () }), Err(unique("Group", "name")));
}

#[test]
fn references_must_name_a_live_record() {
    let dir = TempDir::new("references");
    let mut db = dir.open();
    let nobody = uuid(0x99);
    assert_eq!(db.create_post(post(nobody, None, "t")), Err(dangling("Post", "author", "Account")));
    let author = db.create_account(account(1)).unwrap();
    assert_eq!(db.create_post(post(author, Some(nobody), "t")), Err(dangling("Post", "editor", "Account")));
    let post_id = db.create_post(post(author, None, "t")).unwrap();
    assert_eq!(db.update_post(post_id, post(author, Some(nobody), "t")), Err(dangling("Post", "editor", "Account")));
    assert_eq!(db.update_post(post_id, post(nobody, None, "t")), Err(dangling("Post", "author", "Account")));
    assert_eq!(db.post.get(post_id).unwrap().editor, None, "a refused update changed nothing");

    assert_eq!(db.create_comment(comment(1, 404, None)), Err(dangling("Comment", "post", "Post")));
    assert_eq!(db.create_comment(comment(1, post_id, Some(ts(SECOND)))), Err(dangling("Comment", "moment", "Moment")));
    db.create_moment(Moment { id: ts(SECOND), label: "m".into(), comments: () }).unwrap();
    db.create_comment(comment(1, post_id, Some(ts(SECOND)))).expect("both references live");

    assert_eq!(db.create_code(code("CHILD001", Some("PARENT01"))), Err(dangling("Code", "parent", "Code")));
    db.create_code(code("PARENT01", None)).unwrap();
    db.create_code(code("CHILD001", Some("PARENT01"))).expect("a self-reference to a live code");
    assert_eq!(
        db.create_slug(Slug { id: key("s"), code: key("NOPE0000"), note: None }),
        Err(dangling("Slug", "code", "Code"))
    );
    assert_eq!(
        db.create_profile(Profile { id: nobody, headline: "h".into() }),
        Err(dangling("Profile", "id", "Account")),
        "an identity that is a reference must name a live record"
    );
    db.create_profile(Profile { id: author, headline: "h".into() }).unwrap();
    assert_eq!(db.create_profile(Profile { id: author, headline: "again".into() }), Err(unique("Profile", "id")));

    // A deleted target no longer counts.
    let other = db.create_account(account(2)).unwrap();
    assert_eq!(db.delete_account(other), Ok(true));
    assert_eq!(db.create_post(post(other, None, "t")), Err(dangling("Post", "author", "Account")));
}

#[test]
fn deleting_an_account_cascades_to_its_posts_and_profile_and_clears_editors() {
    let dir = TempDir::new("cascade");
    let mut db = dir.open();
    let ada = db.create_account(account(1)).unwrap();
    let bob = db.create_account(account(2)).unwrap();
    let own = db.create_post(post(ada, None, "ada's")).unwrap();
    let self_edited = db.create_post(post(ada, Some(ada), "ada's, edited by ada")).unwrap();
    let edited = db.create_post(post(bob, Some(ada), "bob's, edited by ada")).unwrap();
    let untouched = db.create_post(post(bob, Some(bob), "bob's")).unwrap();
    db.create_profile(Profile { id: ada, headline: "ada".into() }).unwrap();
    db.create_profile(Profile { id: bob, headline: "bob".into() }).unwrap();

    assert_eq!(db.delete_account(ada), Ok(true));
    let check = |db: &Database| {
        assert!(db.account.get(ada).is_none());
        assert!(db.post.get(own).is_none() && db.post.get(self_edited).is_none(), "cascade");
        let kept = db.post.get(edited).expect("bob's post stays");
        assert_eq!((kept.author, kept.editor), (bob, None), "set_null clears only the editor");
        assert_eq!(kept.title, "bob's, edited by ada");
        assert_eq!(db.post.get(untouched).unwrap().editor, Some(bob));
        assert!(db.profile.get(ada).is_none(), "a profile keyed by its account goes with it");
        assert_eq!(db.profile.get(bob).unwrap().headline, "bob");
    };
    check(&db);
    drop(db);
    check(&dir.open());
}

#[test]
fn a_restricting_reference_anywhere_in_the_tree_refuses_the_whole_delete() {
    let dir = TempDir::new("restrict");
    let mut db = dir.open();
    let ada = db.create_account(account(1)).unwrap();
    let bob = db.create_account(account(2)).unwrap();
    let quiet = db.create_post(post(ada, None, "no comments")).unwrap();
    let discussed = db.create_post(post(ada, None, "has a comment")).unwrap();
    let edited = db.create_post(post(bob, Some(ada), "edited by ada")).unwrap();
    db.create_profile(Profile { id: ada, headline: "ada".into() }).unwrap();
    db.create_comment(comment(1, discussed, None)).unwrap();

    let refused = ValidationError::ReferencedByChildren { model: "Comment", field: "post" };
    assert_eq!(db.delete_post(discussed), Err(refused.clone()), "restrict on the post itself");
    assert_eq!(db.delete_account(ada), Err(refused), "restrict two levels down");
    assert!(db.account.get(ada).is_some() && db.profile.get(ada).is_some());
    assert!(db.post.get(quiet).is_some() && db.post.get(discussed).is_some(), "no cascade ran");
    assert_eq!(db.post.get(edited).unwrap().editor, Some(ada), "no set_null ran");

    assert_eq!(db.delete_comment(1), Ok(true));
    assert_eq!(db.delete_account(ada), Ok(true), "free once the comment is gone");
    assert!(db.post.get(discussed).is_none() && db.post.get(quiet).is_none());
    assert_eq!(db.post.get(edited).unwrap().editor, None);
}

#[test]
fn references_without_a_policy_restrict_and_set_null_clears_a_self_reference() {
    let dir = TempDir::new("defaults");
    let mut db = dir.open();
    db.create_code(code("ROOT0000", None)).unwrap();
    db.create_code(code("LEAF0001", Some("ROOT0000"))).unwrap();
    db.create_code(code("LEAF0002", Some("ROOT0000"))).unwrap();
    db.create_slug(Slug { id: key("slug"), code: key("LEAF0002"), note: None }).unwrap();

    assert_eq!(
        db.delete_code(key("LEAF0002")),
        Err(ValidationError::ReferencedByChildren { model: "Slug", field: "code" }),
        "restrict is the default"
    );
    assert_eq!(db.delete_code(key("ROOT0000")), Ok(true));
    assert_eq!(db.code.get(key("LEAF0001")).unwrap().parent, None);
    assert_eq!(db.code.get(key("LEAF0002")).unwrap().parent, None);

    let author = db.create_account(account(1)).unwrap();
    let post_id = db.create_post(post(author, None, "t")).unwrap();
    let moment = db.create_moment(Moment { id: ts(7 * SECOND), label: "m".into(), comments: () }).unwrap();
    db.create_comment(comment(5, post_id, Some(moment))).unwrap();
    assert_eq!(
        db.delete_moment(moment),
        Err(ValidationError::ReferencedByChildren { model: "Comment", field: "moment" }),
        "an optional reference without a policy restricts too"
    );
    drop(db);
    let db = dir.open();
    assert!(db.code.get(key("ROOT0000")).is_none());
    assert_eq!(db.code.get(key("LEAF0001")).unwrap().parent, None, "the cleared reference is durable");
    assert!(db.moment.get(moment).is_some());
}
