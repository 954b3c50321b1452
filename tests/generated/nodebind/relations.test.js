// The addon of this directory's schema, loaded through its generated
// index.js: CRUD sync and async on one handle, numbers both ways,
// relations, links, Arrow exports and the declarations.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const napiDir = process.env.NODEBIND_NAPI;
const work = process.env.NODEBIND_WORK;
const { BrintDb } = require(path.join(napiDir, 'index.js'));

let n = 0;
const freshDir = () => path.join(work, `db-${process.pid}-${n++}`);
const user = (name) => ({ name, posts: null, groups: null, friends: null });
const gauge = (id, fields = {}) => ({ id, ratio: 0.5, big: 1, wide: -1, maybe: null, many: [1, 2], ...fields });

test('CRUD: count is the row watermark while all shows the live rows', () => {
  const db = BrintDb.open(freshDir());
  const id = db.createUser(user('ada'));
  assert.equal(typeof id, 'number');
  assert.deepEqual([db.countUser(), db.allUser().length], [1, 1]);
  assert.equal(db.updateUser(id, user('ada lovelace')), true);
  assert.deepEqual([db.countUser(), db.allUser().length], [2, 1]);
  assert.equal(db.getUser(id).name, 'ada lovelace');
  assert.equal(db.deleteUser(id), true);
  assert.deepEqual([db.countUser(), db.allUser().length], [3, 0]);
  assert.equal(db.getUser(id), null);
  assert.equal(db.deleteUser(id), false);
  assert.equal(db.updateUser(id, user('x')), false);
});

test('CRUD async: resolves like the sync methods, errors reject with the engine text', async () => {
  const db = BrintDb.open(freshDir());
  const id = await db.createUserAsync(user('bob'));
  assert.equal(typeof id, 'number');
  assert.deepEqual(await db.getUserAsync(id), { id, name: 'bob' });
  assert.equal((await db.allUserAsync()).length, 1);
  assert.equal(await db.updateUserAsync(id, user('bobby')), true);
  const clash = { message: 'unique constraint violated on field `User.name`', code: 'BRINTDB_UNIQUE' };
  assert.throws(() => db.createUser(user('bobby')), clash);
  await assert.rejects(db.createUserAsync(user('bobby')), clash);
  assert.equal(await db.deleteUserAsync(id), true);
  assert.equal(await db.getUserAsync(id), null);
  assert.equal(await db.commitAsync(), null);
  db.commit();
  db.checkpoint();
  db.compact();
});

test('an argument that does not convert is a TypeError, thrown before any promise exists', () => {
  const db = BrintDb.open(freshDir());
  const calls = [() => db.getUserAsync('seven'), () => db.createUserAsync({ name: 3 }), () => db.getUser([]),
    () => db.createGauge(gauge(1, { big: -1 })), () => db.getGauge(2n ** 64n), () => db.postAuthor(12)];
  for (const call of calls) assert.throws(call, (e) => e instanceof TypeError && e.code === 'BRINTDB_INVALID_ARG');
  const getter = { get name() { throw new RangeError('from the getter'); } };
  assert.throws(() => db.createUser(getter), { name: 'RangeError', message: 'from the getter' });
  assert.equal(db.countUser(), 0);
});

test('a record reads as its JSON decodes: the same refusals with the same texts, the same forms accepted', () => {
  const db = BrintDb.open(freshDir());
  const u64 = (what) => `invalid type: ${what}, expected u64`;
  const derived = 'expected null or an empty array (a list relation is derived, not stored)';
  const refused = [
    ['createUser', { name: 3 }, 'invalid type: integer `3`, expected a string'],
    ['createUser', 'ada', 'invalid type: string "ada", expected struct User'],
    ['createUser', undefined, 'invalid type: null, expected struct User'],
    ['createUser', ['ada'], u64('string "ada"')],
    ['createUser', { name: 'x', id: 'seven' }, u64('string "seven"')],
    ['createUser', { name: 'x', posts: [1] }, `invalid length 1, ${derived}`],
    ['createUser', { name: 'x', posts: {} }, `invalid type: map, ${derived}`],
    ['createUser', {}, 'missing field `name`'],
    ['createGauge', gauge(1, { big: -1 }), 'invalid value: integer `-1`, expected u64'],
    ['createGauge', gauge(1, { big: 2 ** 64 }), u64('floating point `1.8446744073709552e+19`')],
    ['createGauge', gauge(1, { maybe: -0 }), u64('floating point `-0.0`')],
    ['createGauge', gauge(1, { ratio: NaN }), 'invalid type: null, expected a number, or "NaN", "inf" or "-inf"'],
    ['createGauge', gauge(1, { wide: 2n ** 64n }), 'BigInt out of range of the 64-bit integers'],
    // Two bad fields: the first in the JSON's key order, not the declared one.
    ['createGauge', gauge(1, { ratio: 'r', big: 'b' }), u64('string "b"')],
    ['createGauge', gauge(1, { many: [1] }), 'invalid length 1, expected an array of length 2'],
    ['createGauge', { id: 1, big: 1, wide: -1, many: [1, 2] }, 'missing field `ratio`'],
    ['createPost', { title: 't', author: 1, editor: 'x' }, u64('string "x"')],
  ];
  for (const [i, [method, record, message]] of refused.entries()) {
    assert.throws(() => db[method](record), (e) => e instanceof TypeError && e.code === 'BRINTDB_INVALID_ARG' && e.message === message,
      `refusal ${i}: ${method}`);
  }
  // List relations absent, null, [] or undefined; an inherited property; one
  // the record does not declare; a Buffer for a fixed array.
  const accepted = [
    ['createUser', { name: 'a' }], ['createUser', { name: 'b', posts: null, groups: [], friends: undefined }],
    ['createUser', Object.create({ name: 'inherited' })], ['createUser', { name: 'c', extra: 1n << 70n }],
    ['createGauge', gauge(2, { many: Buffer.from([1, 2]) })],
  ];
  for (const [i, [method, record]] of accepted.entries()) assert.equal(typeof db[method](record), 'number', `accepted ${i}: ${method}`);
  assert.deepEqual(db.getGauge(2).many, [1, 2]);
});

test('a refused write names its kind in the code, sync and async alike', async () => {
  const db = BrintDb.open(freshDir());
  const ada = db.createUser(user('ada'));
  db.createPost({ title: 'one', author: ada, editor: null });
  const cases = [
    ['BRINTDB_UNIQUE', 'createUser', [user('ada')]],
    ['BRINTDB_REFERENCE', 'createPost', [{ title: 'two', author: ada + 1, editor: null }]],
    ['BRINTDB_RESTRICTED', 'deleteUser', [ada]],
  ];
  for (const [code, method, args] of cases) {
    assert.throws(() => db[method](...args), (e) => e instanceof Error && e.code === code, method);
    await assert.rejects(db[`${method}Async`](...args), (e) => e instanceof Error && e.code === code, method);
  }
  assert.deepEqual([db.allUser().length, db.allPost().length], [1, 1]);
});

test('a second open of the directory is refused with BRINTDB_LOCKED and prints nothing', () => {
  const dir = freshDir();
  const db = BrintDb.open(dir);
  assert.throws(() => BrintDb.open(dir), { code: 'BRINTDB_LOCKED', message: /^data directory is already locked: / });
  assert.equal(typeof db.createUser(user('carol')), 'number');
  assert.equal(db.allUser().length, 1);
  // Another process, backtraces asked for: its stderr stays empty.
  const script = `try { require(${JSON.stringify(path.join(napiDir, 'index.js'))}).BrintDb.open(process.argv[1]); }
    catch (e) { console.log(e.code); }`;
  const child = spawnSync(process.execPath, ['-e', script, dir], {
    encoding: 'utf8', env: { ...process.env, RUST_BACKTRACE: '1' },
  });
  assert.deepEqual([child.status, child.stdout, child.stderr], [0, 'BRINTDB_LOCKED\n', '']);
});

test('a write past the file-size limit is refused with BRINTDB_IO', () => {
  // Node ignores SIGXFSZ itself, so the write fails with EFBIG.
  const script = `const { BrintDb } = require(${JSON.stringify(path.join(napiDir, 'index.js'))});
    const db = BrintDb.open(process.argv[1]);
    try { db.createUser({ name: 'x'.repeat(1 << 20), posts: null, groups: null, friends: null }); console.log('stored'); }
    catch (e) { console.log(e.code, e.message); }`;
  const child = spawnSync('bash', ['-c', 'ulimit -f 256 && exec "$0" -e "$1" "$2"', process.execPath, script, freshDir()],
    { encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  assert.match(child.stdout, /^BRINTDB_IO storage I\/O failure: File too large/);
});

test('a null optional is null in sync and async rows alike', async () => {
  const db = BrintDb.open(freshDir());
  const ada = db.createUser(user('ada'));
  const post = db.createPost({ title: 'one', author: ada });
  const gauge = db.createGauge({ id: 9, ratio: 0, big: 0, wide: 0, many: [0, 0] });
  const rows = [db.getPost(post), await db.getPostAsync(post), db.allPost()[0], (await db.allPostAsync())[0]];
  for (const row of rows) assert.deepEqual(row, { id: post, title: 'one', author: ada, editor: null });
  for (const row of [db.getGauge(gauge), await db.getGaugeAsync(gauge)]) {
    assert.equal(Object.hasOwn(row, 'maybe'), true);
    assert.equal(row.maybe, null);
  }
  assert.equal(db.postEditor(post), null);
});

test('async reads run together and a write waits for them', async () => {
  const db = BrintDb.open(freshDir());
  const ids = [];
  for (let i = 0; i < 20; i++) ids.push(db.createUser(user(`u${i}`)));
  const reads = ids.map((id) => db.getUserAsync(id));
  const write = db.createUserAsync(user('late'));
  const all = db.allUserAsync();
  const rows = await Promise.all(reads);
  assert.deepEqual(rows.map((r) => r.name), ids.map((_, i) => `u${i}`));
  assert.equal(typeof (await write), 'number');
  assert.ok((await all).length >= 20);
  assert.equal(db.allUser().length, 21);
});

test('a handle dropped with a write pending still settles it', async () => {
  const dir = freshDir();
  let db = BrintDb.open(dir);
  const pending = db.createUserAsync(user('orphan'));
  db = null;
  global.gc?.();
  assert.equal(typeof (await pending), 'number');
});

test('numbers: u64 and i64 read back as the same numbers sync and async; ids above 2^32 are numbers', async () => {
  const db = BrintDb.open(freshDir());
  const id = db.createGauge(gauge(5_000_000_000, { big: 2n ** 63n + 1n, wide: 5_000_000_000, maybe: 2n ** 63n + 1n, many: [2n ** 63n + 1n, 7] }));
  assert.equal(id, 5_000_000_000);
  const asyncId = await db.createGaugeAsync(gauge(6_000_000_000));
  assert.equal(asyncId, 6_000_000_000);
  const sync = db.getGauge(id);
  const viaAsync = await db.getGaugeAsync(id);
  for (const row of [sync, viaAsync]) {
    assert.equal(row.id, 5_000_000_000);
    assert.equal(row.big, 2 ** 63);
    assert.equal(row.wide, 5_000_000_000);
    assert.equal(row.maybe, 2 ** 63);
    assert.deepEqual(row.many, [2 ** 63, 7]);
  }
  assert.deepEqual(viaAsync, sync);
  assert.ok(db.allGauge().every((r) => r.big > 0));
});

test('numbers: each argument is stored exactly or refused', () => {
  const db = BrintDb.open(freshDir());
  const cases = [
    { field: 'ratio', value: 1e-20, stored: 1e-20 },
    { field: 'ratio', value: 1e20, stored: 1e20 },
    { field: 'ratio', value: -0, stored: -0 },
    { field: 'big', value: 2 ** 53 + 2, stored: 2n ** 53n + 2n },
    { field: 'big', value: 2n ** 63n + 1n, stored: 2n ** 63n + 1n },
    { field: 'big', value: 2 ** 64, refused: true },
    { field: 'big', value: 0.5, refused: true },
    { field: 'big', value: -1, refused: true },
    { field: 'big', value: 2n ** 64n, refused: true },
  ];
  let id = 1;
  for (const c of cases) {
    const record = gauge(id, { [c.field]: c.value });
    if (c.refused) {
      assert.throws(() => db.createGauge(record), Error, `${c.field} = ${c.value}`);
      continue;
    }
    db.createGauge(record);
    id++;
    const column = c.field === 'ratio' ? db.gaugeRatioArrow() : db.gaugeBigArrow();
    const values = c.field === 'ratio' ? new Float64Array(column.buffer) : new BigUint64Array(column.buffer);
    assert.ok(Object.is(values[column.length - 1], c.stored), `${c.field} = ${c.value} stored ${values[column.length - 1]}`);
  }
  assert.equal(db.countGauge(), id - 1);
});

test('relations: resolvers, reverse lists, links and both list directions', () => {
  const db = BrintDb.open(freshDir());
  const ada = db.createUser(user('ada'));
  const bob = db.createUser(user('bob'));
  const p1 = db.createPost({ title: 'one', author: ada, editor: bob });
  const p2 = db.createPost({ title: 'two', author: ada, editor: null });
  assert.equal(db.postAuthor(p1).name, 'ada');
  assert.equal(db.postEditor(p1).name, 'bob');
  assert.equal(db.postEditor(p2), null);
  assert.equal(db.postAuthor('00000000-0000-0000-0000-000000000000'), null);
  assert.deepEqual(db.userPostsByAuthor(ada).map((p) => p.title).sort(), ['one', 'two']);
  assert.deepEqual(db.userPostsByEditor(bob).map((p) => p.title), ['one']);
  assert.deepEqual(db.userPostsByEditor(ada), []);
  assert.throws(() => db.postAuthor(12), Error);

  const g = db.createGroup({ title: 'g', members: null });
  assert.equal(db.linkGroupUser(g, ada), undefined);
  db.linkGroupUser(g, bob);
  assert.deepEqual(db.groupMembers(g).map((u) => u.name).sort(), ['ada', 'bob']);
  assert.deepEqual(db.userGroups(ada).map((x) => x.title), ['g']);
  assert.equal(db.unlinkGroupUser(g, bob), true);
  assert.equal(db.unlinkGroupUser(g, bob), false);
  assert.deepEqual(db.groupMembers(g).map((u) => u.name), ['ada']);
  assert.deepEqual(db.userGroups(bob), []);

  db.linkUserUser(ada, bob);
  assert.deepEqual(db.userFriends(ada).map((u) => u.name), ['bob']);
  assert.equal(db.unlinkUserUser(ada, bob), true);
});

test('arrow: buffers match the live values and survive a write into them', () => {
  const dir = freshDir();
  let db = BrintDb.open(dir);
  const empty = db.userIdArrow();
  assert.deepEqual([empty.buffer.byteLength, empty.length, empty.format], [0, 0, 'L']);
  const ids = [];
  for (let i = 0; i < 600; i++) ids.push(db.createUser(user(`a${i}`)));
  db.commit();
  const column = db.userIdArrow();
  const values = new BigUint64Array(column.buffer);
  assert.equal(values.length, column.length);
  assert.deepEqual(Array.from(values, Number), ids);
  const g = db.createGroup({ title: 't', members: null });
  const uuids = db.groupIdArrow();
  assert.equal(uuids.format, 'w:16');
  assert.equal(new Uint8Array(uuids.buffer).length, 16 * uuids.length);
  assert.equal(Buffer.from(uuids.buffer).toString('hex'), g.replaceAll('-', ''));

  const file = fs.readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f));
  const snapshot = () => file.filter((f) => fs.statSync(f).isFile()).map((f) => fs.readFileSync(f).toString('hex')).join();
  const before = snapshot();
  values.fill(0n);
  assert.equal(values[5], 0n);
  assert.deepEqual(Array.from(new BigUint64Array(db.userIdArrow().buffer), Number), ids);
  assert.equal(snapshot(), before);
  db = null;
  global.gc?.();
});

test('index.d.ts declares exactly the methods the loaded BrintDb has', () => {
  const text = fs.readFileSync(path.join(napiDir, 'index.d.ts'), 'utf8');
  const body = text.slice(text.indexOf('export declare class BrintDb {'), text.indexOf('\n}\n', text.indexOf('export declare class BrintDb')));
  const declared = [...body.matchAll(/^  (?:static )?(\w+)\(/gm)].map((m) => m[1]).sort();
  const actual = [...Object.getOwnPropertyNames(BrintDb.prototype), ...Object.getOwnPropertyNames(BrintDb)]
    .filter((k) => !['constructor', 'length', 'name', 'prototype', 'arguments', 'caller'].includes(k))
    .sort();
  assert.deepEqual(declared, actual);
  assert.equal(text.includes('export interface ArrowColumn'), true);
});
