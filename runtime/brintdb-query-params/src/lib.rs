//! Query-string parameters of generated API servers.
//!
//! A list request's query map becomes a [`QueryParams`]: the page window
//! (`limit`, `offset`) and an optional [`Sort`] (`sort`, `order`).
//! [`QueryParams::from_map`] lets values that do not parse fall back to their
//! defaults; [`QueryParams::parse`] refuses them, and filter values that do
//! not read as their fields' types, naming the parameter.

use std::collections::HashMap;

mod strict;

pub use strict::{FilterRule, InvalidParam, ListRules, MAX_COUNT};

/// The page size used when a request names none. Generated handlers replace
/// it with their own clamped value.
pub const DEFAULT_LIMIT: usize = 50;

/// The parsed parameters of one list request.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct QueryParams {
    pub pagination: Pagination,
    /// Present exactly when the request gives `sort`.
    pub sort: Option<Sort>,
}

/// The page window: `limit` rows starting at `offset`.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct Pagination {
    pub limit: usize,
    pub offset: usize,
}

/// The requested order: the field name as given, and the direction.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Sort {
    pub field: String,
    descending: bool,
}

impl Sort {
    pub fn new(field: impl Into<String>, descending: bool) -> Self {
        Sort {
            field: field.into(),
            descending,
        }
    }

    /// True exactly when the request's `order` was `desc`, in any ASCII case.
    pub fn is_descending(&self) -> bool {
        self.descending
    }
}

impl QueryParams {
    /// Reads `limit` and `offset` with [`parse_count`] (anything else gives
    /// the default: [`DEFAULT_LIMIT`] and 0), `sort` as the field name and
    /// `order` as the direction.
    pub fn from_map(map: HashMap<String, String>) -> QueryParams {
        QueryParams::read(&map)
    }

    fn read(map: &HashMap<String, String>) -> QueryParams {
        let limit = map
            .get("limit")
            .and_then(|value| parse_count(value))
            .unwrap_or(DEFAULT_LIMIT);
        let offset = map
            .get("offset")
            .and_then(|value| parse_count(value))
            .unwrap_or(0);
        let descending = map
            .get("order")
            .is_some_and(|value| value.eq_ignore_ascii_case("desc"));
        let sort = map
            .get("sort")
            .map(|field| Sort::new(field.clone(), descending));
        QueryParams {
            pagination: Pagination { limit, offset },
            sort,
        }
    }
}

impl Pagination {
    /// The window `[min(offset, len), min(offset + limit, len))` of `rows`;
    /// the sum saturates, so no offset or limit can overflow or panic.
    pub fn apply<'a, T>(&self, rows: &'a [T]) -> &'a [T] {
        let start = self.offset.min(rows.len());
        let end = self.offset.saturating_add(self.limit).min(rows.len());
        &rows[start..end]
    }
}

/// A count given as an unsigned decimal: digits only (`+5`, ` 5` and `-0`
/// are none), and a number past `usize::MAX` reads as `usize::MAX`, so that
/// a bound applied to it clamps rather than falls back to a default.
pub fn parse_count(value: &str) -> Option<usize> {
    if value.is_empty() || !value.bytes().all(|b| b.is_ascii_digit()) {
        return None;
    }
    Some(value.parse().unwrap_or(usize::MAX))
}
