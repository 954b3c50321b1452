//! What the fault tests of the blog core share: record builders, the writes
//! the kill-loop writer performs and reports, a plain model of the data
//! they should leave, its comparison with a reopened database, and the
//! preloadable fault shim with the child processes that run under it.
use std::collections::{BTreeMap, BTreeSet};
use std::path::{Path, PathBuf};


use brintdb_types::{Timestamp, Uuid};
use generated::*;
use serde::{Deserialize, Serialize};

pub fn at(ms: i64) -> Timestamp {
    Timestamp::from(1_700_000_000_000_000 + ms * 1000)
}

pub fn user(name: &str) -> User {
    User {
        id: Uuid::nil(),
        username: name.into(),
        email: format!("{name}@example.com"),
        password_hash: "x".into(),
        created_at: at(1),
        posts: (),
    }
}

pub fn post(slug: &str, author: Uuid) -> Post {
    Post {
        id: Uuid::nil(),
        title: format!("On {slug}"),
        slug: slug.into(),
        content: "Some words.".into(),
        published: false,
        published_at: None,
        created_at: at(2),
        updated_at: at(3),
        author,
        tags: (),
    }
}

pub fn tag(name: &str) -> Tag {
    Tag { id: Uuid::nil(), name: name.into(), posts: () }
}

pub fn json<T: Serialize>(value: &T) -> serde_json::Value {
    serde_json::to_value(value).unwrap()
}

/// Says `word` (`try` or `ack`) and the write on standard output, at once:
/// the kill loops replay what a killed writer said.
pub fn say(word: &str, op: &Op) {
    use std::io::Write;
    let mut out = std::io::stdout().lock();
    writeln!(out, "{word} {}", serde_json::to_string(op).unwrap()).unwrap();
    out.flush().unwrap();
}

/// An identity no other write has, chosen by the writer before the write.
pub fn fresh_id(rng: &mut fastrand::Rng) -> Uuid {
    Uuid::from_bytes(rng.u128(1..).to_le_bytes())
}

/// One write of the kill-loop writer. Identities are chosen before the
/// write, so a report names the records exactly.
#[derive(Clone, Debug, Serialize, Deserialize)]
pub enum Op {
    CreateUser(User),
    CreatePost(Post),
    UpdatePost(Post),
    DeletePost(Uuid),
    CreateTag(Tag),
    Link(Uuid, Uuid),
    /// A transaction creating a post and a tag.
    PostWithTag(Post, Tag),
    /// A transaction deleting a post, whose links go with it.
    DeletePostInTx(Uuid),
    Checkpoint,
    Compact,
}

/// The live records and links, as the generated API reads them.
#[derive(Clone, Debug, Default)]
pub struct State {
    pub users: BTreeMap<Uuid, User>,
    pub posts: BTreeMap<Uuid, Post>,
    pub tags: BTreeMap<Uuid, Tag>,
    pub links: BTreeSet<(Uuid, Uuid)>,
}

impl State {
    pub fn load(db: &Database) -> State {
        State {
            users: db.user.all().into_iter().map(|r| (r.id, r)).collect(),
            posts: db.post.all().into_iter().map(|r| (r.id, r)).collect(),
            tags: db.tag.all().into_iter().map(|r| (r.id, r)).collect(),
            links: db.post_tag_link.pairs().into_iter().collect(),
        }
    }

    pub fn same(&self, other: &State) -> bool {
        json(&self.users) == json(&other.users)
            && json(&self.posts) == json(&other.posts)
            && json(&self.tags) == json(&other.tags)
            && self.links == other.links
    }

    pub fn describe(&self) -> String {
        format!("users {}\nposts {}\ntags {}\nlinks {:?}", json(&self.users), json(&self.posts), json(&self.tags), self.links)
    }

    /// The state after `op` returned `Ok`.
    pub fn apply(&mut self, op: &Op) {
        match op {
            Op::CreateUser(u) => {
                self.users.insert(u.id, u.clone());
            }
            Op::CreatePost(p) | Op::UpdatePost(p) => {
                self.posts.insert(p.id, p.clone());
            }
            Op::DeletePost(id) | Op::DeletePostInTx(id) => {
                self.posts.remove(id);
                self.links.retain(|(p, _)| p != id);
            }
            Op::CreateTag(t) => {
                self.tags.insert(t.id, t.clone());
            }
            Op::Link(p, t) => {
                self.links.insert((*p, *t));
            }
            Op::PostWithTag(p, t) => {
                self.posts.insert(p.id, p.clone());
                self.tags.insert(t.id, t.clone());
            }
            Op::Checkpoint | Op::Compact => {}
        }
    }
}

/// Performs `op` through the generated API.
pub fn perform(db: &mut Database, op: &Op) {
    match op {
        Op::CreateUser(u) => assert_eq!(db.create_user(u.clone()).expect("create user"), u.id),
        Op::CreatePost(p) => assert_eq!(db.create_post(p.clone()).expect("create post"), p.id),
        Op::UpdatePost(p) => assert!(db.update_post(p.id, p.clone()).expect("update post")),
        Op::DeletePost(id) => assert!(db.delete_post(*id).expect("delete post")),
        Op::CreateTag(t) => assert_eq!(db.create_tag(t.clone()).expect("create tag"), t.id),
        Op::Link(p, t) => db.link_post_tag(*p, *t),
        Op::PostWithTag(p, t) => {
            db.transaction(|tx| {
                tx.create_post(p.clone())?;
                tx.create_tag(t.clone())?;
                Ok(())
            })
            .expect("post with tag");
        }
        Op::DeletePostInTx(id) => assert!(db.transaction(|tx| tx.delete_post(*id)).expect("delete in a transaction")),
        Op::Checkpoint => db.checkpoint().expect("checkpoint"),
        Op::Compact => db.compact(),
    }
}

/// Every finder and traversal agrees with the scan `state`.
pub fn check_indexes(db: &Database, state: &State) {
    for u in state.users.values() {
        assert_eq!(db.user.get_by_username(&u.username).map(|x| x.id), Some(u.id), "get_by_username {}", u.username);
        let mut posts: Vec<Uuid> = db.user_posts(u.id).iter().map(|p| p.id).collect();
        posts.sort();
        let want: Vec<Uuid> = state.posts.values().filter(|p| p.author == u.id).map(|p| p.id).collect();
        assert_eq!(posts, want, "user_posts of {}", u.username);
    }
    for p in state.posts.values() {
        assert_eq!(db.post.get_by_slug(&p.slug).map(|x| x.id), Some(p.id), "get_by_slug {}", p.slug);
        let mut tags: Vec<Uuid> = db.post_tags(p.id).iter().map(|t| t.id).collect();
        tags.sort();
        let want: Vec<Uuid> = state.links.iter().filter(|(l, _)| *l == p.id).map(|(_, t)| *t).collect();
        assert_eq!(tags, want, "post_tags of {}", p.slug);
    }
    for t in state.tags.values() {
        assert_eq!(db.tag.get_by_name(&t.name).map(|x| x.id), Some(t.id), "get_by_name {}", t.name);
    }
}

/// Opens the database a killed writer left in `dir` and checks it against
/// `model`, what the writer had acknowledged: it holds exactly that, or that
/// and the whole write in flight, and every finder and traversal agrees
/// with the scan. Returns what it holds, the next round's model.
pub fn check_after_kill(dir: &Path, model: &State, in_flight: Option<Op>, round: &str) -> State {
    let db = Database::open_at(dir.to_path_buf());
    let found = State::load(&db);
    if !found.same(model) {
        let whole = in_flight.as_ref().map(|op| {
            let mut whole = model.clone();
            whole.apply(op);
            whole
        });
        assert!(
            whole.is_some_and(|w| w.same(&found)),
            "{round}: the reopened database is neither the acknowledged state nor that state plus the whole \
             write in flight ({in_flight:?})\nfound:\n{}\nacknowledged:\n{}",
            found.describe(),
            model.describe()
        );
    }
    check_indexes(&db, &found);
    found
}

/// Arms one trap of the shim in this process (see the shim's header).
pub fn arm(var: &str, path: &str) {
    // SAFETY: fault children run one test on one thread.
    unsafe { std::env::set_var(var, path) }
}

pub fn disarm(var: &str) {
    // SAFETY: as in `arm`.
    unsafe { std::env::remove_var(var) }
}

/// The data directory, when this process is the child that `test` started.
pub fn fault_child(test: &str) -> Option<PathBuf> {
    (std::env::var("BRINTDB_FAULT_CHILD").ok()? == test).then(|| std::env::var_os("BRINTDB_FAULT_DIR").unwrap().into())
}

/// Runs `test` of this test binary again in a child process under the
/// shim, on `dir`, with `mode` in BRINTDB_FAULT_MODE.
pub fn run_fault_child(test: &str, dir: &Path, mode: &str) -> std::process::Output {
    let shim = generated_support::fault_shim();
    std::process::Command::new(std::env::current_exe().unwrap())
        .args(["--exact", test, "--nocapture", "--test-threads", "1"])
        .env("BRINTDB_FAULT_CHILD", test)
        .env("BRINTDB_FAULT_DIR", dir)
        .env("BRINTDB_FAULT_MODE", mode)
        .env("LD_PRELOAD", shim)
        .output()
        .expect("run the child")
}
