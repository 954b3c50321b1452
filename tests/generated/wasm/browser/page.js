// The test page: one `ReplicaClient` at a time, driven by the harness
// through `window.T`, plus what the worker's probe reports about its sockets.
import { ReplicaClient } from './replica-client.js';

const probe = { sockets: [], frames: 0, closes: 0 };
const token = String(Math.random()).slice(2);
const channel = new BroadcastChannel('replica-probe');
channel.onmessage = (ev) => {
  const note = ev.data;
  if (note.token !== token) return;
  if (note.kind === 'open') probe.sockets.push(note.url);
  else if (note.kind === 'frame') probe.frames += 1;
  else if (note.kind === 'close') probe.closes += 1;
};

let client = null;

window.T = {
  probe,
  async open(dbName, backend, replicateUrl, worker = './test-worker.js') {
    if (client) client.close();
    const workerUrl = new URL(worker, location.href);
    workerUrl.searchParams.set('probe', token);
    client = new ReplicaClient(workerUrl, new URL('./pkg/replica.js', location.href).href);
    await client.init();
    await client.open(dbName, { backend, replicateUrl: replicateUrl ?? undefined });
  },
  // A client method by name; a rejection comes back as { error } so the
  // harness sees its text.
  async call(method, ...args) {
    try {
      return { value: await client[method](...args) };
    } catch (e) {
      return { error: String(e && e.message ? e.message : e) };
    }
  },
  async applyBytes(bytes) {
    return this.call('applyWire', new Uint8Array(bytes));
  },
  stall(until) {
    channel.postMessage({ token, kind: 'stall', until: new URL(until, location.href).href });
  },
  close() {
    if (client) client.close();
    client = null;
  },
  ready: true,
};
