//! The member cluster: members keyed by a short code, posts keyed by the
//! instant they were written (a reply refers to another post), one profile
//! per member keyed by the member itself, and links between members. Their
//! keys are fixed-width text and time, where the catalog's are numbers.
use std::ops::RangeInclusive;

use brintdb_types::InlineStr;

use super::check::{Ctx, finder, getter, ranged};
use super::*;

/// Member codes of every length up to the column's 12 bytes, in the
/// characters a key may hold.
pub const MEMBER_CODES: &[&str] = &["a", "A", "ab", "m1", "m2", "m3", "m4", "m5", "x-y_z", "~!$&'()*", "a:b@c", "twelve-bytes"];
pub const HANDLES: u32 = 24;
pub const THEMES: &[&str] = &["dark", "light", "", "sixteen-bytes-xy"];
pub const SCORES: RangeInclusive<i64> = -3..=5;
pub const BADGES: &[[u8; 4]] = &[[0, 0, 0, 0], [0, 0, 0, 1], [1, 2, 3, 4], [255; 4]];
pub const TOKENS: u8 = 8;
pub const LEVELS: RangeInclusive<u32> = 0..=5;

pub fn token(n: u8) -> Uuid {
    Uuid::from_bytes([n; 16])
}

pub fn code(text: &str) -> InlineStr<12> {
    InlineStr::try_from(text).unwrap()
}

/// The members' side of the model.
#[derive(Clone, Default)]
pub struct Members {
    pub members: BTreeMap<String, Member>,
    pub posts: BTreeMap<Timestamp, Post>,
    pub profiles: BTreeMap<String, Profile>,
    pub peers: BTreeSet<(String, String)>,
}

impl Members {
    fn handle_taken(&self, handle: &str, by_other_than: &str) -> bool {
        self.members.values().any(|m| m.handle == handle && m.id.as_str() != by_other_than)
    }

    fn post_refusal(&self, post: &Post) -> Option<ValidationError> {
        if !self.members.contains_key(post.author.as_str()) {
            return Some(ValidationError::DanglingReference { model: "Post", field: "author", target: "Member" });
        }
        match post.reply_to {
            Some(to) if !self.posts.contains_key(&to) => {
                Some(ValidationError::DanglingReference { model: "Post", field: "reply_to", target: "Post" })
            }
            _ => None,
        }
    }

    /// A post's delete: its replies lose their reference.
    fn remove_post(&mut self, id: Timestamp) {
        self.posts.remove(&id);
        for reply in self.posts.values_mut().filter(|p| p.reply_to == Some(id)) {
            reply.reply_to = None;
        }
    }

    /// A member's delete: its posts and its profile go with it, and so do
    /// its links either way.
    fn remove_member(&mut self, id: &str) {
        self.members.remove(id);
        let posts: Vec<Timestamp> = self.posts.values().filter(|p| p.author.as_str() == id).map(|p| p.id).collect();
        for post in posts {
            self.remove_post(post);
        }
        self.profiles.remove(id);
        self.peers.retain(|(l, r)| l != id && r != id);
    }
}

impl Writer {
    fn member_code(&mut self) -> &'static str {
        MEMBER_CODES[self.rng.usize(..MEMBER_CODES.len())]
    }

    fn some_post(&mut self, m: &Members) -> Option<Timestamp> {
        let posts: Vec<Timestamp> = m.posts.keys().copied().collect();
        match self.rng.u8(..10) {
            0..4 => None,
            4 => Some(Timestamp::from_micros(12_345)),
            _ if posts.is_empty() => None,
            _ => Some(posts[self.rng.usize(..posts.len())]),
        }
    }

    fn post(&mut self, m: &Members) -> Post {
        let author = if self.rng.u8(..20) == 0 { "zz" } else { self.member_code() };
        Post { id: Timestamp::from_micros(0), author: code(author), reply_to: self.some_post(m), score: self.rng.i64(SCORES), replies: () }
    }

    fn profile(&mut self, id: &str) -> Profile {
        let r = &mut self.rng;
        Profile {
            id: code(id),
            theme: THEMES[r.usize(..THEMES.len())].to_string(),
            badge: BADGES[r.usize(..BADGES.len())],
            token: token(r.u8(..TOKENS)),
            seen_at: Timestamp::from_micros(1_700_000_000_000_000 + r.i64(0..4_000) * 397),
            level: r.u32(LEVELS),
            mood: if r.bool() { None } else { Some(TIERS[r.usize(..TIERS.len())]) },
            away_since: if r.bool() { None } else { Some(instant(r)) },
        }
    }

    /// One random write to the member cluster, checked like the catalog's.
    pub fn member_step(&mut self, db: &mut Database, m: &mut Members) {
        match self.rng.u8(..16) {
            0..2 => {
                let id = self.member_code();
                let handle = format!("h{}", self.rng.u32(..HANDLES));
                let expected = if m.members.contains_key(id) {
                    Some(ValidationError::Unique { model: "Member", field: "id" })
                } else if m.handle_taken(&handle, "") {
                    Some(ValidationError::Unique { model: "Member", field: "handle" })
                } else {
                    None
                };
                let record = Member { id: code(id), handle, peers: (), posts: () };
                match db.create_member(record.clone()) {
                    Ok(got) if expected.is_none() => {
                        assert_eq!(got.as_str(), id);
                        m.members.insert(id.to_string(), record);
                    }
                    got => assert_eq!(got.err(), expected, "create_member({record:?})"),
                }
            }
            2 => {
                let id = self.member_code();
                let handle = format!("h{}", self.rng.u32(..HANDLES));
                let expected = match m.members.contains_key(id) {
                    false => Ok(false),
                    true if m.handle_taken(&handle, id) => Err(ValidationError::Unique { model: "Member", field: "handle" }),
                    true => Ok(true),
                };
                let record = Member { id: code(id), handle, peers: (), posts: () };
                assert_eq!(db.update_member(code(id), record.clone()), expected, "update_member({record:?})");
                if expected == Ok(true) {
                    m.members.insert(id.to_string(), record);
                }
            }
            3 => {
                let id = self.member_code();
                let live = m.members.contains_key(id);
                assert_eq!(db.delete_member(code(id)), Ok(live), "delete_member({id})");
                m.remove_member(id);
            }
            4..8 => {
                let post = self.post(m);
                let expected = m.post_refusal(&post);
                match db.create_post(post.clone()) {
                    Ok(id) if expected.is_none() => {
                        assert!(!m.posts.contains_key(&id), "create_post gave the live id {id}");
                        m.posts.insert(id, Post { id, ..post });
                    }
                    got => assert_eq!(got.err(), expected, "create_post({post:?})"),
                }
            }
            8..10 => {
                let posts: Vec<Timestamp> = m.posts.keys().copied().collect();
                let Some(&id) = self.choose(&posts) else { return };
                let mut post = m.posts[&id].clone();
                match self.rng.u8(..3) {
                    0 => post.author = code(self.member_code()),
                    1 => post.reply_to = self.some_post(m),
                    _ => post.score = self.rng.i64(SCORES),
                }
                let expected = m.post_refusal(&post).map_or(Ok(true), Err);
                assert_eq!(db.update_post(id, post.clone()), expected, "update_post({post:?})");
                if expected == Ok(true) {
                    m.posts.insert(id, post);
                }
            }
            10 => {
                let posts: Vec<Timestamp> = m.posts.keys().copied().collect();
                let Some(&id) = self.choose(&posts) else { return };
                assert_eq!(db.delete_post(id), Ok(true), "delete_post({id})");
                m.remove_post(id);
            }
            11..13 => {
                let id = self.member_code();
                let record = self.profile(id);
                let token_taken = m.profiles.values().any(|p| p.token == record.token && p.id.as_str() != id);
                let unique_token = ValidationError::Unique { model: "Profile", field: "token" };
                let stored = |record: &Profile| Profile {
                    seen_at: record.seen_at.floor_to_micros(1_000),
                    away_since: record.away_since.map(second),
                    ..record.clone()
                };
                if m.profiles.contains_key(id) {
                    let expected = if token_taken { Err(unique_token) } else { Ok(true) };
                    assert_eq!(db.update_profile(code(id), record.clone()), expected, "update_profile({record:?})");
                    if expected.is_ok() {
                        m.profiles.insert(id.to_string(), stored(&record));
                    }
                } else {
                    let expected = if !m.members.contains_key(id) {
                        Some(ValidationError::DanglingReference { model: "Profile", field: "id", target: "Member" })
                    } else {
                        token_taken.then_some(unique_token)
                    };
                    match db.create_profile(record.clone()) {
                        Ok(got) if expected.is_none() => {
                            assert_eq!(got.as_str(), id);
                            m.profiles.insert(id.to_string(), stored(&record));
                        }
                        got => assert_eq!(got.err(), expected, "create_profile({record:?})"),
                    }
                }
            }
            13 => {
                let id = self.member_code();
                let live = m.profiles.remove(id).is_some();
                assert_eq!(db.delete_profile(code(id)), Ok(live), "delete_profile({id})");
            }
            14 => {
                let members: Vec<String> = m.members.keys().cloned().collect();
                let (Some(a), Some(b)) = (self.choose(&members).cloned(), self.choose(&members).cloned()) else { return };
                db.link_member_member(code(&a), code(&b));
                m.peers.insert((a, b));
            }
            _ => {
                let (a, b) = (self.member_code(), self.member_code());
                let live = m.peers.remove(&(a.to_string(), b.to_string()));
                assert_eq!(db.unlink_member_member(code(a), code(b)), live, "unlink_member_member({a}, {b})");
            }
        }
    }
}

pub(crate) fn check_members(c: &Ctx) {
    let m = &c.m.members;
    assert_eq!(canon(c.db.member.all()), canon(m.members.values()), "all members");
    assert_eq!(canon(c.db.post.all()), canon(m.posts.values()), "all posts");
    assert_eq!(canon(c.db.profile.all()), canon(m.profiles.values()), "all profiles");
    assert_eq!(canon(c.reader.post.all_at(&c.snap.post)), canon(m.posts.values()), "all posts on a reader");
    for id in MEMBER_CODES.iter().copied().chain(["zz"]) {
        assert_eq!(c.db.member.get(code(id)).map(|r| json(&r)), m.members.get(id).map(json), "member {id}");
        assert_eq!(c.db.profile.get(code(id)).map(|r| json(&r)), m.profiles.get(id).map(json), "profile {id}");
        let posts = canon(m.posts.values().filter(|p| p.author.as_str() == id));
        finder!(c, post, find_by_author, find_by_author_at, (id), posts.clone());
        assert_eq!(canon(c.db.member_posts(code(id))), posts, "member_posts({id})");
        let profiles = canon(m.profiles.get(id));
        finder!(c, profile, find_by_id, find_by_id_at, (id), profiles);
        for score in SCORES {
            let want = canon(m.posts.values().filter(|p| p.author.as_str() == id && p.score == score));
            finder!(c, post, find_by_author_and_score, find_by_author_and_score_at, (id, score), want);
        }
    }
    for n in 0..=HANDLES {
        let handle = format!("h{n}");
        let want = canon(m.members.values().filter(|r| r.handle == handle));
        finder!(c, member, find_by_handle, find_by_handle_at, (handle.as_str()), want.clone());
        getter!(c, member, get_by_handle, get_by_handle_at, handle.as_str(), want);
    }
    for to in [None, Some(Timestamp::from_micros(12_345))].into_iter().chain(m.posts.keys().map(|p| Some(*p))) {
        let want = canon(m.posts.values().filter(|p| p.reply_to == to));
        finder!(c, post, find_by_reply_to, find_by_reply_to_at, (to), want.clone());
        if let Some(to) = to {
            assert_eq!(canon(c.db.post_replies(to)), want, "post_replies({to})");
        }
    }
    for score in SCORES.chain([99]) {
        finder!(c, post, find_by_score, find_by_score_at, (score), canon(m.posts.values().filter(|p| p.score == score)));
    }
    for theme in THEMES.iter().copied().chain(["absent"]) {
        finder!(c, profile, find_by_theme, find_by_theme_at, (theme), canon(m.profiles.values().filter(|p| p.theme == theme)));
    }
    profile_finders(c);
    score_ranges(c);
    member_relations(c);
}

fn profile_finders(c: &Ctx) {
    let profiles = &c.m.members.profiles;
    let want = |keep: &dyn Fn(&Profile) -> bool| canon(profiles.values().filter(|p| keep(p)));
    for badge in BADGES.iter().copied().chain([[9; 4]]) {
        finder!(c, profile, find_by_badge, find_by_badge_at, (badge), want(&|p| p.badge == badge));
    }
    for n in 0..=TOKENS {
        let t = token(n);
        let found = finder!(c, profile, find_by_token, find_by_token_at, (t), want(&|p| p.token == t));
        getter!(c, profile, get_by_token, get_by_token_at, t, found);
        assert_eq!(profile_scan(c, c.db.profile.__rows_by_token(&t.to_string())), want(&|p| p.token == t), "__rows_by_token({t})");
    }
    let seen: BTreeSet<Timestamp> = profiles.values().map(|p| p.seen_at).collect();
    for t in seen.iter().flat_map(|t| [*t, Timestamp::from_micros(t.as_micros() + 999)]) {
        let ms = t.floor_to_micros(1_000);
        finder!(c, profile, find_by_seen_at, find_by_seen_at_at, (t), want(&|p| p.seen_at == ms));
        assert_eq!(profile_scan(c, c.db.profile.__rows_by_seen_at(&t.to_string())), want(&|p| p.seen_at == ms), "__rows_by_seen_at({t})");
    }
    for level in LEVELS.chain([77]) {
        finder!(c, profile, find_by_level, find_by_level_at, (level), want(&|p| p.level == level));
        assert_eq!(profile_scan(c, c.db.profile.__rows_by_level(&level.to_string())), want(&|p| p.level == level), "__rows_by_level({level})");
        for mood in [None].into_iter().chain(TIERS.iter().map(|t| Some(*t))) {
            let both = want(&|p| p.mood == mood && p.level == level);
            finder!(c, profile, find_by_mood_and_level, find_by_mood_and_level_at, (mood, level), both);
        }
    }
    for mood in [None].into_iter().chain(TIERS.iter().map(|t| Some(*t))) {
        finder!(c, profile, find_by_mood, find_by_mood_at, (mood), want(&|p| p.mood == mood));
    }
    let away: BTreeSet<Option<Timestamp>> = profiles.values().map(|p| p.away_since).chain([None]).collect();
    for since in away {
        let later = since.map(|t| Timestamp::from_micros(t.as_micros() + 999_999));
        finder!(c, profile, find_by_away_since, find_by_away_since_at, (later), want(&|p| p.away_since == since));
    }
    // Range finders, the order included: by key, then by id.
    let ranged = |key: &dyn Fn(&Profile) -> i64, lo: Option<i64>, hi: Option<i64>, desc: bool, limit: Option<usize>| {
        let mut rows: Vec<&Profile> =
            profiles.values().filter(|p| lo.is_none_or(|l| key(p) >= l) && hi.is_none_or(|h| key(p) <= h)).collect();
        rows.sort_by(|a, b| if desc { key(b).cmp(&key(a)) } else { key(a).cmp(&key(b)) }.then(a.id.as_str().cmp(b.id.as_str())));
        rows.truncate(limit.unwrap_or(usize::MAX));
        rows.into_iter().map(json).collect::<Vec<_>>()
    };
    for (lo, hi, desc, limit) in [(None, None, false, None), (Some(1), Some(3), true, Some(4)), (Some(4), None, false, Some(2)), (None, Some(0), true, None)] {
        let got = ranged!(c, profile, find_by_level_range, (lo, hi, desc, limit));
        assert_eq!(got, ranged(&|p| p.level as i64, lo.map(|v| v as i64), hi.map(|v| v as i64), desc, limit), "find_by_level_range({lo:?}, {hi:?}, {desc}, {limit:?})");
    }
    let base = 1_700_000_000_000_000;
    for (lo, hi, desc, limit) in [(None, None, true, None), (Some(base + 400_123), Some(base + 900_000), false, None), (Some(base + 1_000_500), None, true, Some(3))] {
        let (lo, hi) = (lo.map(Timestamp::from_micros), hi.map(Timestamp::from_micros));
        let got = ranged!(c, profile, find_by_seen_at_range, (lo, hi, desc, limit));
        let floor = |t: Timestamp| t.floor_to_micros(1_000).as_micros();
        assert_eq!(got, ranged(&|p| p.seen_at.as_micros(), lo.map(floor), hi.map(floor), desc, limit), "find_by_seen_at_range({lo:?}, {hi:?}, {desc}, {limit:?})");
    }
}

/// A profile scan over a push-down row set, as the model would answer it.
fn profile_scan(c: &Ctx, rows: Option<Vec<usize>>) -> Vec<serde_json::Value> {
    assert!(rows.is_some(), "a push-down value did not parse");
    let ids: Vec<String> = c.db.profile.__with_scan(rows, |_| true, |views| views.iter().map(|v| v.id.as_str().to_string()).collect());
    canon(ids.iter().map(|id| &c.m.members.profiles[id]))
}

fn score_ranges(c: &Ctx) {
    let posts = &c.m.members.posts;
    for (lo, hi) in [(None, None), (Some(-1), Some(2)), (Some(3), None), (None, Some(-2)), (Some(4), Some(1))] {
        for (desc, limit) in [(false, None), (true, Some(3)), (true, None), (false, Some(0))] {
            let got = ranged!(c, post, find_by_score_range, (lo, hi, desc, limit));
            // Ids are instants here; within one score they come in time order.
            let mut rows: Vec<&Post> =
                posts.values().filter(|p| lo.is_none_or(|l| p.score >= l) && hi.is_none_or(|h| p.score <= h)).collect();
            rows.sort_by(|a, b| if desc { b.score.cmp(&a.score) } else { a.score.cmp(&b.score) }.then(a.id.cmp(&b.id)));
            rows.truncate(limit.unwrap_or(usize::MAX));
            let want: Vec<serde_json::Value> = rows.into_iter().map(json).collect();
            assert_eq!(got, want, "find_by_score_range({lo:?}, {hi:?}, {desc}, {limit:?})");
        }
    }
}

fn member_relations(c: &Ctx) {
    let m = &c.m.members;
    for (id, post) in &m.posts {
        let author = m.members.get(post.author.as_str()).map(json);
        let reply_to = post.reply_to.and_then(|to| m.posts.get(&to)).map(json);
        assert!(author.is_some(), "the model holds a post of a missing member");
        assert_eq!(c.db.post_author(post).map(|r| json(&r)), author, "post_author of {id}");
        assert_eq!(c.db.post_reply_to(post).map(|r| json(&r)), reply_to, "post_reply_to of {id}");
        let want = serde_json::json!({ "post": json(post), "author": author, "reply_to": reply_to });
        assert_eq!(c.db.post_with_relations(*id).map(|r| json(&r)), Some(want), "post_with_relations({id})");
    }
    for (id, profile) in &m.profiles {
        let member = m.members.get(id).map(json);
        assert_eq!(c.db.profile_id(profile).map(|r| json(&r)), member, "profile_id of {id}");
        let want = serde_json::json!({ "profile": json(profile), "id": member });
        assert_eq!(c.db.profile_with_relations(code(id)).map(|r| json(&r)), Some(want), "profile_with_relations({id})");
    }
    let mut pairs: Vec<(String, String)> =
        c.db.member_member_link.pairs().into_iter().map(|(l, r)| (l.as_str().to_string(), r.as_str().to_string())).collect();
    pairs.sort();
    assert_eq!(pairs, m.peers.iter().cloned().collect::<Vec<_>>(), "member pairs");
    for id in MEMBER_CODES.iter().copied().chain(["zz"]) {
        let want = canon(m.peers.iter().filter(|(l, _)| l == id).map(|(_, r)| &m.members[r]));
        assert_eq!(canon(c.db.member_peers(code(id))), want, "member_peers({id})");
        assert_eq!(canon(c.db.member_peers_at(&c.snap, code(id))), want, "member_peers_at({id})");
        assert_eq!(canon(c.reader.member_peers_at(&c.snap, code(id))), want, "reader member_peers_at({id})");
    }
}
