// The bound replica package under Node, over the storage stand-ins of
// storage_fakes.mjs: the core's files live as blobs in the module, frames
// apply, a commit persists them with the watermark, a reopen resumes there,
// and refused writes leave the previous dump.
//
//   node replica_node.mjs PACKAGE_JS   (a package whose schema has the model Tag { id: +uuid, name, posts })
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { failures, install } from "./storage_fakes.mjs";

const js = process.argv[2];
const mod = await import(pathToFileURL(js).href);
await mod.default({ module_or_path: readFileSync(js.replace(/\.js$/, "_bg.wasm")) });
const { Replica } = mod;

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
// One `/replicate` frame: a broker frame of `kind` (0 inserted, 1 updated).
function frame(offset, row, kind, model, record) {
  const tag = new TextEncoder().encode(model);
  const body = new TextEncoder().encode(JSON.stringify(record));
  const p = 23 + tag.length + body.length;
  const buf = new Uint8Array(p + 8);
  const v = new DataView(buf.buffer);
  v.setUint32(0, p + 4, true);
  v.setBigUint64(4, BigInt(offset), true);
  v.setBigUint64(12, BigInt(row), true);
  buf[20] = kind;
  v.setUint16(21, tag.length, true);
  buf.set(tag, 23);
  v.setUint32(23 + tag.length, body.length, true);
  buf.set(body, 27 + tag.length);
  v.setUint32(4 + p, crc32(buf.subarray(4, 4 + p)), true);
  return buf;
}
const rust = "0b6f8c9e-2f3a-4c1d-9e8f-7a6b5c4d3e2f";
const wasm = "1c7a9d0f-3a4b-4d2e-8f9a-8b7c6d5e4f3a";
const tag = (id, name) => ({ id, name, posts: null });
const name = (replica, id) => JSON.parse(replica.getTag(id)).name;
const failsWith = (prefix) => (e) => String(e).startsWith(prefix) || assert.fail(`${e} does not start with ${prefix}`);

install({ withOpfs: false });
await assert.rejects(Replica.open("blog", "opfs"), failsWith("hydrate failed: navigator"));

// IndexedDB: a commit, frames after it, a reopen.
let r = await Replica.open("blog", "indexeddb");
assert.equal(r.watermark(), 0n);
r.applyWire(frame(1, 0, 0, "Tag", tag(rust, "rust")));
r.applyWire(frame(2, 1, 0, "Tag", tag(wasm, "wasm")));
assert.throws(() => r.applyWire(new Uint8Array([1, 2, 3])), failsWith("bad frame: "));
assert.equal(r.watermark(), 2n, "a bad frame changes nothing");
assert.equal(JSON.parse(r.allTags()).length, 2);
await r.commit();
r.applyWire(frame(3, 1, 1, "Tag", tag(wasm, "wasm3")));
failures.idbPut = true;
await assert.rejects(r.commit(), failsWith("persist failed: IndexedDB write: QuotaExceededError"));
failures.idbPut = false;
r.free();
r = await Replica.open("blog", "indexeddb");
assert.equal(r.watermark(), 2n, "resumes at the last committed watermark");
assert.equal(name(r, wasm), "wasm", "neither the uncommitted nor the refused update is in the dump");
r.applyWire(frame(3, 1, 1, "Tag", tag(wasm, "wasm3")));
await r.commit();
r.free();
r = await Replica.open("blog", "indexeddb");
assert.deepEqual([r.watermark(), name(r, wasm), name(r, rust)], [3n, "wasm3", "rust"]);
// Overlapping commits: the later one's dump is the one kept.
const first = r.commit();
r.applyWire(frame(4, 1, 1, "Tag", tag(wasm, "wasm4")));
await Promise.all([first, r.commit()]);
r.free();
r = await Replica.open("blog", "indexeddb");
assert.deepEqual([r.watermark(), name(r, wasm)], [4n, "wasm4"]);
r.free();

// OPFS: generations and the CURRENT switch; a refused generation or switch
// leaves the previous dump current.
const root = install({ withOpfs: true });
r = await Replica.open("blog/tenant", "opfs");
assert.equal(r.watermark(), 0n, "each backend keeps its own dumps");
r.applyWire(frame(1, 0, 0, "Tag", tag(rust, "rust")));
await r.commit();
const dir = root.entries.get("brintdb-replica").entries.get("blog").entries.get("tenant");
const files = () => [...dir.entries.keys()].sort();
assert.deepEqual(files(), ["CURRENT", "gen-1.dump"]);
r.applyWire(frame(2, 1, 0, "Tag", tag(wasm, "wasm")));
await r.commit();
assert.deepEqual(files(), ["CURRENT", "gen-2.dump"], "the old generation goes after the switch");
r.applyWire(frame(3, 1, 1, "Tag", tag(wasm, "wasm3")));
for (const failing of ["CURRENT", "gen-3.dump"]) {
  failures.opfsWrite = (file) => file === failing;
  await assert.rejects(r.commit(), failsWith("persist failed: OPFS write: QuotaExceededError"));
}
failures.opfsWrite = null;
r.free();
r = await Replica.open("blog/tenant", "opfs");
assert.deepEqual([r.watermark(), name(r, wasm)], [2n, "wasm"]);
r.applyWire(frame(3, 1, 1, "Tag", tag(wasm, "wasm3")));
await r.commit();
r.free();
r = await Replica.open("blog/tenant", "opfs");
assert.deepEqual([r.watermark(), name(r, wasm)], [3n, "wasm3"]);
assert.deepEqual(files(), ["CURRENT", "gen-3.dump"]);
console.log("replica_node: ok");
