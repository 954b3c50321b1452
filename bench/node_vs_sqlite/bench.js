// One workload on a generated Node addon and on better-sqlite3:
//
//   node bench.js NAPI_DIR DATA_DIR ROWS SYNC
//
// SYNC is SQLite's `synchronous` setting ("full" or "off"), matched to the
// addon's fsync setting by the driver.
'use strict';
const path = require('node:path');
const Database = require(path.join(__dirname, 'node_modules', 'better-sqlite3'));

const [napiDir, dataDir, rowsText, sync] = process.argv.slice(2);
const rows = Number(rowsText);
const { BrintDb } = require(path.join(napiDir, 'index.js'));

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const now = () => process.hrtime.bigint();
const report = (what, brint, sqlite) =>
  console.log(`${what.padEnd(34)} brintdb ${brint.toFixed(1).padStart(9)} ms   sqlite ${sqlite.toFixed(1).padStart(9)} ms   ratio ${(brint / sqlite).toFixed(2)}`);
const item = (i) => ({ code: `code-${i}`, score: i * 3 - 7, amount: i * 0.25, label: `label ${i}` });

const db = BrintDb.open(path.join(dataDir, 'brintdb'));
const sq = new Database(path.join(dataDir, 'sqlite.db'));
sq.pragma('journal_mode = WAL');
sq.pragma(`synchronous = ${sync}`);
sq.exec('CREATE TABLE item (id INTEGER PRIMARY KEY, code TEXT, score INTEGER, amount REAL, label TEXT)');

let start = now();
const ids = [];
for (let i = 0; i < rows; i++) ids.push(db.createItem(item(i)));
db.commit();
const brintBatch = ms(start);
const insert = sq.prepare('INSERT INTO item (code, score, amount, label) VALUES (?, ?, ?, ?)');
start = now();
sq.transaction(() => {
  for (let i = 0; i < rows; i++) {
    const r = item(i);
    insert.run(r.code, r.score, r.amount, r.label);
  }
})();
report(`${rows} inserts, one commit`, brintBatch, ms(start));

const reads = Math.min(rows, 100000);
const order = Array.from({ length: reads }, (_, i) => ids[(i * 7919) % ids.length]);
start = now();
for (const id of order) db.getItem(id);
const brintGets = ms(start);
const get = sq.prepare('SELECT * FROM item WHERE id = ?');
start = now();
for (const id of order) get.get(id);
report(`${reads} point reads`, brintGets, ms(start));

start = now();
db.allItem();
const brintAll = ms(start);
start = now();
sq.prepare('SELECT * FROM item').all();
report('allItem()', brintAll, ms(start));

start = now();
const column = db.itemAmountArrow();
const values = new Float64Array(column.buffer);
const exported = ms(start);
start = now();
const collected = db.allItem().map((r) => r.amount);
const collecting = ms(start);
if (values.length !== collected.length) throw new Error('Arrow export and listing disagree');
console.log(`Arrow export of amount               ${exported.toFixed(3).padStart(9)} ms   collecting from allItem() ${collecting.toFixed(1)} ms   speed-up ${(collecting / exported).toFixed(0)}x`);

(async () => {
  const rounds = 500;
  const batch = Array.from({ length: 8 }, (_, i) => ids[(i * 104729) % ids.length]);
  start = now();
  for (let r = 0; r < rounds; r++) for (const id of batch) await db.getItemAsync(id);
  const sequential = ms(start);
  start = now();
  for (let r = 0; r < rounds; r++) await Promise.all(batch.map((id) => db.getItemAsync(id)));
  const concurrent = ms(start);
  console.log(`8 getItemAsync x ${rounds}: sequential ${sequential.toFixed(1)} ms   concurrent ${concurrent.toFixed(1)} ms   speed-up ${(sequential / concurrent).toFixed(2)}x (UV_THREADPOOL_SIZE ${process.env.UV_THREADPOOL_SIZE ?? 4})`);
})();
