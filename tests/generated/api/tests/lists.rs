//! List requests: page limits, filters of every kind, sorts, projections,
//! and the read paths answering alike.

use generated_api::{Api, item, kinds};
use serde_json::{Value, json};

const U1: &str = "00000000-0000-4000-8000-000000000001";
const U2: &str = "00000000-0000-4000-8000-000000000002";

#[tokio::test]
async fn page_limits_clamp_and_offsets_past_the_end_give_nothing() {
    let server = kinds("limits", &[]);
    let api = Api::new(&server);
    for n in 0..25 {
        api.create("/api/owner", &json!({"name": format!("o{n}")})).await;
    }
    // (query, rows, total, limit, offset)
    let cases = [
        ("", 20, 25, 20, 0),
        ("?limit=5000", 25, 25, 200, 0),
        ("?limit=7&offset=21", 4, 25, 7, 21),
        ("?offset=25", 0, 25, 20, 25),
        ("?offset=400", 0, 25, 20, 400),
        ("?foo=1", 20, 25, 20, 0),
        // No rows, only the count: on every read path, sorted or not.
        ("?limit=0", 0, 25, 0, 0),
        ("?limit=00&offset=3&sort=name&order=desc", 0, 25, 0, 3),
        ("?limit=0&name=o7", 0, 1, 0, 0),
        ("?limit=0&name=o7&sort=id", 0, 1, 0, 0),
        ("?limit=0&as_of=1000&sort=name", 0, 25, 0, 0),
        // Too large clamps, an offset to what a JSON number holds exactly.
        ("?limit=99999999999999999999999", 25, 25, 200, 0),
        ("?offset=99999999999999999999999", 0, 25, 20, (1_usize << 53) - 1),
    ];
    for (query, rows, total, limit, offset) in cases {
        let (status, body) = api.get(&format!("/api/owner{query}")).await;
        assert_eq!(status, 200, "{query}");
        assert_eq!(body["data"].as_array().unwrap().len(), rows, "{query}");
        assert_eq!((body["total"].clone(), body["limit"].clone(), body["offset"].clone()), (json!(total), json!(limit), json!(offset)), "{query}");
    }
    let (_, first) = api.get("/api/owner?limit=2").await;
    assert_eq!(first["data"], json!([{"id": 1, "name": "o0"}, {"id": 2, "name": "o1"}]));
    for bad in ["-1", "abc", "1.5", ""] {
        let (status, body) = api.get(&format!("/api/owner?as_of={bad}")).await;
        assert_eq!((status, body), (400, json!({"error": "as_of must be a non-negative integer watermark"})), "{bad}");
    }
    let (status, body) = api.get("/api/owner?as_of=0").await;
    assert_eq!((status, body["data"].clone(), body["total"].clone()), (200, json!([]), json!(0)));
}

async fn fixture(api: &Api) {
    api.create("/api/item", &item(json!({
        "label": "a", "limit": 3, "count": 5, "delta": -1, "score": 3.0, "weight": 0.5, "flag": true,
        "note": "n", "code": "c1", "nick": "nk", "ref_id": U1, "at_ms": "2024-01-01T00:00:00.250Z",
        "status": "Open", "state": "Closed", "tag": [97, 98, 0, 0],
    }))).await;
    api.create("/api/item", &item(json!({
        "label": "b", "limit": 4, "delta": 2, "shift": 7, "score": 3.5, "maybe": true, "code": "c2",
        "ref_id": U2, "other_id": U1, "at_s": "2024-01-02T00:00:00Z", "price": "2", "status": "Closed",
        "tag": [99, 0, 0, 0],
    }))).await;
    api.create("/api/item", &item(json!({"label": "a", "limit": 3, "code": "c3", "score": -1.0, "status": "Archived"}))).await;
}

#[tokio::test]
async fn filters_of_every_kind_match_typed_values() {
    let server = kinds("filters", &[]);
    let api = Api::new(&server);
    fixture(&api).await;
    // (query, ids)
    let cases: &[(&str, &[&str])] = &[
        ("label=a", &["1", "3"]),
        ("limit=3", &["1", "3"]),
        ("count=5", &["1"]),
        ("delta=-1", &["1"]),
        ("shift=7", &["2"]),
        ("score=3", &["1"]),
        ("score=NaN", &[]),
        ("weight=0.5", &["1"]),
        ("flag=true", &["1"]),
        ("maybe=true", &["2"]),
        ("note=n", &["1"]),
        ("note=", &[]),
        ("nick=nk", &["1"]),
        ("code=c2", &["2"]),
        ("code=C2", &[]),
        ("ref_id=00000000-0000-4000-8000-000000000002", &["2"]),
        ("other_id=00000000-0000-4000-8000-000000000001", &["2"]),
        ("at_s=2024-01-01T00:00:00.750Z", &["1", "3"]),
        ("at_ms=2024-01-01T00:00:00.250900Z", &["1"]),
        ("at_us=2024-01-01T00:00:00.000001Z", &["1", "2", "3"]),
        ("at_us=2024-01-01T00:00:00.000002Z", &[]),
        ("price=1.5", &["1", "3"]),
        ("price=2.00", &["2"]),
        ("status=Closed", &["2"]),
        ("state=Closed", &["1"]),
        ("tag=ab", &["1", "3"]),
        ("tag=c", &["2"]),
        // Within the width: four bytes, eight characters.
        ("tag=%C3%A9%C3%A9", &[]),
        ("nick=%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9", &[]),
        ("label=a&status=Archived", &["3"]),
        ("status=Open&label=b", &[]),
        ("foo=1", &["1", "2", "3"]),
    ];
    for (query, ids) in cases {
        let want: Vec<String> = ids.iter().map(|s| s.to_string()).collect();
        assert_eq!(api.ids(&format!("/api/item?{query}")).await, want, "{query}");
        assert_eq!(api.ids(&format!("/api/item?{query}&as_of=1000")).await, want, "{query} as of now");
        assert_eq!(api.ids(&format!("/api/item?{query}&projection=summary")).await, want, "{query} projected");
    }
    // A field named `limit` is the page size and a filter at once.
    let (_, body) = api.get("/api/item?limit=3").await;
    assert_eq!((body["limit"].clone(), body["total"].clone()), (json!(3), json!(2)));
}

#[tokio::test]
async fn list_parameters_that_do_not_parse_are_refused_naming_them() {
    let server = kinds("refusals", &[]);
    let api = Api::new(&server);
    fixture(&api).await;
    const SORTS: &str = "sort must be one of: id, limit, count, delta, shift, score, weight, flag, maybe, label, note, \
                         code, nick, ref_id, other_id, at_s, at_ms, at_us, price, status, state, tag";
    let statuses = "one of: Open, Closed, Archived";
    // (query, error)
    let cases: Vec<(&str, String)> = vec![
        ("limit=abc", "limit must be a non-negative integer".into()),
        ("limit=-3", "limit must be a non-negative integer".into()),
        ("limit=%2B3", "limit must be a non-negative integer".into()),
        ("limit=", "limit must be a non-negative integer".into()),
        ("offset=1.5", "offset must be a non-negative integer".into()),
        // `limit` is a u32 field too, and must read as both.
        ("limit=5000000000", "limit must be an integer from 0 to 4294967295".into()),
        ("order=DESC", "order must be asc or desc".into()),
        ("sort=label&order=sideways", "order must be asc or desc".into()),
        ("sort=nope", SORTS.into()),
        ("sort=Status&order=desc", SORTS.into()),
        ("sort=data", SORTS.into()),
        ("count=-1", "count must be an integer from 0 to 18446744073709551615".into()),
        ("delta=3000000000", "delta must be an integer from -2147483648 to 2147483647".into()),
        ("shift=x", "shift must be an integer from -9223372036854775808 to 9223372036854775807".into()),
        ("score=abc", "score must be a number, NaN, inf or -inf".into()),
        ("flag=yes", "flag must be true or false".into()),
        ("maybe=True", "maybe must be true or false".into()),
        ("ref_id=nope", "ref_id must be a UUID".into()),
        ("at_s=yesterday", "at_s must be an RFC 3339 date and time".into()),
        ("price=1%2C5", "price must be a decimal number".into()),
        ("status=closed", format!("status must be {statuses}")),
        ("state=", format!("state must be {statuses}")),
        ("tag=abcde", "tag must be at most 4 bytes".into()),
        ("tag=%C3%A9%C3%A9%C3%A9", "tag must be at most 4 bytes".into()),
        ("code=123456789", "code must be at most 8 characters".into()),
        // A field no filter reads is refused, not ignored: every row would
        // come back as though it matched.
        ("data=1", "data is a field this list cannot filter on".into()),
        ("owner=1", "owner is a field this list cannot filter on".into()),
        ("owner=", "owner is a field this list cannot filter on".into()),
        ("label=a&owner=1", "owner is a field this list cannot filter on".into()),
        // The page window first, then the order, the sort and the filters in field order.
        ("flag=yes&sort=nope&limit=x", "limit must be a non-negative integer".into()),
        ("flag=yes&sort=nope", SORTS.into()),
        ("status=x&flag=yes", "flag must be true or false".into()),
    ];
    for (query, error) in &cases {
        for extra in ["", "&as_of=1000", "&projection=summary"] {
            let (status, body) = api.get(&format!("/api/item?{query}{extra}")).await;
            assert_eq!((status, body), (400, json!({"error": error})), "{query}{extra}");
        }
    }
    let (status, body) = api.get("/api/owner?sort=name&order=desc&offset=x").await;
    assert_eq!((status, body), (400, json!({"error": "offset must be a non-negative integer"})));
    let (status, body) = api.get("/api/owner?sort=nope").await;
    assert_eq!((status, body), (400, json!({"error": "sort must be one of: id, name"})));
}

#[tokio::test]
async fn sorts_agree_on_every_read_path() {
    let server = kinds("sorts", &[]);
    let api = Api::new(&server);
    fixture(&api).await;
    // (query, ids)
    let cases: &[(&str, &[&str])] = &[
        ("sort=weight", &["2", "3", "1"]),
        ("sort=weight&order=desc", &["1", "3", "2"]),
        ("sort=status", &["1", "2", "3"]),
        ("sort=status&order=desc", &["3", "2", "1"]),
        ("sort=label", &["1", "3", "2"]),
        ("sort=label&order=desc", &["2", "3", "1"]),
        ("sort=score", &["3", "1", "2"]),
        ("sort=tag&order=desc", &["2", "3", "1"]),
        // Ordered integer fields: a page walks their index.
        ("sort=delta", &["1", "3", "2"]),
        ("sort=delta&order=desc", &["2", "3", "1"]),
        ("sort=limit", &["1", "3", "2"]),
        ("sort=limit&order=desc", &["2", "3", "1"]),
        ("sort=limit&order=desc&offset=1", &["3", "1"]),
        ("sort=delta&offset=3", &[]),
    ];
    for (query, ids) in cases {
        let want: Vec<String> = ids.iter().map(|s| s.to_string()).collect();
        for extra in ["", "&as_of=1000", "&projection=summary"] {
            assert_eq!(api.ids(&format!("/api/item?{query}{extra}")).await, want, "{query}{extra}");
        }
    }
}

#[tokio::test]
async fn nan_and_signed_zeros_sort_in_a_total_order() {
    let server = kinds("nan", &[]);
    let api = Api::new(&server);
    // (score, weight) in insertion order; ids 1..
    let rows = [
        (json!("NaN"), json!(1.0)),
        (json!(-0.0), json!("NaN")),
        (json!(1.0), json!(null)),
        (json!(0.0), json!(-0.0)),
        (json!("NaN"), json!(0.0)),
        (json!(-1.0), json!(null)),
    ];
    for (n, (score, weight)) in rows.iter().enumerate() {
        api.create("/api/item", &item(json!({"score": score, "weight": weight, "code": format!("n{n}")}))).await;
    }
    let (_, one) = api.get("/api/item/1").await;
    assert_eq!(one["score"], json!("NaN"), "NaN travels as a string");
    // Ties come in id order ascending and reverse descending.
    let cases: &[(&str, &[&str])] = &[
        ("sort=score", &["6", "2", "4", "3", "1", "5"]),
        ("sort=score&order=desc", &["5", "1", "3", "4", "2", "6"]),
        ("sort=weight", &["3", "6", "4", "5", "1", "2"]),
        ("sort=weight&order=desc", &["2", "1", "5", "4", "6", "3"]),
    ];
    for (query, ids) in cases {
        let want: Vec<String> = ids.iter().map(|s| s.to_string()).collect();
        for extra in ["", "&as_of=1000", "&projection=summary", "&label=x"] {
            assert_eq!(api.ids(&format!("/api/item?{query}{extra}")).await, want, "{query}{extra}");
        }
    }
}

#[tokio::test]
async fn rows_of_one_value_follow_their_id_after_updates_move_them() {
    let server = kinds("ties", &[]);
    let api = Api::new(&server);
    // Six items of two labels, limits and statuses; then items 1 and 2 are
    // rewritten, unchanged, which moves them behind the others on disk.
    for n in 0..6u64 {
        let (label, status) = if n % 2 == 0 { ("a", "Open") } else { ("b", "Closed") };
        api.create("/api/item", &item(json!({"label": label, "limit": n % 2, "status": status, "code": format!("t{n}")}))).await;
    }
    for id in [1, 2] {
        let (label, status) = if id % 2 == 1 { ("a", "Open") } else { ("b", "Closed") };
        let body = item(json!({"label": label, "limit": (id + 1) % 2, "status": status, "code": format!("t{}", id - 1)}));
        assert_eq!(api.put(&format!("/api/item/{id}"), &body).await.0, 200);
    }
    // (query, ids): a ranking (label), an index walk (limit), the status
    // index's matches ranked and in row order. (`limit` is a field of Item,
    // so a page size would filter too.)
    let cases: &[(&str, &[&str])] = &[
        ("sort=label", &["1", "3", "5", "2", "4", "6"]),
        ("sort=label&order=desc", &["6", "4", "2", "5", "3", "1"]),
        ("sort=limit", &["1", "3", "5", "2", "4", "6"]),
        ("sort=limit&order=desc", &["6", "4", "2", "5", "3", "1"]),
        ("status=Open&sort=limit&order=desc", &["5", "3", "1"]),
        ("status=Open&sort=limit&offset=1", &["3", "5"]),
        ("status=Closed", &["4", "6", "2"]),
        ("sort=id&order=desc&offset=4", &["2", "1"]),
    ];
    for (query, ids) in cases {
        let want: Vec<String> = ids.iter().map(|s| s.to_string()).collect();
        for extra in ["", "&projection=summary"] {
            assert_eq!(api.ids(&format!("/api/item?{query}{extra}")).await, want, "{query}{extra}");
        }
    }
    // A snapshot lists in row order before it sorts: its ties follow the id too.
    for (query, ids) in &cases[..4] {
        let want: Vec<String> = ids.iter().map(|s| s.to_string()).collect();
        assert_eq!(api.ids(&format!("/api/item?{query}&as_of=1000")).await, want, "{query}&as_of");
    }
}

#[tokio::test]
async fn projections_narrow_get_and_list() {
    let server = kinds("projections", &[]);
    let api = Api::new(&server);
    fixture(&api).await;
    // (`limit` is a field of Item, so it would filter too.)
    let (status, body) = api.get("/api/item?projection=summary&sort=label&offset=1").await;
    assert_eq!(status, 200);
    assert_eq!(
        body,
        json!({"data": [{"id": 3, "label": "a", "status": "Archived"}, {"id": 2, "label": "b", "status": "Closed"}],
               "total": 3, "limit": 20, "offset": 1})
    );
    // (path, status, body)
    let cases: Vec<(&str, u16, Value)> = vec![
        ("/api/item/1?projection=summary", 200, json!({"id": 1, "label": "a", "status": "Open"})),
        ("/api/item/1?projection=summary&as_of=abc", 200, json!({"id": 1, "label": "a", "status": "Open"})),
        ("/api/item/9?projection=summary", 404, json!({"error": "not found"})),
        ("/api/item/x?projection=nope", 400, json!({"error": "invalid id"})),
        ("/api/item/1?projection=Summary", 400, json!({"error": "unknown projection"})),
        ("/api/item/1?projection=", 400, json!({"error": "unknown projection"})),
        ("/api/item?projection=nope", 400, json!({"error": "unknown projection"})),
        ("/api/item?projection=summary&as_of=x", 400, json!({"error": "as_of must be a non-negative integer watermark"})),
    ];
    for (path, status, want) in cases {
        assert_eq!(api.get(path).await, (status, want), "{path}");
    }
    let (_, as_of) = api.get("/api/item?projection=summary&as_of=1").await;
    assert_eq!(as_of, json!({"data": [{"id": 1, "label": "a", "status": "Open"}], "total": 1, "limit": 20, "offset": 0}));
    // Owners have no projection: the key is an ordinary one.
    api.create("/api/owner", &json!({"name": "o"})).await;
    assert_eq!(api.ids("/api/owner?projection=nope").await, vec!["1".to_string()]);
}

// A small deterministic generator; the seed is printed on failure.
struct Lcg(u64);
impl Lcg {
    fn next(&mut self, n: u64) -> u64 {
        self.0 = self.0.wrapping_mul(6364136223846793005).wrapping_add(1442695040888963407);
        (self.0 >> 33) % n
    }
}

#[tokio::test]
async fn live_reads_answer_as_the_snapshot_of_now() {
    let server = kinds("cross", &[]);
    let api = Api::new(&server);
    let seed = 0x5eed_u64;
    let mut rng = Lcg(seed);
    let labels = ["a", "b", "c"];
    let statuses = ["Open", "Closed", "Archived"];
    let scores = [json!(1.0), json!(-0.0), json!(0.0), json!("NaN"), json!(2.5)];
    let mut live: Vec<u64> = Vec::new();
    for step in 0..120 {
        let body = |rng: &mut Lcg| {
            item(json!({
                "label": labels[rng.next(3) as usize],
                "status": statuses[rng.next(3) as usize],
                "limit": rng.next(4),
                "score": scores[rng.next(5) as usize],
                "weight": if rng.next(2) == 0 { Value::Null } else { json!(rng.next(3) as f64) },
                "code": format!("k{step}"),
            }))
        };
        match rng.next(4) {
            0 | 1 => {
                let id = api.create("/api/item", &body(&mut rng)).await;
                live.push(id.parse().unwrap());
            }
            2 if !live.is_empty() => {
                let id = live[rng.next(live.len() as u64) as usize];
                assert_eq!(api.put(&format!("/api/item/{id}"), &body(&mut rng)).await.0, 200);
            }
            _ if !live.is_empty() => {
                let id = live.remove(rng.next(live.len() as u64) as usize);
                assert_eq!(api.delete(&format!("/api/item/{id}")).await.0, 204);
            }
            _ => {}
        }
    }
    let (_, snap) = api.get("/snapshot").await;
    let w = snap["watermarks"]["Item"].as_u64().unwrap();
    for _ in 0..40 {
        let mut query = Vec::new();
        if rng.next(2) == 0 {
            query.push(format!("label={}", labels[rng.next(3) as usize]));
        }
        if rng.next(3) == 0 {
            query.push(format!("status={}", statuses[rng.next(3) as usize]));
        }
        if rng.next(3) == 0 {
            query.push(format!("limit={}", rng.next(4)));
        }
        if rng.next(2) == 0 {
            let field = ["score", "weight", "label", "status", "id"][rng.next(5) as usize];
            query.push(format!("sort={field}"));
            if rng.next(2) == 0 {
                query.push("order=desc".to_string());
            }
        }
        if rng.next(2) == 0 {
            query.push(format!("offset={}", rng.next(10)));
        }
        let q = query.join("&");
        let (s1, now) = api.get(&format!("/api/item?{q}")).await;
        let (s2, then) = api.get(&format!("/api/item?{q}&as_of={w}")).await;
        assert_eq!((s1, s2), (200, 200));
        assert_eq!(now, then, "seed {seed:#x}, query {q}");
    }
}
