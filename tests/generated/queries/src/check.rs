//! `check`: every read of the generated API against a plain scan of the
//! model. Finders are asked on the store, at a snapshot taken now (which
//! must see what the store sees) and on a reader handle at that snapshot.
use super::*;

/// Asks one finder of a store, its snapshot form and a reader's snapshot
/// form for the same arguments, and compares each answer with `want`.
macro_rules! finder {
    ($c:expr, $store:ident, $find:ident, $find_at:ident, ($($arg:expr),+), $want:expr) => {{
        let want: Vec<serde_json::Value> = $want;
        let what = format!("{}.{}{:?}", stringify!($store), stringify!($find), ($($arg.clone(),)+));
        assert_eq!(canon($c.db.$store.$find($($arg.clone()),+)), want, "{what}");
        assert_eq!(canon($c.db.$store.$find_at(&$c.snap.$store, $($arg.clone()),+)), want, "{what} at a snapshot");
        assert_eq!(canon($c.reader.$store.$find_at(&$c.snap.$store, $($arg.clone()),+)), want, "{what} on a reader");
        want
    }};
}
pub(crate) use finder;

/// The same for the getter of a unique field, whose answer is the one
/// record the finder lists, if any.
macro_rules! getter {
    ($c:expr, $store:ident, $get:ident, $get_at:ident, $arg:expr, $want:expr) => {{
        let want: Vec<serde_json::Value> = $want;
        assert!(want.len() <= 1, "two live records share the unique {} {:?}", stringify!($get), $arg);
        let want = want.into_iter().next();
        let what = format!("{}.{}({:?})", stringify!($store), stringify!($get), $arg);
        assert_eq!($c.db.$store.$get($arg.clone()).map(|r| json(&r)), want, "{what}");
        assert_eq!($c.db.$store.$get_at(&$c.snap.$store, $arg.clone()).map(|r| json(&r)), want, "{what} at a snapshot");
        assert_eq!($c.reader.$store.$get_at(&$c.snap.$store, $arg.clone()).map(|r| json(&r)), want, "{what} on a reader");
    }};
}
pub(crate) use getter;

/// The records of a range finder, as JSON.
macro_rules! ranged {
    ($c:expr, $store:ident, $find:ident, ($($arg:expr),+)) => {{
        let got: Vec<serde_json::Value> = $c.db.$store.$find($($arg),+).iter().map(json).collect();
        got
    }};
}
pub(crate) use ranged;

/// A push-down row set for a value's text, scanned with no further filter,
/// against the model's items that `matches` accepts.
macro_rules! pushdown {
    ($c:expr, $rows_by:ident, $text:expr, $matches:expr) => {{
        let text: &str = $text;
        let rows = $c.db.item.$rows_by(text);
        assert!(rows.is_some(), "{}({text:?}) did not parse", stringify!($rows_by));
        let want: Vec<u64> = $c.m.items.values().filter($matches).map(|i| i.id).collect();
        assert_eq!(scan_ids($c.db, rows, |_| true), want, "{}({text:?})", stringify!($rows_by));
    }};
}

/// The ids a scan keeps, in id order.
pub fn scan_ids(db: &Database, sel: Option<Vec<usize>>, keep: impl Fn(&ItemScanRef<'_>) -> bool) -> Vec<u64> {
    let mut ids = db.item.__with_scan(sel, keep, |views| views.iter().map(|v| v.id).collect::<Vec<_>>());
    ids.sort();
    ids
}

pub(crate) struct Ctx<'a> {
    pub db: &'a Database,
    pub m: &'a Model,
    pub reader: DatabaseReader,
    pub snap: DatabaseSnapshot,
}

pub fn check(db: &Database, m: &Model, rng: &mut fastrand::Rng) {
    let c = Ctx { db, m, reader: db.reader(), snap: db.snapshot() };
    records(&c);
    item_finders(&c);
    composite_finders(&c);
    range_finders(&c, rng);
    scans(&c);
    pages(&c, rng);
    lists(&c, rng);
    projections(&c);
    relations(&c);
    links(&c);
    members::check_members(&c);
}

const ABSENT_ITEM: u64 = 999_999;

fn records(c: &Ctx) {
    let all = c.m.items_where(|_| true);
    assert_eq!(canon(c.db.item.all()), all, "all items");
    assert_eq!(canon(c.db.item.all_at(&c.snap.item)), all, "all items at a snapshot");
    assert_eq!(canon(c.reader.item.all_at(&c.snap.item)), all, "all items on a reader");
    for (id, item) in &c.m.items {
        assert_eq!(c.db.item.get(*id).map(|i| json(&i)), Some(json(item)), "get item {id}");
    }
    assert!(c.db.item.get(ABSENT_ITEM).is_none());

    assert_eq!(canon(c.db.shop.all()), canon(c.m.shops.values()));
    for n in 0..=SHOP_CODES {
        let code = format!("S{n:03}");
        let want = c.m.shops.values().find(|s| s.code == code).map(json);
        assert_eq!(c.db.shop.get_by_code(&code).map(|s| json(&s)), want, "get_by_code({code})");
        assert_eq!(c.db.shop.find_by_code(&code).iter().map(json).collect::<Vec<_>>(), Vec::from_iter(want), "find_by_code({code})");
    }
    assert_eq!(canon(c.db.supplier.all()), canon(c.m.suppliers.values()));
    for name in NAMES {
        let want = canon(c.m.suppliers.values().filter(|s| s.name == *name));
        assert_eq!(canon(c.db.supplier.find_by_name(name)), want, "supplier find_by_name({name:?})");
    }
    assert_eq!(canon(c.db.tag.all()), canon(c.m.tags.values()));
    for n in 0..=TAG_LABELS {
        let label = format!("t{n}");
        let want = c.m.tags.values().find(|t| t.label == label).map(json);
        assert_eq!(c.db.tag.get_by_label(&label).map(|t| json(&t)), want, "get_by_label({label})");
    }
}

fn item_finders(c: &Ctx) {
    let mut skus: BTreeSet<String> = c.m.items.values().map(|i| i.sku.clone()).collect();
    skus.insert(sku(SKU_RANGE + 1));
    for s in &skus {
        let s = s.as_str();
        let want = finder!(c, item, find_by_sku, find_by_sku_at, (s), c.m.items_where(|i| i.sku == s));
        getter!(c, item, get_by_sku, get_by_sku_at, s, want);
    }
    for name in NAMES.iter().copied().chain(["absent"]) {
        finder!(c, item, find_by_name, find_by_name_at, (name), c.m.items_where(|i| i.name == name));
    }
    for tier in TIERS.iter().copied() {
        finder!(c, item, find_by_tier, find_by_tier_at, (tier), c.m.items_where(|i| i.tier == tier));
    }
    for text in PRICES.iter().copied().chain(["7.77"]) {
        let p = price(text);
        finder!(c, item, find_by_price, find_by_price_at, (p), c.m.items_where(|i| i.price == p));
    }
    for w in WEIGHTS.iter().copied().chain([123.0]) {
        finder!(c, item, find_by_weight, find_by_weight_at, (w), c.m.items_where(|i| f64_key(i.weight) == f64_key(w)));
    }
    for s in STOCK.chain([100]) {
        finder!(c, item, find_by_stock, find_by_stock_at, (s), c.m.items_where(|i| i.stock == s));
    }
    let mut serials: BTreeSet<u64> = c.m.items.values().map(|i| i.serial).collect();
    serials.insert(SERIAL_RANGE + 1);
    for s in serials {
        let want = finder!(c, item, find_by_serial, find_by_serial_at, (s), c.m.items_where(|i| i.serial == s));
        getter!(c, item, get_by_serial, get_by_serial_at, s, want);
    }
    // Every stored instant, and one later in the same second: both find
    // the items of that second.
    let mut instants: BTreeSet<Timestamp> = c.m.items.values().map(|i| i.listed_at).collect();
    instants.insert(Timestamp::from_micros(-100_000_000));
    for t in instants.iter().flat_map(|t| [*t, Timestamp::from_micros(t.as_micros() + 999_999)]) {
        finder!(c, item, find_by_listed_at, find_by_listed_at_at, (t), c.m.items_where(|i| i.listed_at == second(t)));
    }
    for note in [None].into_iter().chain(NOTES.iter().chain(&["absent"]).map(|n| Some(*n))) {
        finder!(c, item, find_by_note, find_by_note_at, (note), c.m.items_where(|i| i.note.as_deref() == note));
    }
    for qty in [None, Some(0), Some(1), Some(2), Some(3), Some(9)] {
        finder!(c, item, find_by_qty, find_by_qty_at, (qty), c.m.items_where(|i| i.qty == qty));
    }
    for active in [false, true] {
        finder!(c, item, find_by_active, find_by_active_at, (active), c.m.items_where(|i| i.active == active));
    }
    for shop in shop_probes(c.m) {
        finder!(c, item, find_by_shop, find_by_shop_at, (shop), c.m.items_where(|i| i.shop == shop));
    }
    for supplier in supplier_probes(c.m) {
        finder!(c, item, find_by_supplier, find_by_supplier_at, (supplier), c.m.items_where(|i| i.supplier == supplier));
    }
}

fn shop_probes(m: &Model) -> Vec<u32> {
    m.shops.keys().copied().chain([60_000]).collect()
}

fn supplier_probes(m: &Model) -> Vec<Option<Uuid>> {
    [None, Some(Uuid::from_bytes([7; 16]))].into_iter().chain(m.suppliers.keys().map(|s| Some(*s))).collect()
}

fn composite_finders(c: &Ctx) {
    for shop in shop_probes(c.m) {
        for tier in TIERS.iter().copied() {
            finder!(c, item, find_by_shop_and_tier, find_by_shop_and_tier_at, (shop, tier), c.m.items_where(|i| i.shop == shop
                && i.tier == tier));
        }
    }
    for tier in TIERS.iter().copied() {
        for stock in STOCK {
            finder!(c, item, find_by_tier_and_stock, find_by_tier_and_stock_at, (tier, stock), c.m.items_where(|i| i.tier == tier
                && i.stock == stock));
        }
    }
    for supplier in supplier_probes(c.m) {
        for active in [false, true] {
            finder!(c, item, find_by_supplier_and_active, find_by_supplier_and_active_at, (supplier, active), c.m.items_where(|i| i
                .supplier
                == supplier
                && i.active == active));
        }
    }
}

/// What a range finder must answer: the items whose key lies in
/// `[lo, hi]`, in key order (reversed when `desc`), ids ascending within a
/// key, at most `limit` of them.
pub(crate) fn range_want<K: Ord + Copy>(
    m: &Model,
    key: impl Fn(&Item) -> K,
    lo: Option<K>,
    hi: Option<K>,
    desc: bool,
    limit: Option<usize>,
) -> Vec<serde_json::Value> {
    let mut rows: Vec<&Item> =
        m.items.values().filter(|i| lo.is_none_or(|l| key(i) >= l) && hi.is_none_or(|h| key(i) <= h)).collect();
    rows.sort_by(|a, b| {
        let by_key = key(a).cmp(&key(b));
        if desc { by_key.reverse() } else { by_key }.then(a.id.cmp(&b.id))
    });
    rows.truncate(limit.unwrap_or(usize::MAX));
    rows.into_iter().map(json).collect()
}

/// Asks one range finder with random bounds drawn by `bound`, a random
/// direction and limit, and compares the answer, order included.
macro_rules! range {
    ($c:expr, $rng:expr, $range:ident, $bound:expr, $key:expr, $key_of_bound:expr) => {{
        for _ in 0..8 {
            let lo = if $rng.u8(..4) == 0 { None } else { Some($bound) };
            let hi = if $rng.u8(..4) == 0 { None } else { Some($bound) };
            let desc = $rng.bool();
            let limit = if $rng.bool() { None } else { Some($rng.usize(..8)) };
            let want = range_want($c.m, $key, lo.map($key_of_bound), hi.map($key_of_bound), desc, limit);
            let got: Vec<serde_json::Value> = $c.db.item.$range(lo, hi, desc, limit).iter().map(json).collect();
            assert_eq!(got, want, "{}({lo:?}, {hi:?}, {desc}, {limit:?})", stringify!($range));
        }
    }};
}

fn range_finders(c: &Ctx, rng: &mut fastrand::Rng) {
    range!(c, rng, find_by_price_range, price(PRICES[rng.usize(..PRICES.len())]), |i: &Item| i.price, |p| p);
    range!(c, rng, find_by_weight_range, WEIGHTS[rng.usize(..WEIGHTS.len())], |i: &Item| f64_key(i.weight), f64_key);
    range!(c, rng, find_by_stock_range, rng.i32(-4..=13), |i: &Item| i.stock, |s| s);
    range!(c, rng, find_by_serial_range, rng.u64(..SERIAL_RANGE), |i: &Item| i.serial, |s| s);
    range!(c, rng, find_by_listed_at_range, instant(rng), |i: &Item| i.listed_at, second);
}

/// The scan views carry every filterable field of the record they were
/// decoded from, and every push-down row set holds exactly the rows of its
/// value.
fn scans(c: &Ctx) {
    let views = c.db.item.__with_scan(None, |_| true, |views| {
        let mut rows: Vec<serde_json::Value> = views
            .iter()
            .map(|v| {
                serde_json::json!([v.id, v.sku, v.name, v.tier, v.price.to_string(), v.weight.to_bits(), v.stock,
                    v.serial, v.listed_at, v.note, v.qty, v.active])
            })
            .collect();
        rows.sort_by_key(|r| r[0].as_u64());
        rows
    });
    let want: Vec<serde_json::Value> = c
        .m
        .items
        .values()
        .map(|i| {
            serde_json::json!([i.id, i.sku, i.name, i.tier, i.price.to_string(), i.weight.to_bits(), i.stock,
                i.serial, i.listed_at, i.note, i.qty, i.active])
        })
        .collect();
    assert_eq!(views, want, "scan views");
    // A scan that reads only its filter's columns keeps the same rows, in
    // the same order.
    for least in [*STOCK.start(), 4, *STOCK.end() + 1] {
        let narrow = c.db.item.__with_scan_columns(
            None,
            &ItemScanColumns { stock: true, tier: true, ..Default::default() },
            |v| v.stock >= least && v.tier != Tier::Bronze,
            |views| views.iter().map(|v| (v.__slot, v.id)).collect::<Vec<_>>(),
        );
        let full = c.db.item.__with_scan(None, |v| v.stock >= least && v.tier != Tier::Bronze, |views| {
            views.iter().map(|v| (v.__slot, v.id)).collect::<Vec<_>>()
        });
        assert_eq!(narrow, full, "a scan of the stock and tier columns, stock >= {least}");
        assert_eq!(narrow.len(), c.m.items.values().filter(|i| i.stock >= least && i.tier != Tier::Bronze).count());
    }

    for name in NAMES.iter().copied().chain(["absent"]) {
        pushdown!(c, __rows_by_name, name, |i| i.name == name);
    }
    for tier in TIERS.iter().copied() {
        pushdown!(c, __rows_by_tier, &tier_text(tier), |i| i.tier == tier);
    }
    for text in PRICES {
        pushdown!(c, __rows_by_price, text, |i| i.price == price(text));
    }
    for stock in STOCK {
        pushdown!(c, __rows_by_stock, &stock.to_string(), |i| i.stock == stock);
    }
    for serial in c.m.items.values().map(|i| i.serial).take(20) {
        pushdown!(c, __rows_by_serial, &serial.to_string(), |i| i.serial == serial);
    }
    for t in c.m.items.values().map(|i| i.listed_at).take(20) {
        let later = Timestamp::from_micros(t.as_micros() + 400_000);
        pushdown!(c, __rows_by_listed_at, &later.to_string(), |i| i.listed_at == t);
    }
    for active in [false, true] {
        pushdown!(c, __rows_by_active, &active.to_string(), |i| i.active == active);
    }
}

fn pages(c: &Ctx, rng: &mut fastrand::Rng) {
    let n = c.m.items.len();
    for _ in 0..10 {
        let filter = match rng.u8(..5) {
            0 => Filter::All,
            1 => Filter::Tier(TIERS[rng.usize(..TIERS.len())]),
            2 => Filter::StockAtLeast(rng.i32(STOCK)),
            3 => Filter::HasNote,
            _ => Filter::ActiveHeavierThan(WEIGHTS[rng.usize(..WEIGHTS.len())]),
        };
        let sort = [Sort::Id, Sort::PriceThenId, Sort::NameDescThenId, Sort::WeightThenIdDesc, Sort::ListedThenStock]
            [rng.usize(..5)];
        let offset = if rng.u8(..8) == 0 { n + rng.usize(..3) } else { rng.usize(..=n / 2) };
        let limit = [0, 1, 7, 25, usize::MAX][rng.usize(..5)];
        let want = model_page(c.m, filter, sort, offset, limit);
        assert_eq!(page(c.db, filter, sort, offset, limit), want, "page {filter:?} {sort:?} {offset} {limit}");
        // Reading only the filter's and the order's columns, backwards, still
        // serves whole rows.
        let least = rng.i32(STOCK);
        let got = c.db.item.__with_page(
            None,
            &ItemScanColumns { stock: true, tier: true, ..Default::default() },
            |v| v.stock >= least,
            |a, b| a.tier.cmp(&b.tier).then(a.id.cmp(&b.id)),
            true,
            offset,
            limit,
            |total, views| (total, views.iter().map(json).collect::<Vec<_>>()),
        );
        let mut rows: Vec<&Item> = c.m.items.values().filter(|i| i.stock >= least).collect();
        rows.sort_by(|a, b| b.tier.cmp(&a.tier).then(b.id.cmp(&a.id)));
        let want_back = (rows.len(), rows.iter().skip(offset).take(limit).map(|i| json(*i)).collect::<Vec<_>>());
        assert_eq!(got, want_back, "stock >= {least} by tier and id, descending, {offset} {limit}");
        // A tier filter through the tier's push-down rows pages alike.
        if let Filter::Tier(t) = filter {
            let sel = c.db.item.__rows_by_tier(&tier_text(t));
            let got = c.db.item.__with_page(
                sel,
                &ItemScanColumns::ALL,
                |_| true,
                |a, b| sort.order(&Row::of_view(a), &Row::of_view(b)),
                false,
                offset,
                limit,
                |total, views| (total, views.iter().map(json).collect::<Vec<_>>()),
            );
            assert_eq!(got, want, "page by tier rows {t:?} {sort:?} {offset} {limit}");
        }
    }
    for (offset, limit) in [(0, usize::MAX), (rng.usize(..=n), rng.usize(..30)), (n, 5), (n + 1, usize::MAX)] {
        let fast = c.db.item.__with_fast_page(offset, limit, |total, views| (total, views.iter().map(json).collect::<Vec<_>>()));
        let plain = c.db.item.__with_page(None, &ItemScanColumns::default(), |_| true, |_, _| Ordering::Equal, false, offset, limit, |total, views| {
            (total, views.iter().map(json).collect::<Vec<_>>())
        });
        assert_eq!(fast, plain, "fast page ({offset}, {limit}) against the unsorted page");
        assert_eq!(fast.0, n, "fast page total");
        if offset == 0 && limit == usize::MAX {
            assert_eq!(canon(fast.1), c.m.items_where(|_| true), "the whole fast page");
        }
    }
}

/// The order a list sorts f64 values in: -0.0 with 0.0, NaN after every number.
fn f64_order(a: f64, b: f64) -> Ordering {
    match (a.is_nan(), b.is_nan()) {
        (false, false) => a.partial_cmp(&b).unwrap_or(Ordering::Equal),
        (x, y) => x.cmp(&y),
    }
}

/// The ascending order a list sorts items by `field` in; rows of one value
/// are then ordered by id.
fn value_order(field: &str, a: &Item, b: &Item) -> Ordering {
    match field {
        "stock" => a.stock.cmp(&b.stock),
        "price" => a.price.cmp(&b.price),
        "listed_at" => a.listed_at.cmp(&b.listed_at),
        "weight" => f64_order(a.weight, b.weight),
        "name" => a.name.cmp(&b.name),
        "tier" => a.tier.cmp(&b.tier),
        "qty" => a.qty.cmp(&b.qty),
        _ => Ordering::Equal,
    }
}

/// Whether a row holds the value the text of an equality filter on `field` names.
fn equals(field: &str, text: &str, row: &Row) -> bool {
    match field {
        "tier" => tier_text(row.tier) == text,
        "active" => row.active.to_string() == text,
        "name" => row.name == text,
        "stock" => row.stock.to_string() == text,
        "serial" => row.serial.to_string() == text,
        _ => text.parse::<rust_decimal::Decimal>().is_ok_and(|p| row.price == p),
    }
}

/// The list read of the server's list endpoint against the model: every plan
/// (an index walk with and without an equality's matches, the matches in row
/// order, a ranking), each page the rows that pass sorted by the field and
/// then by id, the whole reversed for a descending sort; unsorted, in row
/// order. After updates, the rows of one value still come in id order.
fn lists(c: &Ctx, rng: &mut fastrand::Rng) {
    let row_order: Vec<u64> = c.db.item.__with_scan(None, |_| true, |views| views.iter().map(|v| v.id).collect());
    let n = c.m.items.len();
    let some = |rng: &mut fastrand::Rng| c.m.items.values().nth(rng.usize(..n.max(1)));
    for _ in 0..40 {
        let (field, text): (&str, String) = match rng.u8(..9) {
            0 => ("tier", tier_text(TIERS[rng.usize(..TIERS.len())])),
            1 => ("active", rng.bool().to_string()),
            2 => ("name", NAMES[rng.usize(..NAMES.len())].to_string()),
            3 => ("stock", rng.i32(STOCK).to_string()),
            4 => ("price", PRICES[rng.usize(..PRICES.len())].to_string()),
            5 => ("serial", some(rng).map_or(0, |i| i.serial).to_string()),
            6 => ("stock", "seven".to_string()),
            _ => ("", String::new()),
        };
        let equal = (!field.is_empty()).then_some((field, text.as_str()));
        let least = (rng.u8(..3) == 0).then(|| rng.i32(STOCK));
        let fields = ["stock", "price", "listed_at", "weight", "name", "tier", "qty", "id", "nope"];
        let sort = (rng.u8(..6) != 0).then(|| (fields[rng.usize(..fields.len())], rng.bool()));
        let offset = match rng.u8(..6) {
            0 => n + rng.usize(..3),
            1 => 0,
            _ => rng.usize(..=n / 2),
        };
        let limit = [0, 1, 7, 25, usize::MAX][rng.usize(..5)];
        let list = generated::brintdb_storage::lists::List { equal, more: least.is_some(), sort, offset, limit };

        let passes = |r: &Row| equal.is_none_or(|(f, t)| equals(f, t, r)) && least.is_none_or(|l| r.stock >= l);
        let mut rows: Vec<&Item> = row_order.iter().map(|id| &c.m.items[id]).filter(|i| passes(&Row::of_item(i))).collect();
        if let Some((field, descending)) = sort.filter(|(f, _)| *f != "nope") {
            rows.sort_by(|a, b| value_order(field, a, b).then(a.id.cmp(&b.id)));
            if descending {
                rows.reverse();
            }
        }
        let want = (rows.len(), rows.iter().skip(offset).take(limit).map(|i| json(*i)).collect::<Vec<_>>());
        let keep = |v: &ItemScanRef<'_>| passes(&Row::of_view(v));
        let got = c.db.item.__list(&list, &ItemScanColumns::ALL, keep, |total, views| {
            (total, views.iter().map(json).collect::<Vec<_>>())
        });
        assert_eq!(got, want, "{list:?}");
    }
}

fn projections(c: &Ctx) {
    let brief = |i: &Item| serde_json::json!({ "id": i.id, "sku": i.sku, "price": json(&i.price) });
    let want = canon(c.m.items.values().map(brief));
    assert_eq!(canon(c.db.item.all_brief()), want, "all_brief");
    assert_eq!(canon(c.db.item.all_brief_at(&c.snap.item)), want, "all_brief_at");
    for (id, item) in &c.m.items {
        assert_eq!(c.db.item.get_brief(*id).map(|b| json(&b)), Some(brief(item)), "get_brief({id})");
        assert_eq!(c.db.item.get_brief_at(&c.snap.item, *id).map(|b| json(&b)), Some(brief(item)), "get_brief_at({id})");
    }
    assert!(c.db.item.get_brief(ABSENT_ITEM).is_none());
}

fn relations(c: &Ctx) {
    for (id, item) in &c.m.items {
        let shop = c.m.shops.get(&item.shop).map(json);
        let supplier = item.supplier.and_then(|s| c.m.suppliers.get(&s)).map(json);
        assert!(shop.is_some(), "the model holds an item of a missing shop");
        assert_eq!(c.db.item_shop(item).map(|s| json(&s)), shop, "item_shop of {id}");
        assert_eq!(c.db.item_supplier(item).map(|s| json(&s)), supplier, "item_supplier of {id}");
        let want = serde_json::json!({ "item": json(item), "shop": shop, "supplier": supplier });
        assert_eq!(c.db.item_with_relations(*id).map(|r| json(&r)), Some(want), "item_with_relations({id})");
    }
    assert!(c.db.item_with_relations(ABSENT_ITEM).is_none());
    for shop in shop_probes(c.m) {
        assert_eq!(canon(c.db.shop_items(shop)), c.m.items_where(|i| i.shop == shop), "shop_items({shop})");
    }
    for supplier in supplier_probes(c.m).into_iter().flatten() {
        let want = c.m.items_where(|i| i.supplier == Some(supplier));
        assert_eq!(canon(c.db.supplier_items(supplier)), want, "supplier_items({supplier})");
    }
}

fn links(c: &Ctx) {
    let pairs = |mut p: Vec<(u64, u32)>| {
        let n = p.len();
        p.sort();
        p.dedup();
        assert_eq!(p.len(), n, "a pair is listed twice");
        p
    };
    let want: Vec<(u64, u32)> = c.m.links.iter().copied().collect();
    assert_eq!(pairs(c.db.item_tag_link.pairs()), want, "pairs");
    assert_eq!(pairs(c.db.item_tag_link.pairs_at(&c.snap.item_tag_link)), want, "pairs_at");
    assert_eq!(pairs(c.reader.item_tag_link.pairs_at(&c.snap.item_tag_link)), want, "pairs_at on a reader");
    for item in c.m.items.keys().copied().chain([ABSENT_ITEM]) {
        let want = canon(c.m.links.iter().filter(|(i, _)| *i == item).map(|(_, t)| &c.m.tags[t]));
        assert_eq!(canon(c.db.item_tags(item)), want, "item_tags({item})");
        assert_eq!(canon(c.db.item_tags_at(&c.snap, item)), want, "item_tags_at({item})");
        assert_eq!(canon(c.reader.item_tags_at(&c.snap, item)), want, "reader item_tags_at({item})");
        assert_eq!(c.db.item_tag_link.rights_of(item).len(), want.len(), "rights_of({item}) holds a tag twice");
    }
    for tag in c.m.tags.keys().copied().chain([60_000]) {
        let want = c.m.items_where(|i| c.m.links.contains(&(i.id, tag)));
        assert_eq!(canon(c.db.tag_items(tag)), want, "tag_items({tag})");
        assert_eq!(c.db.item_tag_link.lefts_of(tag).len(), want.len(), "lefts_of({tag}) holds an item twice");
    }
}
