//! The strict reading of a list request, as a server's OpenAPI document
//! declares its parameters: a page count is digits, `order` is `asc` or
//! `desc`, `sort` names a sortable field, a filter value reads as its
//! field's type, and no key names a field the list cannot filter on. The
//! first parameter that does not is refused with a text that names it.

use std::collections::HashMap;
use std::fmt;

use crate::{QueryParams, parse_count};

/// The largest count every JSON reader holds exactly (2^53 − 1, a
/// JavaScript number's integer range): larger page counts read as this one.
pub const MAX_COUNT: usize = (1 << 53) - 1;

/// What one model's list reads beyond its page window.
#[derive(Debug, Clone, Copy)]
pub struct ListRules {
    /// The fields `sort` may name. Empty when the model has none, and then
    /// any `sort` keeps the scan order.
    pub sortable: &'static [&'static str],
    pub filters: &'static [FilterRule],
    /// The model's fields a list cannot filter on, less the keys the list
    /// reads itself (`limit`, `sort`, …). A key naming one is refused: left
    /// to pass, it would answer every row as if it had filtered them. A key
    /// that names no field at all is not the model's to refuse.
    pub unfilterable: &'static [&'static str],
}

/// How the value of one `?field=value` filter must read.
#[derive(Debug, Clone, Copy)]
pub struct FilterRule {
    pub key: &'static str,
    /// Whether a value is one the field can hold.
    pub parses: fn(&str) -> bool,
    /// What a value must be, completing "{key} must be …".
    pub expected: &'static str,
}

/// A list parameter given in a form the server does not read.
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct InvalidParam {
    /// The parameter's query key.
    pub name: String,
    message: String,
}

impl fmt::Display for InvalidParam {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.message)
    }
}

impl std::error::Error for InvalidParam {}

fn refuse(name: &str, message: String) -> Result<(), InvalidParam> {
    Err(InvalidParam {
        name: name.to_string(),
        message,
    })
}

impl QueryParams {
    /// Reads a list request as [`QueryParams::from_map`] does, refusing
    /// instead of falling back: a `limit` or `offset` that is not unsigned
    /// decimal digits, an `order` other than `asc` or `desc`, a `sort` that
    /// names none of `rules.sortable`, a filter value its rule does not
    /// parse, a key among `rules.unfilterable`. Counts past [`MAX_COUNT`]
    /// read as [`MAX_COUNT`].
    pub fn parse(
        map: &HashMap<String, String>,
        rules: &ListRules,
    ) -> Result<QueryParams, InvalidParam> {
        check_counts(map)?;
        check_order(map)?;
        check_sort(map, rules.sortable)?;
        check_filters(map, rules.filters)?;
        check_unfilterable(map, rules.unfilterable)?;
        let mut qp = QueryParams::read(map);
        qp.pagination.limit = qp.pagination.limit.min(MAX_COUNT);
        qp.pagination.offset = qp.pagination.offset.min(MAX_COUNT);
        Ok(qp)
    }
}

fn check_counts(map: &HashMap<String, String>) -> Result<(), InvalidParam> {
    if let Some(limit) = map.get("limit")
        && parse_count(limit).is_none()
    {
        return refuse("limit", "limit must be a non-negative integer".to_string());
    }
    if let Some(offset) = map.get("offset")
        && parse_count(offset).is_none()
    {
        return refuse(
            "offset",
            "offset must be a non-negative integer".to_string(),
        );
    }
    Ok(())
}

fn check_order(map: &HashMap<String, String>) -> Result<(), InvalidParam> {
    match map.get("order").map(String::as_str) {
        None | Some("asc") | Some("desc") => Ok(()),
        Some(_) => refuse("order", "order must be asc or desc".to_string()),
    }
}

fn check_sort(map: &HashMap<String, String>, sortable: &[&str]) -> Result<(), InvalidParam> {
    match map.get("sort") {
        Some(field) if !sortable.is_empty() && !sortable.contains(&field.as_str()) => refuse(
            "sort",
            format!("sort must be one of: {}", sortable.join(", ")),
        ),
        _ => Ok(()),
    }
}

fn check_filters(
    map: &HashMap<String, String>,
    filters: &[FilterRule],
) -> Result<(), InvalidParam> {
    for rule in filters {
        if let Some(value) = map.get(rule.key)
            && !(rule.parses)(value)
        {
            return refuse(rule.key, format!("{} must be {}", rule.key, rule.expected));
        }
    }
    Ok(())
}

fn check_unfilterable(
    map: &HashMap<String, String>,
    unfilterable: &[&str],
) -> Result<(), InvalidParam> {
    match unfilterable.iter().find(|name| map.contains_key(**name)) {
        Some(name) => refuse(
            name,
            format!("{name} is a field this list cannot filter on"),
        ),
        None => Ok(()),
    }
}
