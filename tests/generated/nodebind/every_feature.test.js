// The all-types schema: every row read synchronously equals, field by field,
// the async form of the same record.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { BrintDb } = require(path.join(process.env.NODEBIND_NAPI, 'index.js'));

const ts = '2024-01-02T03:04:05Z';
const stamps = { at_s: ts, at_ms: ts, at_us: ts, bare: ts, series: [ts, ts], late: null };
const measure = {
  amount: '1.5', ratio: 0.25, count: 3, big: 2n ** 63n + 1n, delta: -2, offset: 5_000_000_000, flag: true,
  shade: 'Green', tag: [1, 2, 3, 4], token: '11111111-2222-3333-4444-555555555555', when: stamps, maybe: stamps,
  level: -7, pair: [1, 2],
};
const account = {
  email: 'ada@example.com', handle: 'ada_1', country: 'GB', display: 'Ada', site: 'https://example.com', bio: 'hi',
  motto: 'hello', nick: 'ada', code: 'abc', tier: 'Pro', shade: 'Blue', age: 36, karma: -5, level: 1, visits: 10,
  score: 1.25, balance: '10.00', credit: '-0.25', avatar: Array(16).fill(3), key: Array(48).fill(7), seal: null,
  fingerprint: [[1, 2, 3, 4], [5, 6, 7, 8], [9, 9, 9, 9]], blobs: [Array(33).fill(1), Array(33).fill(2)],
  history: Array.from({ length: 40 }, (_, i) => i - 20), corners: [{ x: 1, y: 2 }, { x: 3, y: 4 }], slots: [1, 2, 3],
  prefs: { big: 5_000_000_000, list: [1, 2.5] }, extra: { n: 2 ** 60 }, active: true, ratio: 0.5,
  weights: [0.5, 1e-20, -0], samples: Array(34).fill(0.125), external: '11111111-2222-3333-4444-555555555557',
  token: '11111111-2222-3333-4444-555555555556', measure, backup: null, seen: ts, touched: ts, stamps: [ts, ts, ts],
  profile: 'p', card: 'c', feed: 'f', posts: null, edited: null, groups: null,
};
const records = {
  Account: account,
  Code: { id: 'abcdefgh', label: 'root', parent: null, children: null, slugs: null },
  Slug: { id: 'first-slug', code: 'abcdefgh', note: 'n' },
  Moment: { id: ts, label: 'm', comments: null },
  Tick: { value: 3 },
  Serial: { value: 1 },
  Badge: { id: 5_000_000_000, name: 'b' },
  Level: { id: -3, name: 'l' },
  Ledger: { id: 7, amount: '12.50' },
  Ticket: { id: '11111111-2222-3333-4444-555555555555', title: 't' },
  Group: { name: 'g', members: null },
};


test('every row read synchronously equals its async form', async (t) => {
  const db = BrintDb.open(path.join(process.env.NODEBIND_WORK, 'every-feature'));
  for (const [model, record] of Object.entries(records)) {
    await t.test(model, async () => {
      const id = db[`create${model}`](record);
      const row = db[`get${model}`](id);
      const viaAsync = await db[`get${model}Async`](id);
      assert.ok(row && viaAsync);
      for (const [field, value] of Object.entries(row)) {
        if (value === undefined) assert.equal(viaAsync[field] ?? null, null, field);
        else assert.deepEqual(value, viaAsync[field], field);
      }
      const rows = db[`all${model}`]();
      assert.ok(rows.some((r) => JSON.stringify(r) === JSON.stringify(row)));
    });
  }
  const acc = db.allAccount()[0];
  assert.equal(acc.measure.big, 2 ** 63);
  assert.equal(acc.prefs.big, 5_000_000_000);
  assert.equal(acc.extra.n, 2 ** 60);
  assert.deepEqual(acc.weights, [0.5, 1e-20, -0]);
  assert.equal(Object.is(acc.weights[2], -0), true);
  assert.equal(db.getBadge(5_000_000_000).id, 5_000_000_000);
});
