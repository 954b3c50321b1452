// The generated index.js refuses an addon that is missing, one built from
// other source, and one without a fingerprint, each with its own message.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const napiDir = process.env.NODEBIND_NAPI;
const entry = fs.readFileSync(path.join(napiDir, 'index.js'), 'utf8');
const fingerprint = entry.match(/^const FINGERPRINT = '([0-9a-f]+)';$/m)[1];

function standIn(name, addon, text = entry) {
  const dir = path.join(process.env.NODEBIND_WORK, `entry-${name}`);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'index.js'), text);
  if (addon) fs.copyFileSync(addon, path.join(dir, 'brintdb.node'));
  return { dir, addon: path.join(dir, 'brintdb.node') };
}

test('the real addon loads and reports the fingerprint the entry module carries', () => {
  const addon = require(path.join(napiDir, 'index.js'));
  assert.equal(addon.__brintdbFingerprint(), fingerprint);
  assert.equal(typeof addon.BrintDb.open, 'function');
});

test('each refusal gives its exact message', () => {
  const missing = standIn('missing', null);
  assert.throws(() => require(missing.dir), {
    message:
      `BrintDB: the native addon is missing (${missing.addon}).\n` +
      'Generated source is committed; the compiled addon is not. Run `brintdb build`.',
  });

  const other = 'f'.repeat(16);
  const stale = standIn('stale', path.join(napiDir, 'brintdb.node'), entry.replace(fingerprint, other));
  assert.throws(() => require(stale.dir), {
    message:
      `BrintDB: ${stale.addon} was built from a different schema than the code beside it.\n` +
      `  this module expects: ${other}\n` +
      `  the addon reports:   ${fingerprint}\n` +
      'Run `brintdb build` to recompile it.',
  });

  const bare = standIn('bare', process.env.NODEBIND_BARE);
  assert.throws(() => require(bare.dir), {
    message:
      `BrintDB: ${bare.addon} was built from a different schema than the code beside it.\n` +
      `  this module expects: ${fingerprint}\n` +
      '  the addon reports:   (no fingerprint — an addon older than this CLI)\n' +
      'Run `brintdb build` to recompile it.',
  });
});
