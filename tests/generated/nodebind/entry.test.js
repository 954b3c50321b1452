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

// What index.d.ts declares, read with the TypeScript compiler from the file
// itself, against the module node loads: every value it declares (classes
// with their static and prototype members, functions, variables, enums,
// namespaces that hold values) exists at run time, and every value the
// module exports is declared. Interfaces and type aliases exist only as types.
test('every value index.d.ts declares exists at run time, and every export is declared', () => {
  const ts = require('typescript');
  const file = path.join(napiDir, 'index.d.ts');
  const source = ts.createSourceFile(file, fs.readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  const addon = require(path.join(napiDir, 'index.js'));
  const missing = [];
  const undeclared = [];
  const isStatic = (node) => (ts.getCombinedModifierFlags(node) & ts.ModifierFlags.Static) !== 0;

  function checkClass(node, runtime, where) {
    if (typeof runtime !== 'function') return missing.push(where);
    const declared = { static: new Set(), prototype: new Set() };
    for (const member of node.members) {
      if (ts.isConstructorDeclaration(member) || !member.name) continue;
      const name = member.name.getText(source);
      if (!isStatic(member) && !ts.isMethodDeclaration(member) && !ts.isAccessor(member)) {
        missing.push(`${where}.${name} (an instance property: no instance to check it on)`);
        continue;
      }
      const owner = isStatic(member) ? runtime : runtime.prototype;
      declared[isStatic(member) ? 'static' : 'prototype'].add(name);
      if (!(name in owner)) missing.push(`${where}.${name}`);
    }
    for (const name of Object.getOwnPropertyNames(runtime.prototype))
      if (name !== 'constructor' && !declared.prototype.has(name)) undeclared.push(`${where}.${name}`);
    for (const name of Object.getOwnPropertyNames(runtime))
      if (!['length', 'name', 'prototype', 'arguments', 'caller'].includes(name) && !declared.static.has(name))
        undeclared.push(`${where}.${name}`);
  }

  // Checks the statements' values against `runtime`; returns the names of
  // the values they declare.
  function checkValues(statements, runtime, where) {
    const values = new Set();
    const at = (name) => (where ? `${where}.${name}` : name);
    for (const node of statements) {
      if (ts.isClassDeclaration(node)) {
        values.add(node.name.text);
        checkClass(node, runtime?.[node.name.text], at(node.name.text));
      } else if (ts.isFunctionDeclaration(node)) {
        values.add(node.name.text);
        if (typeof runtime?.[node.name.text] !== 'function') missing.push(at(node.name.text));
      } else if (ts.isVariableStatement(node)) {
        for (const declaration of node.declarationList.declarations) {
          values.add(declaration.name.text);
          if (runtime?.[declaration.name.text] === undefined) missing.push(at(declaration.name.text));
        }
      } else if (ts.isEnumDeclaration(node)) {
        if (ts.getCombinedModifierFlags(node) & ts.ModifierFlags.Const) continue;
        values.add(node.name.text);
        if (runtime?.[node.name.text] === undefined) missing.push(at(node.name.text));
      } else if (ts.isModuleDeclaration(node) && node.body && ts.isModuleBlock(node.body)) {
        const name = node.name.text;
        if (checkValues(node.body.statements, runtime?.[name], at(name)).size > 0) values.add(name);
      }
    }
    return values;
  }

  const values = checkValues(source.statements, addon, '');
  for (const name of Object.keys(addon)) if (!values.has(name)) undeclared.push(name);
  assert.deepEqual(missing, []);
  assert.deepEqual(undeclared, []);
  assert.ok(values.has('BrintDb'));
});
