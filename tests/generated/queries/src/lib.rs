//! What the query tests share: a plain in-memory model of the catalog, a
//! seeded writer that applies each random write to the database and to the
//! model alike, and `check`, which asks every finder, range finder, scan,
//! page, projection and relation accessor of the generated API and compares
//! each answer with the same question answered by scanning the model.
use std::cmp::Ordering;
use std::collections::{BTreeMap, BTreeSet};

use brintdb_types::{Timestamp, Uuid};
use generated::*;
use rust_decimal::Decimal;
use serde::Serialize;

pub mod members;
pub mod pools;
use pools::*;

/// The data directory of one test: made empty at the start, removed at the
/// end unless the test failed, so that a failure leaves its files to look at.
pub struct DataDir(std::path::PathBuf);

impl DataDir {
    pub fn new(name: &str) -> DataDir {
        let path = std::path::Path::new(env!("CARGO_MANIFEST_DIR"))
            .join("target-data")
            .join(format!("{name}-{}", std::process::id()));
        let _ = std::fs::remove_dir_all(&path);
        std::fs::create_dir_all(&path).unwrap();
        DataDir(path)
    }

    pub fn open(&self) -> Database {
        Database::open_at(self.0.clone())
    }

    pub fn path(&self) -> &std::path::Path {
        &self.0
    }
}

impl Drop for DataDir {
    fn drop(&mut self) {
        if !std::thread::panicking() {
            let _ = std::fs::remove_dir_all(&self.0);
        }
    }
}

/// A shop of its own code and name.
pub fn shop(db: &mut Database, code: &str) -> u32 {
    db.create_shop(Shop { id: 0, code: code.into(), name: code.into(), items: () }).unwrap()
}

/// An item of `shop`, every field set.
pub fn item(shop: u32, sku: &str, stock: i32, serial: u64) -> Item {
    Item {
        id: 0,
        sku: sku.into(),
        name: "bolt".into(),
        tier: Tier::Silver,
        price: pools::price("1.50"),
        weight: 2.5,
        stock,
        serial,
        listed_at: Timestamp::from_micros(1_700_000_000_250_000),
        note: None,
        qty: Some(3),
        active: true,
        shop,
        supplier: None,
        tags: (),
    }
}

pub fn json<T: Serialize>(value: &T) -> serde_json::Value {
    serde_json::to_value(value).unwrap()
}

/// The live records and links the database should hold.
#[derive(Clone, Default)]
pub struct Model {
    pub shops: BTreeMap<u32, Shop>,
    pub suppliers: BTreeMap<Uuid, Supplier>,
    pub items: BTreeMap<u64, Item>,
    pub tags: BTreeMap<u32, Tag>,
    pub links: BTreeSet<(u64, u32)>,
    pub members: members::Members,
}

/// The order the ordered indexes keep f64 values in: every NaN is one key
/// after +Inf, and -0.0 is the key of 0.0.
pub fn f64_key(x: f64) -> u64 {
    if x.is_nan() {
        return u64::MAX;
    }
    let bits = if x == 0.0 { 0.0f64.to_bits() } else { x.to_bits() };
    if bits >> 63 == 1 { !bits } else { bits | 1 << 63 }
}

/// A `timestamp(s)` value as the store keeps it.
pub fn second(t: Timestamp) -> Timestamp {
    t.floor_to_micros(1_000_000)
}

/// Records as JSON in one fixed order (by the text of their id), so that
/// two answers listing the same records compare equal.
pub fn canon<T: Serialize>(records: impl IntoIterator<Item = T>) -> Vec<serde_json::Value> {
    let mut rows: Vec<serde_json::Value> = records.into_iter().map(|r| json(&r)).collect();
    rows.sort_by_cached_key(|r| r["id"].to_string());
    rows
}

/// A tier as its text in a query string.
pub fn tier_text(tier: Tier) -> String {
    json(&tier).as_str().unwrap().to_string()
}

impl Model {
    /// The live items that `keep` accepts.
    pub fn items_where(&self, keep: impl Fn(&Item) -> bool) -> Vec<serde_json::Value> {
        canon(self.items.values().filter(|i| keep(i)))
    }

    fn sku_taken(&self, sku: &str, by_other_than: u64) -> bool {
        self.items.values().any(|i| i.sku == sku && i.id != by_other_than)
    }

    fn serial_taken(&self, serial: u64, by_other_than: u64) -> bool {
        self.items.values().any(|i| i.serial == serial && i.id != by_other_than)
    }

    /// The refusal a create or update of `record` must meet, in the order
    /// the database checks: references first, then unique values.
    fn item_refusal(&self, record: &Item, id: u64) -> Option<ValidationError> {
        if !self.shops.contains_key(&record.shop) {
            return Some(ValidationError::DanglingReference { model: "Item", field: "shop", target: "Shop" });
        }
        if let Some(s) = record.supplier {
            if !self.suppliers.contains_key(&s) {
                return Some(ValidationError::DanglingReference {
                    model: "Item",
                    field: "supplier",
                    target: "Supplier",
                });
            }
        }
        if self.sku_taken(&record.sku, id) {
            return Some(ValidationError::Unique { model: "Item", field: "sku" });
        }
        if self.serial_taken(record.serial, id) {
            return Some(ValidationError::Unique { model: "Item", field: "serial" });
        }
        None
    }

    fn remove_item(&mut self, id: u64) {
        self.items.remove(&id);
        self.links.retain(|&(i, _)| i != id);
    }
}

/// Draws the random writes of the differential tests. Values come from small
/// pools so that indexed values collide, unique values clash and keys that
/// differ only in their spelling (1.5 and 1.50, 0.0 and -0.0, two instants
/// of one second) meet in one index entry.
pub struct Writer {
    pub rng: fastrand::Rng,
    /// Ids the database has deleted, offered again to explicit-id creates.
    deleted: Vec<u64>,
}

impl Writer {
    pub fn new(seed: u64) -> Writer {
        Writer { rng: fastrand::Rng::with_seed(seed), deleted: Vec::new() }
    }

    fn pick<'a, T>(&mut self, from: &'a [T]) -> &'a T {
        &from[self.rng.usize(..from.len())]
    }

    fn live_shop(&mut self, m: &Model) -> u32 {
        let shops: Vec<u32> = m.shops.keys().copied().collect();
        if shops.is_empty() || self.rng.u8(..100) < 3 { 60_000 } else { *self.pick(&shops) }
    }

    fn some_supplier(&mut self, m: &Model) -> Option<Uuid> {
        let suppliers: Vec<Uuid> = m.suppliers.keys().copied().collect();
        match self.rng.u8(..100) {
            0..30 => None,
            30..33 => Some(Uuid::new_v4()),
            _ if suppliers.is_empty() => None,
            _ => Some(*self.pick(&suppliers)),
        }
    }

    fn set_field(&mut self, m: &Model, item: &mut Item, field: usize) {
        let r = &mut self.rng;
        match field {
            0 => item.sku = sku(r.u32(..SKU_RANGE)),
            1 => item.name = NAMES[r.usize(..NAMES.len())].into(),
            2 => item.tier = TIERS[r.usize(..TIERS.len())],
            3 => item.price = price(PRICES[r.usize(..PRICES.len())]),
            4 => item.weight = WEIGHTS[r.usize(..WEIGHTS.len())],
            5 => item.stock = r.i32(STOCK),
            6 => item.serial = r.u64(..SERIAL_RANGE),
            7 => item.listed_at = instant(r),
            8 => item.note = if r.bool() { None } else { Some(NOTES[r.usize(..NOTES.len())].into()) },
            9 => item.qty = if r.u8(..3) == 0 { None } else { Some(r.u32(..4)) },
            10 => item.active = r.bool(),
            11 => item.shop = self.live_shop(m),
            _ => item.supplier = self.some_supplier(m),
        }
    }

    pub fn item(&mut self, m: &Model) -> Item {
        let mut item = Item {
            id: 0,
            sku: String::new(),
            name: String::new(),
            tier: Tier::Bronze,
            price: Decimal::ZERO,
            weight: 0.0,
            stock: 0,
            serial: 0,
            listed_at: Timestamp::from_micros(0),
            note: None,
            qty: None,
            active: false,
            shop: 0,
            supplier: None,
            tags: (),
        };
        for field in 0..ITEM_FIELDS {
            self.set_field(m, &mut item, field);
        }
        item
    }

    /// A few shops, suppliers and tags for the items to refer to.
    pub fn populate(&mut self, db: &mut Database, m: &mut Model) {
        for _ in 0..6 {
            self.create_shop(db, m);
        }
        for _ in 0..3 {
            self.create_supplier(db, m);
        }
        for _ in 0..8 {
            self.create_tag(db, m);
        }
    }

    /// Applies one random write to the database and the model, and checks
    /// that the database answered it the way the model says it must.
    pub fn step(&mut self, db: &mut Database, m: &mut Model) {
        match self.rng.u8(..100) {
            0..26 => self.create_item(db, m),
            26..32 => self.transaction(db, m),
            32..52 => self.update_item(db, m),
            52..66 => self.member_step(db, &mut m.members),
            66..74 => {
                let id = self.existing_item(m);
                let live = m.items.contains_key(&id);
                assert_eq!(db.delete_item(id), Ok(live), "delete_item({id})");
                if live {
                    m.remove_item(id);
                    self.deleted.push(id);
                }
            }
            74..82 => self.link(db, m),
            82..87 => {
                let Some(&(item, tag)) = self.choose(&m.links.iter().copied().collect::<Vec<_>>()) else {
                    return;
                };
                let (item, tag) = if self.rng.u8(..4) == 0 { (item, tag + 1) } else { (item, tag) };
                let live = m.links.remove(&(item, tag));
                assert_eq!(db.unlink_item_tag(item, tag), live, "unlink_item_tag({item}, {tag})");
            }
            87..91 => self.create_shop(db, m),
            91..92 => self.create_supplier(db, m),
            92..95 => self.create_tag(db, m),
            95 => {
                let Some(&id) = self.choose(&m.shops.keys().copied().collect::<Vec<_>>()) else { return };
                assert_eq!(db.delete_shop(id), Ok(true), "delete_shop({id})");
                m.shops.remove(&id);
                let gone: Vec<u64> = m.items.values().filter(|i| i.shop == id).map(|i| i.id).collect();
                for item in gone {
                    m.remove_item(item);
                    self.deleted.push(item);
                }
            }
            96 => {
                let Some(&id) = self.choose(&m.suppliers.keys().copied().collect::<Vec<_>>()) else { return };
                assert_eq!(db.delete_supplier(id), Ok(true), "delete_supplier({id})");
                m.suppliers.remove(&id);
                for item in m.items.values_mut().filter(|i| i.supplier == Some(id)) {
                    item.supplier = None;
                }
            }
            97 => {
                let Some(&id) = self.choose(&m.tags.keys().copied().collect::<Vec<_>>()) else { return };
                assert_eq!(db.delete_tag(id), Ok(true), "delete_tag({id})");
                m.tags.remove(&id);
                m.links.retain(|&(_, t)| t != id);
            }
            98 => db.compact(),
            _ => db.checkpoint().expect("checkpoint"),
        }
    }

    /// One to four item writes in one transaction, which commits, or is
    /// rolled back by the closure's error or by a refused write. A
    /// transaction may refuse a later write that the model would take (it
    /// claims unique values for its whole length), but never its first one,
    /// and it never takes a write that the model refuses.
    fn transaction(&mut self, db: &mut Database, m: &mut Model) {
        let writes = 1 + self.rng.usize(..4);
        let roll_back = self.rng.u8(..5) == 0;
        let mut after = m.clone();
        let mut gone: Vec<u64> = Vec::new();
        let outcome = db.transaction(|tx| {
            for n in 0..writes {
                let (what, expected, got) = match self.rng.u8(..3) {
                    0 => {
                        let record = self.item(&after);
                        let expected = after.item_refusal(&record, 0);
                        let got = tx.create_item(record.clone()).map(|id| {
                            let stored = Item { id, listed_at: second(record.listed_at), ..record.clone() };
                            after.items.insert(id, stored);
                            id
                        });
                        (format!("create_item({record:?})"), expected, got)
                    }
                    1 => {
                        let Some(&id) = self.choose(&after.items.keys().copied().collect::<Vec<_>>()) else {
                            continue;
                        };
                        let mut record = after.items[&id].clone();
                        let field = self.rng.usize(..ITEM_FIELDS);
                        self.set_field(&after, &mut record, field);
                        let expected = after.item_refusal(&record, id);
                        let got = tx.update_item(id, record.clone()).map(|updated| {
                            assert!(updated, "a transaction lost sight of item {id}");
                            after.items.insert(id, Item { listed_at: second(record.listed_at), ..record.clone() });
                            id
                        });
                        (format!("update_item({id}, {record:?})"), expected, got)
                    }
                    _ => {
                        let Some(&id) = self.choose(&after.items.keys().copied().collect::<Vec<_>>()) else {
                            continue;
                        };
                        let got = tx.delete_item(id).map(|deleted| {
                            assert!(deleted, "a transaction lost sight of item {id}");
                            after.remove_item(id);
                            gone.push(id);
                            id
                        });
                        (format!("delete_item({id})"), None, got)
                    }
                };
                match got {
                    Ok(id) => {
                        assert_eq!(expected, None, "the transaction took {what}");
                        let seen = tx.get_item(id).map(|i| json(&i));
                        assert_eq!(seen, after.items.get(&id).map(json), "the transaction reads its own {what}");
                    }
                    Err(refusal) => {
                        assert!(n > 0 || expected.is_some(), "the transaction refused its first write {what}: {refusal:?}");
                        return Err(refusal);
                    }
                }
            }
            if roll_back { Err(TxError::Conflict) } else { Ok(()) }
        });
        if outcome.is_ok() {
            *m = after;
            self.deleted.extend(gone);
        }
    }

    pub(crate) fn choose<'a, T>(&mut self, from: &'a [T]) -> Option<&'a T> {
        if from.is_empty() { None } else { Some(self.pick(from)) }
    }

    /// A live item id most of the time, else one that is not live.
    fn existing_item(&mut self, m: &Model) -> u64 {
        let ids: Vec<u64> = m.items.keys().copied().collect();
        if ids.is_empty() || self.rng.u8(..10) == 0 { 1_000_000 + self.rng.u64(..10) } else { *self.pick(&ids) }
    }

    fn create_item(&mut self, db: &mut Database, m: &mut Model) {
        let mut record = self.item(m);
        // Now and then an explicit id: one deleted earlier, or a live one.
        match self.rng.u8(..20) {
            0 if !self.deleted.is_empty() => record.id = self.deleted[self.rng.usize(..self.deleted.len())],
            1 if !m.items.is_empty() => record.id = self.existing_item(m),
            _ => {}
        }
        let expected = if record.id != 0 && m.items.contains_key(&record.id) {
            Some(ValidationError::Unique { model: "Item", field: "id" })
        } else {
            m.item_refusal(&record, record.id)
        };
        let got = db.create_item(record.clone());
        match (got, expected) {
            (Ok(id), None) => {
                assert!(record.id == 0 || record.id == id, "create_item kept the explicit id {}", record.id);
                assert!(!m.items.contains_key(&id), "create_item gave the live id {id}");
                record.id = id;
                record.listed_at = second(record.listed_at);
                m.items.insert(id, record);
            }
            (got, expected) => assert_eq!(got.err(), expected, "create_item({record:?})"),
        }
    }

    fn update_item(&mut self, db: &mut Database, m: &mut Model) {
        let id = self.existing_item(m);
        let mut record = match m.items.get(&id) {
            Some(item) => item.clone(),
            None => self.item(m),
        };
        for _ in 0..=self.rng.usize(..3) {
            let field = self.rng.usize(..ITEM_FIELDS);
            self.set_field(m, &mut record, field);
        }
        let got = db.update_item(id, record.clone());
        // The database checks references before it looks the id up, and
        // unique values after.
        let expected = match m.item_refusal(&record, id) {
            Some(dangling @ ValidationError::DanglingReference { .. }) => Err(dangling),
            _ if !m.items.contains_key(&id) => Ok(false),
            Some(unique) => Err(unique),
            None => Ok(true),
        };
        assert_eq!(got, expected, "update_item({id}, {record:?})");
        if got == Ok(true) {
            record.id = id;
            record.listed_at = second(record.listed_at);
            m.items.insert(id, record);
        }
    }

    fn link(&mut self, db: &mut Database, m: &mut Model) {
        let items: Vec<u64> = m.items.keys().copied().collect();
        let tags: Vec<u32> = m.tags.keys().copied().collect();
        let (Some(&item), Some(&tag)) = (self.choose(&items), self.choose(&tags)) else { return };
        db.link_item_tag(item, tag);
        m.links.insert((item, tag));
    }

    fn create_shop(&mut self, db: &mut Database, m: &mut Model) {
        let code = format!("S{:03}", self.rng.u32(..SHOP_CODES));
        let record = Shop { id: 0, code: code.clone(), name: format!("shop {code}"), items: () };
        let taken = m.shops.values().any(|s| s.code == code);
        match db.create_shop(record.clone()) {
            Ok(id) if !taken => {
                m.shops.insert(id, Shop { id, ..record });
            }
            got => assert_eq!(got.err(), taken.then_some(ValidationError::Unique { model: "Shop", field: "code" })),
        }
    }

    fn create_supplier(&mut self, db: &mut Database, m: &mut Model) {
        let name = NAMES[self.rng.usize(..NAMES.len())].to_string();
        let id = db.create_supplier(Supplier { id: Uuid::nil(), name: name.clone(), items: () }).unwrap();
        m.suppliers.insert(id, Supplier { id, name, items: () });
    }

    fn create_tag(&mut self, db: &mut Database, m: &mut Model) {
        let label = format!("t{}", self.rng.u32(..TAG_LABELS));
        let taken = m.tags.values().any(|t| t.label == label);
        match db.create_tag(Tag { id: 0, label: label.clone(), items: () }) {
            Ok(id) if !taken => {
                m.tags.insert(id, Tag { id, label, items: () });
            }
            got => assert_eq!(got.err(), taken.then_some(ValidationError::Unique { model: "Tag", field: "label" })),
        }
    }
}

/// The fields a page query filters and sorts on, taken alike from a scan
/// view of the database and from a record of the model.
pub struct Row<'a> {
    pub id: u64,
    pub name: &'a str,
    pub tier: Tier,
    pub price: Decimal,
    pub weight: f64,
    pub stock: i32,
    pub serial: u64,
    pub listed_at: Timestamp,
    pub note: Option<&'a str>,
    pub active: bool,
}

impl<'a> Row<'a> {
    pub fn of_item(i: &'a Item) -> Row<'a> {
        Row {
            id: i.id,
            name: &i.name,
            tier: i.tier,
            price: i.price,
            weight: i.weight,
            stock: i.stock,
            serial: i.serial,
            listed_at: i.listed_at,
            note: i.note.as_deref(),
            active: i.active,
        }
    }

    pub fn of_view(v: &'a ItemScanRef<'_>) -> Row<'a> {
        Row {
            id: v.id,
            name: v.name,
            tier: v.tier,
            price: v.price,
            weight: v.weight,
            stock: v.stock,
            serial: v.serial,
            listed_at: v.listed_at,
            note: v.note,
            active: v.active,
        }
    }
}

/// A filter of a page query.
#[derive(Clone, Copy, Debug)]
pub enum Filter {
    All,
    Tier(Tier),
    StockAtLeast(i32),
    HasNote,
    ActiveHeavierThan(f64),
}

impl Filter {
    pub fn keeps(self, r: &Row) -> bool {
        match self {
            Filter::All => true,
            Filter::Tier(t) => r.tier == t,
            Filter::StockAtLeast(s) => r.stock >= s,
            Filter::HasNote => r.note.is_some(),
            Filter::ActiveHeavierThan(w) => r.active && r.weight > w,
        }
    }
}

/// A sort of a page query; every order ends on the id, so it is total.
#[derive(Clone, Copy, Debug)]
pub enum Sort {
    Id,
    PriceThenId,
    NameDescThenId,
    WeightThenIdDesc,
    ListedThenStock,
}

impl Sort {
    pub fn order(self, a: &Row, b: &Row) -> Ordering {
        match self {
            Sort::Id => a.id.cmp(&b.id),
            Sort::PriceThenId => a.price.cmp(&b.price).then(a.id.cmp(&b.id)),
            Sort::NameDescThenId => b.name.cmp(a.name).then(a.id.cmp(&b.id)),
            Sort::WeightThenIdDesc => a.weight.total_cmp(&b.weight).then(b.id.cmp(&a.id)),
            Sort::ListedThenStock => a.listed_at.cmp(&b.listed_at).then(a.stock.cmp(&b.stock)).then(a.id.cmp(&b.id)),
        }
    }
}

/// One page as the database serves it: the filtered count and the page's
/// records as JSON.
pub fn page(db: &Database, filter: Filter, sort: Sort, offset: usize, limit: usize) -> (usize, Vec<serde_json::Value>) {
    db.item.__with_page(
        None,
        &ItemScanColumns::ALL,
        |v| filter.keeps(&Row::of_view(v)),
        |a, b| sort.order(&Row::of_view(a), &Row::of_view(b)),
        false,
        offset,
        limit,
        |total, views| (total, views.iter().map(json).collect()),
    )
}

/// The same page cut from the model.
pub fn model_page(m: &Model, filter: Filter, sort: Sort, offset: usize, limit: usize) -> (usize, Vec<serde_json::Value>) {
    let mut rows: Vec<&Item> = m.items.values().filter(|i| filter.keeps(&Row::of_item(i))).collect();
    rows.sort_by(|a, b| sort.order(&Row::of_item(a), &Row::of_item(b)));
    let page = rows.iter().skip(offset).take(limit).map(|i| json(*i)).collect();
    (rows.len(), page)
}

mod check;
pub use check::{check, scan_ids};
