// One `.node` serves Node and Bun: the same addon, loaded by Bun through the
// same index.js, opens a database and answers every count and list.
'use strict';
const assert = require('node:assert/strict');
const path = require('node:path');

const addon = require(path.join(process.env.NODEBIND_NAPI, 'index.js'));
const db = addon.BrintDb.open(path.join(process.env.NODEBIND_WORK, 'bun'));
assert.match(addon.__brintdbFingerprint(), /^[0-9a-f]{16}$/);
const methods = Object.getOwnPropertyNames(addon.BrintDb.prototype);
const counts = methods.filter((m) => /^count[A-Z]/.test(m));
assert.ok(counts.length > 0);
for (const count of counts) {
  assert.equal(db[count](), 0, count);
  assert.deepEqual(db[count.replace(/^count/, 'all')](), [], count);
}
db.commit();
console.log(`bun: ${counts.length} models answered`);
