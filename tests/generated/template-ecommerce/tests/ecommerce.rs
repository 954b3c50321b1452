// The e-commerce template: every model round-tripped with reopens, the
// customer / order / item / product relations resolved both ways, the price
// and quantity validators and the unique keys enforced, and a record that
// others still reference kept from deletion.
use brintdb_types::{Timestamp, Uuid};
use generated::*;
use generated_support::{ModelApi, ScratchDir, model_api, round_trip};

fn at(ms: i64) -> Timestamp {
    Timestamp::from(1_700_000_000_000_000 + ms * 1000)
}

fn user(name: &str) -> User {
    User { id: Uuid::nil(), email: format!("{name}@example.com"), name: name.into(), created_at: at(1), orders: () }
}

fn product(sku: &str, price: f64) -> Product {
    Product {
        id: Uuid::nil(),
        sku: sku.into(),
        name: format!("Product {sku}"),
        description: "A thing.".into(),
        price,
        stock: 10,
        created_at: at(2),
    }
}

fn order(customer: Uuid, total: f64) -> Order {
    Order { id: Uuid::nil(), customer, status: "pending".into(), total, created_at: at(3), items: () }
}

fn item(order: Uuid, product: Uuid, quantity: u32) -> OrderItem {
    OrderItem { id: Uuid::nil(), order, product, quantity, price: 9.99 }
}

type Api<R> = ModelApi<Database, Uuid, R, ValidationError>;

const USER: Api<User> = model_api!(Database, User, user, create_user, update_user, delete_user);

const PRODUCT: Api<Product> = model_api!(Database, Product, product, create_product, update_product, delete_product);

const ORDER: Api<Order> = model_api!(Database, Order, order, create_order, update_order, delete_order);

const ORDER_ITEM: Api<OrderItem> =
    model_api!(Database, OrderItem, order_item, create_order_item, update_order_item, delete_order_item);

#[test]
fn user_round_trip() {
    let dir = ScratchDir::new("user");
    round_trip(&USER, &dir.path(), |_| {
        let first = user("ada");
        (first.clone(), User { name: "Ada Lovelace".into(), email: "countess@example.org".into(), ..first })
    });
}

#[test]
fn product_round_trip() {
    let dir = ScratchDir::new("product");
    round_trip(&PRODUCT, &dir.path(), |_| {
        let first = product("SKU-1", 0.1 + 0.2);
        let changed = Product { sku: "SKU-1b".into(), price: 0.0, stock: u32::MAX, ..first.clone() };
        (first, changed)
    });
}

#[test]
fn order_round_trip() {
    let dir = ScratchDir::new("order");
    round_trip(&ORDER, &dir.path(), |db| {
        let ada = db.create_user(user("ada")).unwrap();
        let grace = db.create_user(user("grace")).unwrap();
        let first = order(ada, 19.98);
        let changed = Order { customer: grace, status: "shipped".into(), total: 1e9 + 0.01, ..first.clone() };
        (first, changed)
    });
}

#[test]
fn order_item_round_trip() {
    let dir = ScratchDir::new("order-item");
    round_trip(&ORDER_ITEM, &dir.path(), |db| {
        let ada = db.create_user(user("ada")).unwrap();
        let first_order = db.create_order(order(ada, 10.0)).unwrap();
        let second_order = db.create_order(order(ada, 20.0)).unwrap();
        let pen = db.create_product(product("PEN", 1.5)).unwrap();
        let ink = db.create_product(product("INK", 2.5)).unwrap();
        let first = item(first_order, pen, 1);
        (first.clone(), OrderItem { order: second_order, product: ink, quantity: 999, price: 2.5, ..first })
    });
}

#[test]
fn validators_and_unique_keys_refuse_and_leave_nothing() {
    let dir = ScratchDir::new("refusals");
    let mut db = Database::open_at(dir.path());
    let ada = db.create_user(user("ada")).unwrap();
    let pen = db.create_product(product("PEN", 1.5)).unwrap();
    let placed = db.create_order(order(ada, 1.5)).unwrap();
    let missing = Uuid::new_v4();

    let err = db.create_product(product("NEG", -0.01)).expect_err("negative price");
    assert!(matches!(&err, ValidationError::Constraint { model: "Product", field: "price", rule: "min", .. }), "{err:?}");
    assert!(err.to_string().starts_with("field `Product.price` violates `min`"), "{err}");
    let err = db.update_product(pen, product("PEN", -1.0)).expect_err("negative price on update");
    assert!(matches!(err, ValidationError::Constraint { field: "price", .. }), "{err:?}");
    let err = db.create_order_item(item(placed, pen, 0)).expect_err("quantity 0");
    assert!(matches!(err, ValidationError::Constraint { model: "OrderItem", field: "quantity", rule: "min", .. }), "{err:?}");
    let err = db.create_product(product("PEN", 3.0)).expect_err("sku taken");
    assert!(matches!(err, ValidationError::Unique { model: "Product", field: "sku" }), "{err:?}");
    let err = db.create_user(user("ada")).expect_err("email taken");
    assert!(matches!(err, ValidationError::Unique { model: "User", field: "email" }), "{err:?}");
    let err = db.create_order(order(missing, 1.0)).expect_err("unknown customer");
    assert!(matches!(err, ValidationError::DanglingReference { field: "customer", .. }), "{err:?}");
    let err = db.create_order_item(item(missing, pen, 1)).expect_err("unknown order");
    assert!(matches!(err, ValidationError::DanglingReference { field: "order", .. }), "{err:?}");
    let err = db.create_order_item(item(placed, missing, 1)).expect_err("unknown product");
    assert!(matches!(err, ValidationError::DanglingReference { field: "product", .. }), "{err:?}");
    drop(db);

    let db = Database::open_at(dir.path());
    assert_eq!(db.product.get(pen).map(|p| p.price), Some(1.5), "the refused update kept the price");
    assert_eq!((db.user.all().len(), db.product.all().len(), db.order.all().len()), (1, 1, 1));
    assert!(db.order_item.all().is_empty());
    assert_eq!(db.product.get_by_sku("PEN").map(|p| p.id), Some(pen));
}

#[test]
fn orders_items_and_products_resolve_and_restrict() {
    let dir = ScratchDir::new("relations");
    let (ada, first, pen, ink) = {
        let mut db = Database::open_at(dir.path());
        let ada = db.create_user(user("ada")).unwrap();
        let grace = db.create_user(user("grace")).unwrap();
        let pen = db.create_product(product("PEN", 1.5)).unwrap();
        let ink = db.create_product(product("INK", 2.5)).unwrap();
        let first = db.create_order(order(ada, 5.5)).unwrap();
        let second = db.create_order(order(ada, 1.5)).unwrap();
        db.create_order(order(grace, 2.5)).unwrap();
        db.create_order_item(item(first, pen, 2)).unwrap();
        db.create_order_item(item(first, ink, 1)).unwrap();
        db.create_order_item(item(second, pen, 1)).unwrap();
        (ada, first, pen, ink)
    };
    let mut db = Database::open_at(dir.path());
    let mut totals: Vec<f64> = db.user_orders(ada).into_iter().map(|o| o.total).collect();
    totals.sort_by(f64::total_cmp);
    assert_eq!(totals, [1.5, 5.5]);
    let mut quantities: Vec<(u32, String)> = db
        .order_items(first)
        .into_iter()
        .map(|i| (i.quantity, db.order_item_product(&i).expect("item's product").sku))
        .collect();
    quantities.sort();
    assert_eq!(quantities, [(1, "INK".to_string()), (2, "PEN".to_string())]);
    let items = db.order_items(first);
    let with = db.order_item_with_relations(items[0].id).expect("item with relations");
    assert_eq!(with.order.map(|o| o.id), Some(first));
    let order = db.order_with_relations(first).expect("order with its customer");
    assert_eq!(order.customer.map(|u| u.name), Some("ada".into()));

    // Referenced records stay until what references them is gone.
    let err = db.delete_product(pen).expect_err("pen is in two orders");
    assert!(matches!(err, ValidationError::ReferencedByChildren { model: "OrderItem", field: "product" }), "{err:?}");
    let err = db.delete_order(first).expect_err("the order has items");
    assert!(matches!(err, ValidationError::ReferencedByChildren { model: "OrderItem", field: "order" }), "{err:?}");
    let err = db.delete_user(ada).expect_err("ada has orders");
    assert!(matches!(err, ValidationError::ReferencedByChildren { model: "Order", field: "customer" }), "{err:?}");
    for i in db.order_items(first) {
        assert!(db.delete_order_item(i.id).unwrap());
    }
    assert!(db.delete_order(first).unwrap());
    assert!(db.delete_product(ink).unwrap(), "ink was only in the first order");
    drop(db);

    let db = Database::open_at(dir.path());
    assert!(db.order.get(first).is_none() && db.product.get(ink).is_none());
    assert!(db.order_items(first).is_empty());
    assert_eq!(db.user_orders(ada).len(), 1);
    assert_eq!(db.order_item.all().len(), 1);
    assert!(db.product.get(pen).is_some());
}
