use brintdb_query_params::{DEFAULT_LIMIT, Pagination, QueryParams};
use std::collections::HashMap;

type Query<'a> = &'a [(&'a str, &'a str)];

fn params(pairs: &[(&str, &str)]) -> QueryParams {
    let map: HashMap<String, String> = pairs
        .iter()
        .map(|(k, v)| (k.to_string(), v.to_string()))
        .collect();
    QueryParams::from_map(map)
}

#[test]
fn limit_and_offset_parse_alike_as_unsigned_decimals_or_fall_back() {
    // (query, limit, offset)
    let cases: &[(Query, usize, usize)] = &[
        (&[], DEFAULT_LIMIT, 0),
        (&[("limit", "7"), ("offset", "3")], 7, 3),
        (&[("limit", "007")], 7, 0),
        (&[("limit", "-1"), ("offset", "-1")], DEFAULT_LIMIT, 0),
        (&[("limit", "+5"), ("offset", " 5")], DEFAULT_LIMIT, 0),
        (&[("limit", ""), ("offset", "1.5")], DEFAULT_LIMIT, 0),
        (&[("limit", "abc"), ("offset", "")], DEFAULT_LIMIT, 0),
        // A count too large for the word is the largest one.
        (
            &[
                ("limit", "99999999999999999999999"),
                ("offset", "99999999999999999999999"),
            ],
            usize::MAX,
            usize::MAX,
        ),
        (&[("limit", "0")], 0, 0),
    ];
    for (query, limit, offset) in cases {
        let qp = params(query);
        assert_eq!(qp.pagination.limit, *limit, "limit of {query:?}");
        assert_eq!(qp.pagination.offset, *offset, "offset of {query:?}");
    }
}

#[test]
fn sort_is_present_exactly_when_given_and_desc_in_any_case() {
    // (query, sort field, descending)
    let cases: &[(Query, Option<&str>, bool)] = &[
        (&[], None, false),
        (&[("order", "desc")], None, false),
        (&[("sort", "name")], Some("name"), false),
        (&[("sort", "name"), ("order", "desc")], Some("name"), true),
        (&[("sort", "name"), ("order", "DESC")], Some("name"), true),
        (&[("sort", "name"), ("order", "Desc")], Some("name"), true),
        (&[("sort", "name"), ("order", "asc")], Some("name"), false),
        (
            &[("sort", "name"), ("order", "descending")],
            Some("name"),
            false,
        ),
        (&[("sort", ""), ("order", " desc")], Some(""), false),
    ];
    for (query, field, descending) in cases {
        let qp = params(query);
        assert_eq!(
            qp.sort.as_ref().map(|s| s.field.as_str()),
            *field,
            "{query:?}"
        );
        if let Some(sort) = &qp.sort {
            assert_eq!(sort.is_descending(), *descending, "{query:?}");
        }
    }
}

#[test]
fn apply_clips_the_window_and_saturates() {
    let rows: Vec<u32> = (0..10).collect();
    // (limit, offset, expected window)
    let cases: &[(usize, usize, &[u32])] = &[
        (3, 0, &[0, 1, 2]),
        (3, 8, &[8, 9]),
        (3, 10, &[]),
        (3, 50, &[]),
        (0, 2, &[]),
        (usize::MAX, 9, &[9]),
        (usize::MAX, usize::MAX, &[]),
    ];
    for (limit, offset, expected) in cases {
        let page = Pagination {
            limit: *limit,
            offset: *offset,
        };
        assert_eq!(
            page.apply(&rows),
            *expected,
            "limit {limit} offset {offset}"
        );
    }
    let empty: [u32; 0] = [];
    assert!(
        Pagination {
            limit: 5,
            offset: 5
        }
        .apply(&empty)
        .is_empty()
    );
}

const RULES: brintdb_query_params::ListRules = brintdb_query_params::ListRules {
    sortable: &["id", "age"],
    filters: &[
        brintdb_query_params::FilterRule {
            key: "age",
            parses: |want| want.parse::<u32>().is_ok(),
            expected: "an integer from 0 to 4294967295",
        },
        brintdb_query_params::FilterRule {
            key: "limit",
            parses: |want| want.parse::<u8>().is_ok(),
            expected: "an integer from 0 to 255",
        },
    ],
    unfilterable: &["author", "tags"],
};

fn strict(
    pairs: Query,
    rules: &brintdb_query_params::ListRules,
) -> Result<QueryParams, (String, String)> {
    let map: HashMap<String, String> = pairs
        .iter()
        .map(|(k, v)| (k.to_string(), v.to_string()))
        .collect();
    QueryParams::parse(&map, rules).map_err(|e| (e.name.clone(), e.to_string()))
}

#[test]
fn the_strict_reading_refuses_what_the_lenient_one_falls_back_from_and_names_it() {
    // (query, refused parameter and text)
    let cases: &[(Query, &str, &str)] = &[
        (
            &[("limit", "abc")],
            "limit",
            "limit must be a non-negative integer",
        ),
        (
            &[("limit", "-3")],
            "limit",
            "limit must be a non-negative integer",
        ),
        (
            &[("limit", "")],
            "limit",
            "limit must be a non-negative integer",
        ),
        (
            &[("offset", "+3")],
            "offset",
            "offset must be a non-negative integer",
        ),
        (
            &[("offset", "1.5")],
            "offset",
            "offset must be a non-negative integer",
        ),
        (&[("order", "DESC")], "order", "order must be asc or desc"),
        (
            &[("order", "sideways"), ("sort", "id")],
            "order",
            "order must be asc or desc",
        ),
        (&[("sort", "nope")], "sort", "sort must be one of: id, age"),
        (&[("sort", "Age")], "sort", "sort must be one of: id, age"),
        (&[("sort", "")], "sort", "sort must be one of: id, age"),
        (
            &[("age", "abc")],
            "age",
            "age must be an integer from 0 to 4294967295",
        ),
        (
            &[("age", "")],
            "age",
            "age must be an integer from 0 to 4294967295",
        ),
        // A count that is also a filter must read as both.
        (
            &[("limit", "300")],
            "limit",
            "limit must be an integer from 0 to 255",
        ),
        // The page window is checked first, then the order, the sort and the filters in rule order.
        (
            &[("limit", "x"), ("order", "x"), ("sort", "x"), ("age", "x")],
            "limit",
            "limit must be a non-negative integer",
        ),
        (
            &[("order", "x"), ("sort", "x"), ("age", "x")],
            "order",
            "order must be asc or desc",
        ),
        (
            &[("sort", "x"), ("age", "x")],
            "sort",
            "sort must be one of: id, age",
        ),
        // A field no filter reads, whatever the value: answering every row
        // would pass for a filtered answer.
        (
            &[("author", "00000000-0000-4000-8000-000000000001")],
            "author",
            "author is a field this list cannot filter on",
        ),
        (
            &[("tags", "")],
            "tags",
            "tags is a field this list cannot filter on",
        ),
        (
            &[("tags", "x"), ("age", "x")],
            "age",
            "age must be an integer from 0 to 4294967295",
        ),
    ];
    for (query, name, message) in cases {
        assert_eq!(
            strict(query, &RULES).unwrap_err(),
            (name.to_string(), message.to_string()),
            "{query:?}"
        );
    }
}

#[test]
fn the_strict_reading_keeps_what_parses_and_caps_counts_at_two_to_the_53_less_one() {
    let qp = strict(
        &[
            ("limit", "7"),
            ("offset", "3"),
            ("sort", "age"),
            ("order", "desc"),
            ("age", "30"),
            ("other", "x"),
        ],
        &RULES,
    )
    .unwrap();
    assert_eq!((qp.pagination.limit, qp.pagination.offset), (7, 3));
    let sort = qp.sort.unwrap();
    assert_eq!((sort.field.as_str(), sort.is_descending()), ("age", true));
    let asc = strict(&[("sort", "id"), ("order", "asc")], &RULES).unwrap();
    assert!(!asc.sort.unwrap().is_descending());
    assert_eq!(strict(&[], &RULES).unwrap(), params(&[]));
    let huge = strict(&[("offset", "99999999999999999999999")], &RULES).unwrap();
    assert_eq!(huge.pagination.offset, brintdb_query_params::MAX_COUNT);
    assert_eq!(brintdb_query_params::MAX_COUNT, 9_007_199_254_740_991);
    // A model with no sortable field keeps any sort as the lenient reading does.
    let none = brintdb_query_params::ListRules {
        sortable: &[],
        filters: &[],
        unfilterable: &[],
    };
    assert_eq!(
        strict(&[("sort", "nope")], &none)
            .unwrap()
            .sort
            .unwrap()
            .field,
        "nope"
    );
}
