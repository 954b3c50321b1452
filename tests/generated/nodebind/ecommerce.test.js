// The ecommerce template's addon: an order through its relations, its
// Arrow columns read by the apache-arrow package without a copy, what an
// update keeps, and damage a read meets.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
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

test('an update keeps the stored automatic values it leaves out or zeroes, sync and async', async () => {
  const db = BrintDb.open(path.join(process.env.NODEBIND_WORK, 'keeps'));
  const ada = db.createUser({ email: 'ada@example.com', name: 'Ada', orders: null });
  const created = db.getUser(ada).created_at;
  assert.notEqual(created, '1970-01-01T00:00:00Z');
  const record = { email: 'ada@example.com', name: 'Ada 2', orders: null };
  for (const update of [
    () => db.updateUser(ada, record),
    () => db.updateUser(ada, { ...record, created_at: 0 }),
    () => db.updateUserAsync(ada, { ...record, created_at: '1970-01-01T00:00:00Z' }),
  ]) {
    assert.equal(await update(), true);
    assert.equal(db.getUser(ada).created_at, created);
  }
  assert.equal(db.updateUser(ada, { ...record, created_at: '2001-02-03T04:05:06Z' }), true);
  assert.equal(db.getUser(ada).created_at, '2001-02-03T04:05:06Z');
});

test('a read that meets damage throws BRINTDB_IO naming the file and the row, and prints nothing', () => {
  const dir = path.join(process.env.NODEBIND_WORK, 'damaged');
  const index = JSON.stringify(path.join(process.env.NODEBIND_NAPI, 'index.js'));
  const run = (script, ...args) => {
    const child = spawnSync(process.execPath, ['-e', `const db = require(${index}).BrintDb.open(process.argv[1]);\n${script}`, dir, ...args],
      { encoding: 'utf8', env: { ...process.env, RUST_BACKTRACE: '1' } });
    assert.deepEqual([child.status, child.stderr], [0, '']);
    return child.stdout;
  };
  // Checkpointed, so that the open takes the rows from the column files, not the log.
  const ids = JSON.parse(run(`console.log(JSON.stringify(['aaa', 'bbb', 'ccc'].map((d, i) =>
    db.createProduct({ sku: 's' + i, name: 'p', description: d, price: 1, stock: 1 })))); db.checkpoint();`));
  // A byte of the second description, which the open does not read, is no longer UTF-8.
  const texts = path.join(dir, 'product', 'variable', 'string_data_3.bin');
  const bytes = fs.readFileSync(texts);
  bytes[4] = 0xff;
  fs.writeFileSync(texts, bytes);
  const out = run(`(async () => {
      for (const read of [() => db.allProduct(), () => db.getProduct(process.argv[2]), () => db.getProductAsync(process.argv[2])]) {
        try { await read(); console.log('read'); } catch (e) { console.log(e.code, e.message); }
      }
      console.log(db.getProduct(process.argv[3]).description);
    })();`, ids[1], ids[0]);
  const damage = 'BRINTDB_IO corrupt column product/variable/string_data_3.bin: invalid string text at row 1\n';
  assert.equal(out, damage.repeat(3) + 'aaa\n');
});

test('a close, a collection or the exit checkpoints what the log holds', async (t) => {
  // Single writes stay in the log until a checkpoint: the handle's end makes
  // one, so the files hold them and the next open replays nothing.
  const size = (dir, file) => fs.statSync(path.join(dir, 'product', file)).size;
  const files = (dir) => [size(dir, 'wal.log') > 0, size(dir, 'tombstones.bin')];
  const products = ['s0', 's1', 's2'].map((sku) => ({ sku, name: 'p', description: '', price: 1, stock: 1 }));
  const written = (name) => {
    const dir = path.join(process.env.NODEBIND_WORK, `ends-${name}`);
    const db = BrintDb.open(dir);
    for (const product of products) db.createProduct(product);
    assert.deepEqual(files(dir), [true, 0]);
    return [dir, db];
  };

  await t.test('close', async () => {
    const [dir, db] = written('close');
    db.close();
    db.close();
    assert.deepEqual(files(dir), [false, 3]);
    assert.throws(() => db.allProduct(), { code: 'BRINTDB_INVALID_ARG', message: 'db handle is closed' });
    await assert.rejects(db.allProductAsync(), { code: 'BRINTDB_INVALID_ARG', message: 'db handle is closed' });
    assert.equal(BrintDb.open(dir).allProduct().length, 3);
  });

  await t.test('collection', async () => {
    const dir = (() => written('collection')[0])();
    // The engine finalizes the handle some time after a collection finds it.
    for (let i = 0; i < 200 && size(dir, 'tombstones.bin') === 0; i++) {
      global.gc();
      await new Promise((resolve) => setImmediate(resolve));
    }
    assert.deepEqual(files(dir), [false, 3]);
  });

  await t.test('exit', () => {
    const dir = path.join(process.env.NODEBIND_WORK, 'ends-exit');
    const index = JSON.stringify(path.join(process.env.NODEBIND_NAPI, 'index.js'));
    const script = `const db = require(${index}).BrintDb.open(process.argv[1]);
      for (const p of ${JSON.stringify(products)}) db.createProduct(p);`;
    const child = spawnSync(process.execPath, ['-e', script, dir], { encoding: 'utf8' });
    assert.deepEqual([child.status, child.stderr], [0, '']);
    assert.deepEqual(files(dir), [false, 3]);
  });
});
