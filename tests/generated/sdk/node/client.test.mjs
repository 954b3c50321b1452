// The shared client scenario, in TypeScript compiled by the pinned tsc,
// against a live generated server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';

const { BrintDBClient, BrintDBError } = await import(process.env.BRINTDB_TYPES_JS);
const BASE = process.env.BRINTDB_BASE_URL;
const TOKEN = process.env.BRINTDB_TOKEN;
// Only one trailing slash is removed.
const client = new BrintDBClient(BASE + '/', { bearerToken: TOKEN });

const account = (email, name, age, level, score = 1.5) => ({ email, name, age, score, level, nickname: null, joined_at: '2024-01-01T00:00:00Z' });

async function rejected(promise) {
  try {
    await promise;
  } catch (e) {
    assert.ok(e instanceof BrintDBError, String(e));
    return e;
  }
  assert.fail('expected a BrintDBError');
}

test('create, get, update and delete', async () => {
  const id = await client.createAccount(account('a@x', 'Ann', 30, 'High'));
  assert.equal(typeof id, 'string');
  const got = await client.getAccount(id);
  assert.deepEqual([got.name, got.level, got.nickname], ['Ann', 'High', null]);
  assert.equal(await client.getAccount('999999'), null);
  got.name = 'Anna';
  assert.equal(await client.updateAccount(id, got), true);
  assert.equal((await client.getAccount(id)).name, 'Anna');
  assert.equal(await client.updateAccount('999999', got), false);
  assert.equal(await client.deleteAccount(id), true);
  assert.equal(await client.deleteAccount(id), false);
});

// The create input keeps the server-filled timestamp, as the record does.
test('a record built by its caller creates and replaces with its server-filled texts empty', async () => {
  const id = await client.createNote({ text: 'a', at: '' });
  const stored = await client.getNote(id);
  assert.notEqual(stored.at, '');
  assert.equal(await client.updateNote(id, { id: '', text: 'b', at: '' }), true);
  assert.deepEqual(await client.getNote(id), { id, text: 'b', at: stored.at });
});

test('list with filter, sort, order, page and projection', async () => {
  const rows = [['b', 20, 'High'], ['c', 40, 'High'], ['d', 30, 'High'], ['e', 50, 'Low']];
  for (const [i, [name, age, level]] of rows.entries()) {
    await client.createAccount(account(`list${i}@x`, name, age, level));
  }
  const options = { limit: 1, offset: 1, sort: 'age', order: 'desc', filter: { level: 'High' } };
  const page = await client.listAccountCard(options);
  assert.deepEqual([page.total, page.limit, page.offset, page.data.length], [3, 1, 1, 1]);
  assert.deepEqual(Object.keys(page.data[0]).sort(), ['id', 'level', 'name']);
  assert.deepEqual([page.data[0].name, page.data[0].level], ['d', 'High']);
  assert.equal((await client.listAccount(options)).data[0].age, 30);
});

test('server errors carry the server text', async () => {
  await client.createAccount(account('dup@x', 'dup', 1, 'Low'));
  const conflict = await rejected(client.createAccount(account('dup@x', 'dup2', 1, 'Low')));
  assert.equal(conflict.status, 409);
  assert.equal(conflict.message, conflict.body.error);
  assert.match(conflict.message, /unique/);
  const invalid = await rejected(client.createAccount(account('old@x', 'old', 500, 'Low')));
  assert.equal(invalid.status, 422);
  assert.equal(invalid.message, invalid.body.error);
});

test('list under a path without routes reports the server refusal', async () => {
  const missing = await rejected(new BrintDBClient(BASE + '/nothing', { bearerToken: TOKEN }).listAccount());
  assert.deepEqual([missing.status, missing.message], [404, 'no such route']);
});

test('ids travel as one path segment', async () => {
  // The server refuses "/" and blanks in string ids; such an id still reaches the handler's own 404.
  assert.equal(await client.getSlot('a b/c'), null);
  assert.equal(await client.createSlot({ note: 'n', id: 'a:b@c+d' }), 'a:b@c+d');
  assert.equal((await client.getSlot('a:b@c+d')).note, 'n');
});

test('HTTPLog is served under its kebab segment', async () => {
  const id = await client.createHTTPLog({ path: '/x' });
  assert.equal((await client.getHTTPLog(id)).path, '/x');
});

test('the guard admits the token or an extra header', async () => {
  const refused = await rejected(new BrintDBClient(BASE).listAccount());
  assert.deepEqual([refused.status, refused.message], [401, 'invalid or missing bearer token']);
  const viaHeader = new BrintDBClient(BASE, { headers: { Authorization: `Bearer ${TOKEN}` } });
  assert.ok((await viaHeader.listAccount()).total >= 0);
  // The token replaces an Authorization among the headers, whatever its case.
  const stale = new BrintDBClient(BASE, { bearerToken: TOKEN, headers: { authorization: 'Bearer stale', 'X-Trace': '1' } });
  assert.ok((await stale.listAccount()).total >= 0);
});

test('a refused connection and a timeout are BrintDBErrors that keep their cause', async () => {
  // fetch refuses port 1 itself, so the refused port is one just closed.
  const closed = net.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const { port } = closed.address();
  await new Promise((resolve) => closed.close(resolve));
  const down = await rejected(new BrintDBClient(`http://127.0.0.1:${port}`).getAccount('1'));
  assert.equal(down.status, 0);
  assert.ok(down.cause instanceof TypeError, String(down.cause));
  assert.match(down.message, /ECONNREFUSED/);

  const accepted = [];
  const silent = net.createServer((socket) => accepted.push(socket));
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  try {
    const started = Date.now();
    const quick = new BrintDBClient(`http://127.0.0.1:${silent.address().port}`, { timeoutMs: 200 });
    const timedOut = await rejected(quick.getAccount('1'));
    assert.deepEqual([timedOut.status, timedOut.cause?.name], [0, 'TimeoutError']);
    assert.ok(Date.now() - started < 5000);
  } finally {
    for (const socket of accepted) socket.destroy();
    silent.close();
  }
});

test('non-finite floats travel both ways and bools filter', async () => {
  // The server's own "NaN", written by the suite without any SDK.
  assert.ok(Number.isNaN((await client.getAccount(process.env.BRINTDB_NAN_ID)).score));

  const made = new Map();
  for (const [value, spread, flag] of [[NaN, null, true], [Infinity, -Infinity, false], [-Infinity, NaN, true], [2.5, 0.5, false]]) {
    const got = await client.getSample(await client.createSample({ value, spread, flag }));
    assert.deepEqual([got.value, got.spread, got.flag], [value, spread, flag]);
    made.set(got.id, [value, spread, flag]);
  }
  for (const flag of [true, false]) {
    const page = await client.listSample({ filter: { flag } });
    assert.equal(page.data.length, [...made.values()].filter((c) => c[2] === flag).length);
    for (const row of page.data) assert.deepEqual([row.value, row.spread, row.flag], made.get(row.id));
  }

  const [first] = made.keys();
  assert.equal(await client.updateSample(String(first), { id: first, value: -Infinity, spread: Infinity, flag: true }), true);
  const got = await client.getSample(String(first));
  assert.deepEqual([got.value, got.spread], [-Infinity, Infinity]);
});
