// The ecommerce template's addon: an order through its relations, and its
// Arrow columns read by the apache-arrow package without a copy.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const arrow = require(path.join(__dirname, 'node_modules', 'apache-arrow'));

const { BrintDb } = require(path.join(process.env.NODEBIND_NAPI, 'index.js'));

test('an order through its relations and its Arrow columns', async () => {
  const db = BrintDb.open(path.join(process.env.NODEBIND_WORK, 'shop'));
  const customer = db.createUser({ email: 'ada@example.com', name: 'Ada', orders: null });
  const products = [];
  for (let i = 0; i < 50; i++)
    products.push(await db.createProductAsync({ sku: `sku-${i}`, name: `p${i}`, description: '', price: i * 1.5, stock: i }));
  const order = db.createOrder({ customer, status: 'open', total: 3, items: null });
  const item = db.createOrderItem({ order, product: products[2], quantity: 2, price: 3 });
  assert.equal(db.orderCustomer(order).email, 'ada@example.com');
  assert.equal(db.orderItemProduct(item).sku, 'sku-2');
  assert.deepEqual(db.userOrders(customer).map((o) => o.id), [order]);
  assert.deepEqual(db.orderItems(order).map((i) => i.id), [item]);
  assert.throws(() => db.createOrderItem({ order, product: products[2], quantity: 0, price: 3 }), Error);

  const prices = db.productPriceArrow();
  assert.equal(prices.format, 'g');
  const live = new Float64Array(prices.buffer);
  assert.equal(live.length, prices.length);
  assert.deepEqual(Array.from(live).sort((a, b) => a - b), db.allProduct().map((p) => p.price).sort((a, b) => a - b));
  const vector = arrow.makeVector(live);
  assert.equal(vector.length, 50);
  assert.equal(vector.type.toString(), 'Float64');
  const stock = arrow.makeVector(new Uint32Array(db.productStockArrow().buffer));
  assert.equal(stock.toArray().reduce((a, b) => a + b, 0), (49 * 50) / 2);
  const ids = db.productIdArrow();
  assert.equal(ids.format, 'w:16');
  assert.equal(ids.buffer.byteLength, 16 * 50);
});
