//! What the power-loss and damage tests of the blog core share: the writes
//! of the recorded writer, a plain model of the data they leave, its
//! comparison with an opened database, and crash images made from the
//! recorder's log of every write, truncation, sync and rename.
use std::collections::{BTreeMap, BTreeSet, HashMap};
use std::path::{Path, PathBuf};

use brintdb_types::{Timestamp, Uuid};
use generated::*;
use serde::{Deserialize, Serialize};

pub use generated_support::recorder::{Change, read_changes};

/// One write of the recorded writer; identities are chosen before it.
#[derive(Clone, Debug, Serialize, Deserialize)]
pub enum Op {
    CreateUser(Uuid, String),
    CreatePost(Uuid, Uuid, String),
    UpdatePost(Uuid, String),
    DeletePost(Uuid),
    CreateTag(Uuid, String),
    Link(Uuid, Uuid),
    Unlink(Uuid, Uuid),
    /// A transaction creating a post of the author and a tag.
    PostWithTag(Uuid, Uuid, Uuid, String),
    /// A transaction deleting a post, whose links go with it.
    DeletePostInTx(Uuid),
    /// A transaction creating posts of the author whose records together
    /// outgrow the space a log grows by at once.
    PostsInTx(Uuid, Vec<Uuid>, String),
    Checkpoint,
    /// Every model rewritten without its dead versions.
    Compact,
    /// The writer closes the database and opens it again.
    Reopen,
}

/// The content of every post of a `PostsInTx`, 3.2 KB.
fn long_content() -> String {
    "long".repeat(800)
}

fn at(ms: i64) -> Timestamp {
    Timestamp::from(1_700_000_000_000_000 + ms * 1000)
}

fn user(id: Uuid, name: &str) -> User {
    User { id, username: name.into(), email: format!("{name}@example.com"), password_hash: "x".into(), created_at: at(1), posts: () }
}

pub fn post(id: Uuid, author: Uuid, slug: &str, content: &str) -> Post {
    Post {
        id,
        title: format!("On {slug}"),
        slug: slug.into(),
        content: content.into(),
        published: slug.len() % 2 == 0,
        published_at: None,
        created_at: at(2),
        updated_at: at(3),
        author,
        tags: (),
    }
}

fn tag(id: Uuid, name: &str) -> Tag {
    Tag { id, name: name.into(), posts: () }
}

/// The live records, in full, and links.
#[derive(Clone, Debug, Default)]
pub struct State {
    pub users: BTreeMap<Uuid, User>,
    pub posts: BTreeMap<Uuid, Post>,
    pub tags: BTreeMap<Uuid, Tag>,
    pub links: BTreeSet<(Uuid, Uuid)>,
}

/// Records compare by their JSON: generated records have no `PartialEq`.
impl PartialEq for State {
    fn eq(&self, other: &State) -> bool {
        let json = |s: &State| serde_json::to_string(&(&s.users, &s.posts, &s.tags)).unwrap();
        self.links == other.links && json(self) == json(other)
    }
}

impl State {
    /// What `self` holds that `other` does not, and the other way round,
    /// record by record: a failure names the rows that differ.
    pub fn diff(&self, other: &State) -> String {
        fn side<R: Serialize>(name: &str, a: &BTreeMap<Uuid, R>, b: &BTreeMap<Uuid, R>, out: &mut Vec<String>) {
            let json = |r: &R| {
                let text = serde_json::to_string(r).unwrap();
                if text.len() > 160 { format!("{}…", &text[..160]) } else { text }
            };
            for (id, r) in a {
                match b.get(id) {
                    None => out.push(format!("{name} {id:?} only here: {}", json(r))),
                    Some(o) if json(o) != json(r) => out.push(format!("{name} {id:?} here {} there {}", json(r), json(o))),
                    Some(_) => {}
                }
            }
            for (id, r) in b {
                if !a.contains_key(id) {
                    out.push(format!("{name} {id:?} only there: {}", json(r)));
                }
            }
        }
        let mut out = Vec::new();
        side("user", &self.users, &other.users, &mut out);
        side("post", &self.posts, &other.posts, &mut out);
        side("tag", &self.tags, &other.tags, &mut out);
        out.extend(self.links.difference(&other.links).map(|l| format!("link {l:?} only here")));
        out.extend(other.links.difference(&self.links).map(|l| format!("link {l:?} only there")));
        out.join("\n")
    }

    pub fn load(db: &Database) -> State {
        State {
            users: db.user.all().into_iter().map(|r| (r.id, r)).collect(),
            posts: db.post.all().into_iter().map(|r| (r.id, r)).collect(),
            tags: db.tag.all().into_iter().map(|r| (r.id, r)).collect(),
            links: db.post_tag_link.pairs().into_iter().collect(),
        }
    }

    /// The state after `op` returned.
    pub fn apply(&mut self, op: &Op) {
        match op {
            Op::CreateUser(id, name) => drop(self.users.insert(*id, user(*id, name))),
            Op::CreatePost(id, author, slug) => drop(self.posts.insert(*id, post(*id, *author, slug, "words"))),
            Op::UpdatePost(id, content) => self.posts.get_mut(id).unwrap().content = content.clone(),
            Op::DeletePost(id) | Op::DeletePostInTx(id) => {
                self.posts.remove(id);
                self.links.retain(|(p, _)| p != id);
            }
            Op::CreateTag(id, name) => drop(self.tags.insert(*id, tag(*id, name))),
            Op::Link(p, t) => drop(self.links.insert((*p, *t))),
            Op::Unlink(p, t) => drop(self.links.remove(&(*p, *t))),
            Op::PostWithTag(p, author, t, name) => {
                self.posts.insert(*p, post(*p, *author, name, "words"));
                self.tags.insert(*t, tag(*t, name));
            }
            Op::PostsInTx(author, ids, name) => {
                for (k, id) in ids.iter().enumerate() {
                    self.posts.insert(*id, post(*id, *author, &format!("{name}-{k}"), &long_content()));
                }
            }
            Op::Checkpoint | Op::Compact | Op::Reopen => {}
        }
    }

    /// A write the state allows next, drawn from `rng`.
    pub fn choose(&self, rng: &mut fastrand::Rng, n: usize) -> Op {
        let id = |rng: &mut fastrand::Rng| Uuid::from_bytes(rng.u128(1..).to_le_bytes());
        let pick = |rng: &mut fastrand::Rng, keys: Vec<Uuid>| (!keys.is_empty()).then(|| keys[rng.usize(..keys.len())]);
        let (users, posts, tags) = (self.users.keys().copied().collect(), self.posts.keys().copied().collect(), self.tags.keys().copied().collect());
        let Some(author) = pick(rng, users) else { return Op::CreateUser(id(rng), format!("user{n}")) };
        let post = pick(rng, posts);
        let tag = pick(rng, tags);
        let live = pick(rng, Vec::from_iter(self.links.iter().map(|(p, _)| *p)));
        match (rng.u32(..100), post, tag) {
            (0..=7, ..) => Op::CreateUser(id(rng), format!("user{n}")),
            (8..=22, ..) | (23..=34, None, _) => Op::CreatePost(id(rng), author, format!("post{n}")),
            (23..=34, Some(p), _) => Op::UpdatePost(p, format!("edit{n}")),
            (35..=41, Some(p), _) => Op::DeletePost(p),
            (42..=49, ..) | (50..=69, _, None) => Op::CreateTag(id(rng), format!("tag{n}")),
            (50..=69, Some(p), Some(t)) => Op::Link(p, t),
            (70..=77, ..) if live.is_some() => {
                let p = live.unwrap();
                let t = self.links.iter().find(|(l, _)| *l == p).unwrap().1;
                Op::Unlink(p, t)
            }
            (78..=87, ..) => Op::PostWithTag(id(rng), author, id(rng), format!("both{n}")),
            (88..=93, Some(p), _) => Op::DeletePostInTx(p),
            (94..=96, ..) => Op::PostsInTx(author, (0..24).map(|_| id(rng)).collect(), format!("many{n}")),
            _ => Op::Checkpoint,
        }
    }
}

/// Performs `op` through the generated API.
pub fn perform(db: &mut Database, op: &Op) {
    match op {
        Op::CreateUser(id, name) => drop(db.create_user(user(*id, name)).expect("create user")),
        Op::CreatePost(id, author, slug) => drop(db.create_post(post(*id, *author, slug, "words")).expect("create post")),
        Op::UpdatePost(id, content) => {
            let old = db.post.get(*id).expect("the post to update");
            assert!(db.update_post(*id, Post { content: content.as_str().into(), ..old }).expect("update post"));
        }
        Op::DeletePost(id) => assert!(db.delete_post(*id).expect("delete post")),
        Op::CreateTag(id, name) => drop(db.create_tag(tag(*id, name)).expect("create tag")),
        Op::Link(p, t) => db.link_post_tag(*p, *t),
        Op::Unlink(p, t) => assert!(db.unlink_post_tag(*p, *t)),
        Op::PostWithTag(p, author, t, name) => db
            .transaction(|tx| {
                tx.create_post(post(*p, *author, name, "words"))?;
                tx.create_tag(tag(*t, name))?;
                Ok(())
            })
            .expect("post with tag"),
        Op::DeletePostInTx(id) => assert!(db.transaction(|tx| tx.delete_post(*id)).expect("delete in a transaction")),
        Op::PostsInTx(author, ids, name) => db
            .transaction(|tx| {
                for (k, id) in ids.iter().enumerate() {
                    tx.create_post(post(*id, *author, &format!("{name}-{k}"), &long_content()))?;
                }
                Ok(())
            })
            .expect("posts in a transaction"),
        Op::Checkpoint => db.checkpoint().expect("checkpoint"),
        Op::Compact => db.compact(),
        Op::Reopen => unreachable!("the writer reopens the database itself"),
    }
}

/// Every finder and traversal agrees with the scan `state`.
pub fn check_indexes(db: &Database, state: &State) {
    for (id, u) in &state.users {
        assert_eq!(db.user.get_by_username(&u.username).map(|u| u.id), Some(*id), "get_by_username {}", u.username);
    }
    for (id, p) in &state.posts {
        assert_eq!(db.post.get_by_slug(&p.slug).map(|p| p.id), Some(*id), "get_by_slug {}", p.slug);
        assert!(db.user_posts(p.author).iter().any(|q| q.id == *id), "user_posts has {}", p.slug);
        let mut tags: Vec<Uuid> = db.post_tags(*id).iter().map(|t| t.id).collect();
        tags.sort();
        let want: Vec<Uuid> = state.links.iter().filter(|(p, _)| p == id).map(|(_, t)| *t).collect();
        assert_eq!(tags, want, "post_tags of {}", p.slug);
    }
    for (id, t) in &state.tags {
        assert_eq!(db.tag.get_by_name(&t.name).map(|t| t.id), Some(*id), "get_by_name {}", t.name);
    }
}

/// The seed of a power-loss run: POWER_SEED, else the clock. Printed, so
/// that a failure can be replayed.
pub fn power_seed() -> u64 {
    let seed = std::env::var("POWER_SEED").ok().and_then(|s| s.parse().ok()).unwrap_or_else(|| {
        std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().as_nanos() as u64
    });
    eprintln!("power loss seed {seed} (set POWER_SEED to replay)");
    seed
}

/// One run of a writer program under the recorder, in a scratch directory
/// of its own: where it wrote, its report, and every change it made.
pub struct Recorded {
    pub scratch: generated_support::ScratchDir,
    pub data: PathBuf,
    pub report: PathBuf,
    pub changes: Vec<Change>,
}

/// Runs `writer` (the path of a writer program) under the recorder, with
/// its data directory, its report and then `args`, and `env` set too.
pub fn record_run(name: &str, writer: &str, args: &[String], env: &[(&str, &str)]) -> Recorded {
    let scratch = generated_support::ScratchDir::in_memory(name);
    let run = scratch.path().join("run");
    let (data, report, log) = (run.join("data"), run.join("report"), scratch.path().join("changes.log"));
    std::fs::create_dir_all(&run).unwrap();
    let status = std::process::Command::new(writer)
        .args([data.to_str().unwrap(), report.to_str().unwrap()])
        .args(args)
        .envs(env.iter().copied())
        .env("LD_PRELOAD", generated_support::fault_shim())
        .env("BRINTDB_RECORD_IO", &log)
        .env("BRINTDB_RECORD_UNDER", format!("{}/", run.display()))
        .status()
        .expect("run the writer");
    assert!(status.success(), "the writer failed: {status}");
    let changes = read_changes(&log);
    Recorded { scratch, data, report, changes }
}

/// Writes the crash image `disk` leaves under `loss` of the files under
/// `data` to `dir`.
pub fn write_image(disk: &Disk, loss: Loss, rng: &mut fastrand::Rng, data: &Path, dir: &Path) {
    for (path, bytes) in disk.image(loss, rng) {
        let Ok(rel) = path.strip_prefix(data) else { continue };
        let to = dir.join(rel);
        std::fs::create_dir_all(to.parent().unwrap()).unwrap();
        std::fs::write(to, bytes).unwrap();
    }
}

/// The writer's report lines that reached the kernel among `changes`.
pub fn report_lines(changes: &[Change], report: &Path) -> Vec<String> {
    let mut text = Vec::new();
    for change in changes {
        if let Change::Write { path, data, .. } = change
            && path == report
        {
            text.extend_from_slice(data);
        }
    }
    String::from_utf8(text).unwrap().lines().map(str::to_string).collect()
}

/// The files of a directory, relative to it, the lock left out. A
/// directory removed while it is read (a compaction's old tree, which goes
/// on a thread of its own) is left out.
pub fn files(dir: &Path) -> Vec<PathBuf> {
    let mut out = Vec::new();
    let mut todo = vec![dir.to_path_buf()];
    while let Some(d) = todo.pop() {
        let entries = match std::fs::read_dir(&d) {
            Err(e) if e.kind() == std::io::ErrorKind::NotFound && d != dir => continue,
            entries => entries.unwrap(),
        };
        for entry in entries {
            let path = entry.unwrap().path();
            if path.is_dir() {
                todo.push(path);
            } else if !path.ends_with(".brintdb.lock") {
                out.push(path.strip_prefix(dir).unwrap().to_path_buf());
            }
        }
    }
    out.sort();
    out
}

/// Copies the files of `from` to `to`, as `files` finds them; a file
/// removed meanwhile is left out, as a kill would find it gone.
pub fn copy_dir(from: &Path, to: &Path) {
    for file in files(from) {
        std::fs::create_dir_all(to.join(&file).parent().unwrap()).unwrap();
        match std::fs::copy(from.join(&file), to.join(&file)) {
            Err(e) if e.kind() == std::io::ErrorKind::NotFound => {}
            copied => drop(copied.unwrap()),
        }
    }
}

/// What a power loss keeps of the changes a file had since its last sync.
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub enum Loss {
    /// None of them.
    Nothing,
    /// All of them.
    Everything,
    /// A prefix of them, the last kept write torn at a random byte one time
    /// in three.
    Prefix,
    /// Each 4 KiB page any one of its versions since the sync (the version
    /// the sync left, zero bytes where the file was shorter, included),
    /// chosen apart from its neighbours; the file any of its lengths since
    /// the sync. A drive promises no order inside an unsynced range.
    Pages,
}

impl Loss {
    /// A loss drawn as the power-loss tests draw them: pages half the time.
    pub fn draw(rng: &mut fastrand::Rng) -> Loss {
        match rng.u8(..8) {
            0..=3 => Loss::Pages,
            4 | 5 => Loss::Prefix,
            6 => Loss::Nothing,
            _ => Loss::Everything,
        }
    }
}

const PAGE: usize = 4096;

/// A file as a power loss can find it.
#[derive(Clone, Default)]
struct FileState {
    /// What its last sync made durable.
    durable: Vec<u8>,
    /// What the writer left (the kernel's view).
    current: Vec<u8>,
    /// The changes since the last sync, in order.
    pending: Vec<Change>,
    /// Every version since the last sync of each page the pending changes
    /// touched, the durable one first.
    pages: BTreeMap<usize, Vec<Vec<u8>>>,
    /// Its lengths since the last sync, the durable one first.
    lengths: Vec<usize>,
}

fn page_of(bytes: &[u8], page: usize) -> Vec<u8> {
    let mut out = vec![0u8; PAGE];
    let from = (page * PAGE).min(bytes.len());
    let to = ((page + 1) * PAGE).min(bytes.len());
    out[..to - from].copy_from_slice(&bytes[from..to]);
    out
}

fn apply(bytes: &mut Vec<u8>, change: &Change, keep: Option<usize>) {
    match change {
        Change::Write { offset, data, .. } => {
            let data = &data[..keep.unwrap_or(data.len()).min(data.len())];
            let end = *offset as usize + data.len();
            if bytes.len() < end {
                bytes.resize(end, 0);
            }
            bytes[*offset as usize..end].copy_from_slice(data);
        }
        Change::Truncate { len, .. } => bytes.resize(*len as usize, 0),
        _ => {}
    }
}

impl FileState {
    fn change(&mut self, change: &Change) {
        if self.lengths.is_empty() {
            self.lengths.push(self.durable.len());
        }
        let (from, to) = match change {
            Change::Write { offset, data, .. } => (*offset as usize, *offset as usize + data.len()),
            Change::Truncate { len, .. } => {
                let (len, now) = (*len as usize, self.current.len());
                (len.min(now), len.max(now))
            }
            _ => (0, 0),
        };
        let touched = if to > from { from / PAGE..=(to - 1) / PAGE } else { 1..=0 };
        for page in touched.clone() {
            let durable = &self.durable;
            self.pages.entry(page).or_insert_with(|| vec![page_of(durable, page)]);
        }
        apply(&mut self.current, change, None);
        // A cut changes no page's bytes: a length that reverts finds the
        // pages past the cut as they were, never zeroed.
        let cut = matches!(change, Change::Truncate { .. });
        for page in touched.filter(|&page| !cut || page * PAGE < self.current.len()) {
            let version = page_of(&self.current, page);
            self.pages.get_mut(&page).unwrap().push(version);
        }
        self.lengths.push(self.current.len());
        self.pending.push(change.clone());
    }

    fn sync(&mut self) {
        self.durable.clone_from(&self.current);
        self.pending.clear();
        self.pages.clear();
        self.lengths.clear();
    }

    fn image(&self, loss: Loss, rng: &mut fastrand::Rng) -> Vec<u8> {
        match loss {
            Loss::Nothing => self.durable.clone(),
            Loss::Everything => self.current.clone(),
            Loss::Prefix => {
                let mut bytes = self.durable.clone();
                let kept = rng.usize(..=self.pending.len());
                for (k, change) in self.pending[..kept].iter().enumerate() {
                    let torn = k + 1 == kept && rng.u8(..3) == 0;
                    let keep = match change {
                        Change::Write { data, .. } if torn => Some(rng.usize(..=data.len())),
                        _ => None,
                    };
                    apply(&mut bytes, change, keep);
                }
                bytes
            }
            Loss::Pages => {
                let Some(&longest) = self.lengths.iter().max() else { return self.current.clone() };
                let mut bytes = self.current.clone();
                bytes.resize(longest, 0);
                for (&page, versions) in &self.pages {
                    let version = &versions[rng.usize(..versions.len())];
                    let from = (page * PAGE).min(bytes.len());
                    let to = ((page + 1) * PAGE).min(bytes.len());
                    bytes[from..to].copy_from_slice(&version[..to - from]);
                }
                bytes.truncate(self.lengths[rng.usize(..self.lengths.len())]);
                bytes
            }
        }
    }
}

/// The files under the recorded directory as the recorder's changes leave
/// them, taken in order, from which crash images are cut at any moment.
/// Renames and unlinks count as durable at once (the write path syncs a
/// file before it renames it into place); an exchange of two directories
/// moves every file under them.
#[derive(Default)]
pub struct Disk {
    files: HashMap<PathBuf, FileState>,
    taken: usize,
}

impl Disk {
    /// Takes the changes from the last one taken up to `upto`.
    pub fn take(&mut self, changes: &[Change], upto: usize) {
        for change in &changes[self.taken..upto] {
            match change {
                Change::Write { path, .. } | Change::Truncate { path, .. } => {
                    self.files.entry(path.clone()).or_default().change(change);
                }
                Change::Sync { path } => self.files.entry(path.clone()).or_default().sync(),
                Change::Rename { from, to } => {
                    let file = self.files.remove(from).unwrap_or_default();
                    self.files.insert(to.clone(), file);
                }
                Change::Exchange { a, b } => {
                    let moved = |path: &Path| {
                        [(a, b), (b, a)].into_iter().find_map(|(from, to)| path.strip_prefix(from).ok().map(|rest| to.join(rest)))
                    };
                    self.files = std::mem::take(&mut self.files)
                        .into_iter()
                        .map(|(path, file)| (moved(&path).unwrap_or(path), file))
                        .collect();
                }
                Change::Unlink { path } => drop(self.files.remove(path)),
                Change::SyncDir { .. } => {}
                // Every file the disk model knows is on the one file system.
                Change::SyncFs { .. } => self.files.values_mut().for_each(FileState::sync),
            }
        }
        self.taken = self.taken.max(upto);
    }

    /// Every file as a power loss now leaves it under `loss`.
    pub fn image(&self, loss: Loss, rng: &mut fastrand::Rng) -> Vec<(PathBuf, Vec<u8>)> {
        let mut files: Vec<(&PathBuf, &FileState)> = self.files.iter().collect();
        // The same seed makes the same image.
        files.sort_by(|a, b| a.0.cmp(b.0));
        files.into_iter().map(|(path, file)| (path.clone(), file.image(loss, rng))).collect()
    }
}

/// Checks that every exchange of a model's directories is on the drive (its
/// parent directory synced) before any log is synced again, and returns the
/// number of exchanges: a write to the new files acknowledged ahead of it
/// would be lost with it, the old tree back in place.
pub fn exchanges_are_synced_before_a_log_is(changes: &[Change]) -> usize {
    let mut unsynced: Option<(usize, &Path)> = None;
    let mut exchanges = 0;
    for (k, change) in changes.iter().enumerate() {
        match change {
            Change::Exchange { a, .. } => {
                exchanges += 1;
                unsynced = Some((k, a.parent().unwrap()));
            }
            Change::SyncDir { path } if unsynced.is_some_and(|(_, dir)| dir == path) => unsynced = None,
            Change::SyncFs { .. } => unsynced = None,
            Change::Sync { path } if path.extension().is_some_and(|e| e == "log") => {
                if let Some((at, _)) = unsynced {
                    panic!("change {k}: {} is synced before the exchange of change {at} is", path.display());
                }
            }
            _ => {}
        }
    }
    exchanges
}
