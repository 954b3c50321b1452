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
