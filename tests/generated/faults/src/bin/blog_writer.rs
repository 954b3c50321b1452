//! The process the kill loop kills. `blog_writer DIR ROUND SEED [COUNT]`
//! opens the blog database in DIR (recovering it) and performs random writes
//! until it is killed (or, given COUNT, that many, then closes the database),
//! printing `try <op>` before each and `ack <op>` once the generated API has
//! returned it.
use brintdb_types::Uuid;
use generated::*;
use generated_faults::{Op, State, at, fresh_id, perform, post, say, tag, user};

fn pick<T: Clone>(rng: &mut fastrand::Rng, items: &[T]) -> Option<T> {
    (!items.is_empty()).then(|| items[rng.usize(..items.len())].clone())
}

fn choose(rng: &mut fastrand::Rng, state: &State, name: &str) -> Op {
    let users: Vec<Uuid> = state.users.keys().copied().collect();
    let posts: Vec<Post> = state.posts.values().cloned().collect();
    let tags: Vec<Uuid> = state.tags.keys().copied().collect();
    let Some(author) = pick(rng, &users) else {
        return Op::CreateUser(User { id: fresh_id(rng), ..user(name) });
    };
    let new_post = |rng: &mut fastrand::Rng| Post { id: fresh_id(rng), ..post(name, author) };
    match rng.u32(..100) {
        0..=9 => Op::CreateUser(User { id: fresh_id(rng), ..user(name) }),
        10..=29 => Op::CreatePost(new_post(rng)),
        30..=49 => match pick(rng, &posts) {
            Some(p) => Op::UpdatePost(Post { content: format!("edit {name}"), updated_at: at(rng.i64(4..1000)), ..p }),
            None => Op::CreatePost(new_post(rng)),
        },
        50..=57 => match pick(rng, &posts) {
            Some(p) => Op::DeletePost(p.id),
            None => Op::Checkpoint,
        },
        58..=65 => Op::CreateTag(Tag { id: fresh_id(rng), ..tag(name) }),
        66..=79 => match (pick(rng, &posts), pick(rng, &tags)) {
            (Some(p), Some(t)) => Op::Link(p.id, t),
            _ => Op::CreateTag(Tag { id: fresh_id(rng), ..tag(name) }),
        },
        80..=89 => Op::PostWithTag(new_post(rng), Tag { id: fresh_id(rng), ..tag(&format!("{name}-t")) }),
        90..=96 => match pick(rng, &posts) {
            Some(p) => Op::DeletePostInTx(p.id),
            None => Op::Compact,
        },
        97..=98 => Op::Checkpoint,
        _ => Op::Compact,
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let (dir, round, seed, count) = match &args[..] {
        [_, dir, round, seed] => (dir, round, seed, usize::MAX),
        [_, dir, round, seed, count] => (dir, round, seed, count.parse().unwrap()),
        _ => panic!("usage: blog_writer DIR ROUND SEED [COUNT]"),
    };
    let mut db = Database::open_at(dir.into());
    let mut state = State::load(&db);
    let mut rng = fastrand::Rng::with_seed(seed.parse().unwrap());
    for n in 0..count {
        let op = choose(&mut rng, &state, &format!("r{round}-{n}"));
        say("try", &op);
        perform(&mut db, &op);
        state.apply(&op);
        say("ack", &op);
    }
}
