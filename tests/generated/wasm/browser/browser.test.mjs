// The replica in headless Chromium, against the built API server: REST
// writes reach the replica's reads with the same JSON, a commit survives a
// reload, the follower reconnects after a restart and after a lag Close
// without applying a frame twice, and the error paths change nothing.
//
// Environment: BRINTDB_REPLICA_SERVER (the server binary), BRINTDB_TEST_SITE
// (the page, the client, the worker and the bound package), BRINTDB_TEST_WORK
// (scratch), BRINTDB_TEST_TOOLS (tests/tools), BRINTDB_TEST_BACKENDS
// (comma-separated, default all three).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { env, openPage, sleep, startTestbed, until } from './harness.mjs';

const backends = (process.env.BRINTDB_TEST_BACKENDS ?? 'opfs,indexeddb,auto').split(',').filter(Boolean);

let testbed;
let site;
let server;
let chromium;

before(async () => {
  testbed = await startTestbed('browser-server');
  ({ site, server, chromium } = testbed);
});

after(() => testbed?.stop());

const byId = (rows) => [...rows].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));

async function call(page, method, ...args) {
  const answer = await page.evaluate((m, a) => window.T.call(m, ...a), method, args);
  if ('error' in answer) throw new Error(`${method}: ${answer.error}`);
  return answer.value;
}

const probe = (page) => page.evaluate(() => ({ ...window.T.probe, sockets: [...window.T.probe.sockets] }));

async function total(segment) {
  return (await server.get(`/api/${segment}?limit=1`)).total;
}

/// Waits until the replica holds as many authors and posts as the server.
async function converged(page) {
  const want = [await total('author'), await total('post'), await total('tag')];
  await until(`the replica to hold ${want}`, async () => {
    const got = [await call(page, 'authorCount'), await call(page, 'postCount'), await call(page, 'tagCount')];
    return got.every((n, i) => n === want[i]);
  });
}

async function assertReadsMatchRest(page, ids) {
  for (const [segment, get, all] of [['author', 'getAuthor', 'allAuthors'], ['post', 'getPost', 'allPosts'], ['tag', 'getTag', 'allTags']]) {
    const rest = (await server.get(`/api/${segment}?limit=200`)).data;
    assert.deepEqual(byId(await call(page, all)), byId(rest), `${all}`);
    for (const row of rest) assert.deepEqual(await call(page, get, row.id), row, `${get}(${row.id})`);
  }
  assert.deepEqual(await call(page, 'getAuthor', ids.deleted), null, 'a deleted author');
  assert.deepEqual(await call(page, 'postAuthor', ids.post), await server.get(`/api/author/${ids.author}`));
  const posts = (await server.get('/api/post?limit=200')).data.filter((p) => p.author === ids.author);
  assert.deepEqual(byId(await call(page, 'authorPosts', ids.author)), byId(posts));
  // Links are not written over REST; both sides of the link read empty.
  assert.deepEqual(await call(page, 'postTags', ids.post), []);
  assert.deepEqual(await call(page, 'tagPosts', ids.tag), []);
  assert.deepEqual(await call(page, 'getAuthorCard', ids.author), await server.get(`/api/author/${ids.author}?projection=card`));
  const cards = (await server.get('/api/author?limit=200&projection=card')).data;
  assert.deepEqual(byId(await call(page, 'allAuthorCard')), byId(cards));
}

async function writeSome(tag) {
  const author = await server.create('author', { name: `ann-${tag}`, bio: 'first', posts: null });
  const deleted = await server.create('author', { name: `bob-${tag}`, bio: 'second', posts: null });
  const post = await server.create('post', { title: `hello ${tag}`, author, tags: null });
  await server.create('post', { title: `again ${tag}`, author, tags: null });
  const tagId = await server.create('tag', { name: `news-${tag}`, posts: null });
  await server.send('PUT', `/api/author/${author}`, { name: `ann-${tag}`, bio: 'edited', posts: null });
  await server.send('DELETE', `/api/author/${deleted}`);
  return { author, deleted, post, tag: tagId };
}

/// Where the page's origin holds a dump of `db`: OPFS, IndexedDB or both.
function storedIn(page, db) {
  return page.evaluate(async (name) => {
    const found = [];
    try {
      const root = await navigator.storage.getDirectory();
      const dir = await (await root.getDirectoryHandle('brintdb-replica')).getDirectoryHandle(name);
      await dir.getFileHandle('CURRENT');
      found.push('opfs');
    } catch { /* no OPFS dump */ }
    // Opening a database that does not exist would create it empty.
    if (!(await indexedDB.databases()).some((d) => d.name === 'brintdb-replica')) return found;
    const idb = await new Promise((resolve, reject) => {
      const open = indexedDB.open('brintdb-replica');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    try {
      if (idb.objectStoreNames.contains('dumps')) {
        const value = await new Promise((resolve, reject) => {
          const get = idb.transaction('dumps').objectStore('dumps').get(name);
          get.onsuccess = () => resolve(get.result);
          get.onerror = () => reject(get.error);
        });
        if (value !== undefined) found.push('indexeddb');
      }
    } finally {
      idb.close();
    }
    return found;
  }, db);
}

async function openReplica(page, db, backend) {
  await page.evaluate((d, b, u) => window.T.open(d, b, u), db, backend, server.wsUrl('/replicate'));
}

/// Runs `body` on a fresh page of the test site, closed afterwards.
async function withPage(body) {
  const opened = await openPage(chromium.browser, site.origin);
  try {
    return await body(opened.page, opened.lines);
  } finally {
    await opened.page.close();
  }
}

for (const backend of backends) {
  describe(`the replica on ${backend}`, () => {
    const db = `app-${backend}`;

    test('follows REST writes with the same JSON, refuses a garbage frame, resumes after a reload', () => withPage(async (page) => {
      await openReplica(page, db, backend);
      const ids = await writeSome(backend);
      await converged(page);
      await assertReadsMatchRest(page, ids);

      // A garbage frame is refused and changes nothing.
      const before = [await call(page, 'watermark'), await call(page, 'allAuthors')];
      const refused = await page.evaluate(() => window.T.applyBytes([1, 2, 3, 4, 5]));
      assert.match(refused.error ?? '', /^bad frame: /);
      assert.deepEqual([await call(page, 'watermark'), await call(page, 'allAuthors')], before);

      // Commit, reload: the replica opens at the persisted watermark and
      // asks the server for later frames only.
      await call(page, 'commit');
      const persisted = await call(page, 'watermark');
      assert.ok(persisted > 0);
      // "auto" takes OPFS, which a module worker here can use.
      assert.deepEqual(await storedIn(page, db), [backend === 'indexeddb' ? 'indexeddb' : 'opfs']);
      await page.reload();
      await page.waitForFunction(() => window.T && window.T.ready);
      await page.evaluate((d, b) => window.T.open(d, b, null), db, backend);
      assert.equal(await call(page, 'watermark'), persisted);
      await assertReadsMatchRest(page, ids);
      await openReplica(page, db, backend);
      const later = await server.create('author', { name: `cy-${backend}`, bio: 'later', posts: null });
      await converged(page);
      const seen = await probe(page);
      assert.equal(seen.sockets.length, 1);
      assert.ok(seen.sockets[0].endsWith(`?after=${persisted}`), seen.sockets[0]);
      assert.equal(seen.frames, 1, 'only the frame written after the commit');
      assert.equal((await call(page, 'getAuthor', later)).bio, 'later');
    }));

    test('a refused write fails the commit with "persist failed", and the next open resumes at the previous watermark', async () => {
      let persisted = await withPage(async (page) => {
        await openReplica(page, db, backend);
        await converged(page);
        await call(page, 'commit');
        return call(page, 'watermark');
      });
      // Chromium applies a quota override to IndexedDB only once no page of
      // the origin has held its storage for a while, so it is set on a new
      // page before the replica opens, and tried again (with the watermark
      // that commit persisted) until a write is refused.
      let refused = null;
      for (let attempt = 0; attempt < 5 && refused === null; attempt += 1) {
        await sleep(2000);
        await withPage(async (page) => {
          const cdp = await page.createCDPSession();
          await cdp.send('Storage.overrideQuotaForOrigin', { origin: site.origin, quotaSize: 1 });
          try {
            await openReplica(page, db, backend);
            await server.create('author', { name: `dee-${backend}-${attempt}`, bio: 'refused', posts: null });
            await converged(page);
            assert.ok((await call(page, 'watermark')) > persisted);
            const answer = await page.evaluate(() => window.T.call('commit'));
            if (answer.error !== undefined) refused = answer.error;
            else persisted = await call(page, 'watermark');
          } finally {
            // The worker goes first, so no debounced commit lands after the
            // quota is back.
            await page.evaluate(() => window.T.close());
            await cdp.send('Storage.overrideQuotaForOrigin', { origin: site.origin });
          }
        });
      }
      assert.match(refused ?? 'every commit succeeded', /^persist failed: /);
      await withPage(async (page) => {
        await page.evaluate((d, b) => window.T.open(d, b, null), db, backend);
        assert.equal(await call(page, 'watermark'), persisted);
        await openReplica(page, db, backend);
        await converged(page);
      });
    });
  });
}

describe('the follower', () => {
  test('reconnects after a server restart and after a lag Close, applying no frame twice', () => withPage(async (page, lines) => {
    await openReplica(page, 'app-follow', 'auto');
    await converged(page);
    const start = await call(page, 'watermark');
    const startFrames = (await probe(page)).frames;

    // A restart in the middle of a stream of writes.
    for (let i = 0; i < 20; i += 1) await server.create('author', { name: `r${i}`, bio: 'before', posts: null });
    await server.restart();
    for (let i = 0; i < 20; i += 1) await server.create('author', { name: `s${i}`, bio: 'after', posts: null });
    await converged(page);
    let seen = await probe(page);
    assert.ok(seen.closes >= 1 && seen.sockets.length >= 2, JSON.stringify(seen));
    assert.equal(seen.frames - startFrames, (await call(page, 'watermark')) - start, 'every frame arrived once');

    // A burst far above the server's live channel: the server drops the
    // follower, which resumes from its watermark.
    const closes = seen.closes;
    // The worker stops reading until `release` exists, so the frames fill
    // the socket buffers and the server's channel overflows.
    const release = path.join(env('BRINTDB_TEST_SITE'), 'release');
    fs.rmSync(release, { force: true });
    await page.evaluate(() => window.T.stall('./release'));
    const bio = 'b'.repeat(20000);
    try {
      for (let round = 0; round < 4; round += 1) {
        const burst = [];
        for (let i = 0; i < 200; i += 1) burst.push(server.create('author', { name: `lag${round}-${i}`, bio, posts: null }));
        await Promise.all(burst);
      }
    } finally {
      fs.writeFileSync(release, '');
    }
    await converged(page);
    seen = await probe(page);
    assert.ok(seen.closes > closes, `no lag Close in ${JSON.stringify(seen)}`);
    assert.equal(seen.frames - startFrames, (await call(page, 'watermark')) - start, 'every frame arrived once');
    for (const url of seen.sockets.slice(1)) assert.match(url, /\?after=[1-9][0-9]*$/);
    assert.ok(lines.some((l) => l.includes('[brintdb replica] ws closed, reconnecting')), lines.join('\n'));
  }));
});

describe('the IndexedDB backend', () => {
  test('adds its store to a database that other code on the page made without it', () => withPage(async (page) => {
    // An open with no version makes the database at version 1 with no store.
    await page.evaluate(async () => {
      await new Promise((resolve, reject) => {
        const gone = indexedDB.deleteDatabase('brintdb-replica');
        gone.onsuccess = resolve;
        gone.onerror = () => reject(gone.error);
      });
      await new Promise((resolve, reject) => {
        const open = indexedDB.open('brintdb-replica');
        open.onsuccess = () => { open.result.close(); resolve(); };
        open.onerror = () => reject(open.error);
      });
    });
    await openReplica(page, 'app-stray', 'indexeddb');
    await converged(page);
    await call(page, 'commit');
    assert.deepEqual(await storedIn(page, 'app-stray'), ['indexeddb']);
  }));
});
