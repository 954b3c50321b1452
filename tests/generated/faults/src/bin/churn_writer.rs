//! The process the compaction kill test kills. `churn_writer DIR ROUND SEED`
//! opens the blog database in DIR (recovering it), tops its posts up to a
//! few hundred, then updates them over and over, with creates, deletes,
//! links and transactions among the updates, so that a compaction starts
//! every thousand writes or so and runs beside the writes that follow. It
//! prints `try <op>` before each write and `ack <op>` once the generated
//! API returned it, until it is killed.
use generated::*;
use generated_faults::{Op, State, at, fresh_id, perform, post, say, tag, user};

const POSTS: usize = 300;

fn choose(rng: &mut fastrand::Rng, state: &State, name: &str) -> Op {
    let Some(&author) = state.users.keys().next() else {
        return Op::CreateUser(User { id: fresh_id(rng), ..user(name) });
    };
    let new_post = |rng: &mut fastrand::Rng| Post { id: fresh_id(rng), ..post(name, author) };
    let posts: Vec<&Post> = state.posts.values().collect();
    if posts.len() < POSTS {
        return Op::CreatePost(new_post(rng));
    }
    let some = |rng: &mut fastrand::Rng| posts[rng.usize(..posts.len())];
    match rng.u32(..100) {
        0..=71 => {
            let p = some(rng);
            Op::UpdatePost(Post { content: format!("edit {name}"), updated_at: at(rng.i64(4..1000)), ..p.clone() })
        }
        72..=78 => Op::CreatePost(new_post(rng)),
        79..=84 => Op::DeletePost(some(rng).id),
        85..=91 => Op::PostWithTag(new_post(rng), Tag { id: fresh_id(rng), ..tag(&format!("{name}-t")) }),
        92..=95 => Op::DeletePostInTx(some(rng).id),
        _ => match state.tags.keys().next() {
            Some(&t) => Op::Link(some(rng).id, t),
            None => Op::CreateTag(Tag { id: fresh_id(rng), ..tag(name) }),
        },
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let [_, dir, round, seed] = &args[..] else {
        panic!("usage: churn_writer DIR ROUND SEED");
    };
    let mut db = Database::open_at(dir.into());
    let mut state = State::load(&db);
    let mut rng = fastrand::Rng::with_seed(seed.parse().unwrap());
    for n in 0.. {
        let op = choose(&mut rng, &state, &format!("r{round}-{n}"));
        say("try", &op);
        perform(&mut db, &op);
        state.apply(&op);
        say("ack", &op);
    }
}
