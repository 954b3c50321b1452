// The replica worker's own logic under Node's test runner: the debounced
// commits, the follow URL, reconnection after a closed socket and a second
// open. The engine module and WebSocket are stubs; time is mocked.
//
//   WORKER_JS=path/to/replica-worker.js node --test worker.test.mjs
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const workerText = readFileSync(process.env.WORKER_JS, 'utf8');

function startWorker({ commitFails = false, applyFails = () => false } = {}) {
  const sockets = [];
  const errors = [];
  const warnings = [];
  const replies = [];
  const replica = {
    wm: 0n,
    commits: 0,
    applied: 0,
    watermark() { return this.wm; },
    applyWire(bytes) {
      if (applyFails(bytes)) throw 'bad frame: stub';
      this.applied += 1;
      this.wm += 1n;
    },
    commit() {
      this.commits += 1;
      return commitFails ? Promise.reject('persist failed: stub') : Promise.resolve();
    },
  };
  class WebSocket {
    constructor(url) { this.url = url; this.closed = false; sockets.push(this); }
    close() { this.closed = true; }
  }
  const self = { postMessage: (m) => replies.push(m) };
  const context = vm.createContext({
    self,
    WebSocket,
    Uint8Array,
    console: { error: (...a) => errors.push(a), warn: (...a) => warnings.push(a), log() {} },
    setTimeout: (...a) => setTimeout(...a),
    clearTimeout: (t) => clearTimeout(t),
  });
  vm.runInContext(workerText, context);
  context.__stub = { Replica: { open: async () => replica } };
  vm.runInContext('mod = __stub;', context);
  let id = 0;
  const call = async (method, args) => {
    const n = ++id;
    await self.onmessage({ data: { id: n, method, args } });
    return replies.find((r) => r.id === n);
  };
  return { sockets, errors, warnings, replica, call };
}

const frame = (socket) => socket.onmessage({ data: new ArrayBuffer(4) });
const settle = () => new Promise((resolve) => setImmediate(resolve));

test('the 100th frame commits at once; 99 frames 200 ms apart commit 250 ms after the last', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const w = startWorker();
    assert.equal((await w.call('__open', ['db', 'indexeddb', 'ws://h/replicate'])).result, 'indexeddb');
    const [socket] = w.sockets;
    for (let i = 0; i < 99; i++) frame(socket);
    assert.equal(w.replica.commits, 0);
    frame(socket);
    assert.equal(w.replica.commits, 1);
    await settle();

    for (let i = 0; i < 99; i++) {
      frame(socket);
      mock.timers.tick(200);
    }
    assert.equal(w.replica.commits, 1);
    mock.timers.tick(49);
    assert.equal(w.replica.commits, 1);
    mock.timers.tick(1);
    assert.equal(w.replica.commits, 2);
  } finally {
    mock.timers.reset();
  }
});

test('failed commits and failed frames are logged, and a failed frame schedules nothing', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const w = startWorker({ commitFails: true, applyFails: () => true });
    await w.call('__open', ['db', 'opfs', 'ws://h/replicate']);
    frame(w.sockets[0]);
    assert.equal(w.errors[0][0], '[brintdb replica] apply failed');
    mock.timers.tick(1000);
    assert.equal(w.replica.commits, 0);

    const ok = startWorker({ commitFails: true });
    await ok.call('__open', ['db', 'opfs', 'ws://h/replicate']);
    frame(ok.sockets[0]);
    mock.timers.tick(250);
    await settle();
    assert.equal(ok.replica.commits, 1);
    assert.equal(ok.errors[0][0], '[brintdb replica] commit failed');
    assert.equal(ok.errors[0][1], 'persist failed: stub');
    // A commit request reports its failure to the caller.
    const reply = await ok.call('commit', []);
    assert.equal(reply.ok, false);
    assert.equal(reply.error, 'persist failed: stub');
  } finally {
    mock.timers.reset();
  }
});

test('the follow URL gets ? or & before after=', async () => {
  for (const [url, expected] of [
    ['ws://h/replicate', 'ws://h/replicate?after=0'],
    ['ws://h/replicate?tenant=a', 'ws://h/replicate?tenant=a&after=0'],
  ]) {
    const w = startWorker();
    await w.call('__open', ['db', 'indexeddb', url]);
    assert.equal(w.sockets[0].url, expected);
  }
  const none = startWorker();
  await none.call('__open', ['db', 'indexeddb', null]);
  assert.equal(none.sockets.length, 0);
});

test('a closed socket reconnects from the watermark with a doubling back-off that a frame resets', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const w = startWorker();
    await w.call('__open', ['db', 'indexeddb', 'ws://h/r']);
    frame(w.sockets[0]);
    frame(w.sockets[0]);
    const expected = [250, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000];
    for (const delay of expected) {
      const before = w.sockets.length;
      w.sockets.at(-1).onclose();
      assert.equal(w.warnings.at(-1)[0], '[brintdb replica] ws closed, reconnecting');
      mock.timers.tick(delay - 1);
      assert.equal(w.sockets.length, before, `no reconnect before ${delay} ms`);
      mock.timers.tick(1);
      assert.equal(w.sockets.length, before + 1, `reconnect at ${delay} ms`);
      assert.equal(w.sockets.at(-1).url, 'ws://h/r?after=2');
    }
    frame(w.sockets.at(-1));
    w.sockets.at(-1).onclose();
    mock.timers.tick(250);
    assert.equal(w.sockets.at(-1).url, 'ws://h/r?after=3', 'a frame resets the back-off');
  } finally {
    mock.timers.reset();
  }
});

test('a second open closes the first socket, which then neither applies frames nor reconnects', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const w = startWorker();
    await w.call('__open', ['a', 'indexeddb', 'ws://h/a']);
    const first = w.sockets[0];
    await w.call('__open', ['b', 'indexeddb', 'ws://h/b']);
    assert.equal(w.sockets.length, 2);
    assert.ok(first.closed);
    frame(first);
    first.onclose();
    mock.timers.tick(60000);
    assert.equal(w.sockets.length, 2, 'the replaced socket never reconnects');
    // Nor does a follower waiting for its reconnect when a new open replaces it.
    w.sockets[1].onclose();
    await w.call('__open', ['c', 'indexeddb', 'ws://h/c']);
    mock.timers.tick(60000);
    assert.deepEqual(w.sockets.map((s) => s.url), ['ws://h/a?after=0', 'ws://h/b?after=0', 'ws://h/c?after=0']);
    assert.equal(w.replica.applied, 0);
  } finally {
    mock.timers.reset();
  }
});

test('requests before init or open fail, and unknown reads fail', async () => {
  const w = startWorker();
  const early = await w.call('watermark', []);
  assert.equal(early.ok, false);
  await w.call('__open', ['db', 'indexeddb', null]);
  assert.equal((await w.call('watermark', [])).result, 0n);
  const unknown = await w.call('noSuchRead', []);
  assert.equal(unknown.ok, false);
});
