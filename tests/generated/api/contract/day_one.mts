// A programmer's first day with the blog server through openapi-fetch over
// the types openapi-typescript made from its OpenAPI document: it compiles
// under `tsc --strict`, and every step answers as the document says.
//
//   node day_one.mjs BASE_URL   (`blog.d.ts` beside it)

import createClient from 'openapi-fetch';
import type { components, paths } from './blog.js';

// Node's globals, without its type package.
declare const process: { argv: string[] };

type Post = components['schemas']['Post'];

const assert = {
  deepEqual(actual: unknown, wanted: unknown): void {
    if (JSON.stringify(actual) !== JSON.stringify(wanted))
      throw new Error(`got ${JSON.stringify(actual)}, wanted ${JSON.stringify(wanted)}`);
  },
  equal(actual: unknown, wanted: unknown, what = ''): void {
    if (actual !== wanted) throw new Error(`got ${String(actual)}, wanted ${String(wanted)} ${what}`);
  },
  notEqual(actual: unknown, other: unknown): void {
    if (actual === other) throw new Error(`got ${String(actual)}`);
  },
  match(text: string, pattern: RegExp): void {
    if (!pattern.test(text)) throw new Error(`${text} does not match ${pattern}`);
  },
};

const client = createClient<paths>({ baseUrl: process.argv[2] });

const made = await client.POST('/api/user', {
  body: { username: 'ann', email: 'ann@example.com', password_hash: 'h' },
});
assert.equal(made.response.status, 201, JSON.stringify(made.error));
const author: string = made.data!.id;
const user = await client.GET('/api/user/{id}', { params: { path: { id: author } } });
assert.equal(user.data?.username, 'ann');

const ids: string[] = [];
for (const [title, published] of [['b', true], ['a', true], ['c', false]] as const) {
  const post = await client.POST('/api/post', {
    body: { author, content: `about ${title}`, published, slug: `s-${title}`, title },
  });
  assert.equal(post.response.status, 201, JSON.stringify(post.error));
  ids.push(post.data!.id);
}

const page = await client.GET('/api/post', {
  params: { query: { published: true, sort: 'title', order: 'desc', limit: 10 } },
});
assert.deepEqual(page.data?.data.map((row) => row.title), ['b', 'a']);
assert.deepEqual([page.data?.total, page.data?.limit, page.data?.offset], [2, 10, 0]);
const counted = await client.GET('/api/post', { params: { query: { published: true, limit: 0 } } });
assert.deepEqual([counted.data?.data, counted.data?.total, counted.data?.limit], [[], 2, 0]);

const stored = await client.GET('/api/post/{id}', { params: { path: { id: ids[0] } } });
const read: Post = stored.data!;
// A replace sends back what it read, the server-filled fields left out.
const { created_at, updated_at, ...kept } = read;
const replaced = await client.PUT('/api/post/{id}', {
  params: { path: { id: ids[0] } },
  body: { ...kept, title: 'b2' },
});
assert.deepEqual(replaced.data, { id: ids[0] });
const again = await client.GET('/api/post/{id}', { params: { path: { id: ids[0] } } });
assert.deepEqual([again.data?.title, again.data?.created_at], ['b2', created_at]);
assert.notEqual(updated_at, undefined);

const gone = await client.DELETE('/api/post/{id}', { params: { path: { id: ids[2] } } });
assert.equal(gone.response.status, 204);
const missing = await client.GET('/api/post/{id}', { params: { path: { id: ids[2] } } });
assert.deepEqual([missing.response.status, missing.error], [404, { error: 'not found' }]);

// The refusals arrive as the document's error body.
const clash = await client.POST('/api/user', {
  body: { username: 'ann', email: 'other@example.com', password_hash: 'h' },
});
assert.equal(clash.response.status, 409);
assert.match(clash.error!.error, /unique/);
const invalid = await client.POST('/api/user', {
  body: { username: 'bob', email: 'not an email', password_hash: 'h' },
});
assert.equal(invalid.response.status, 422);
assert.match(invalid.error!.error, /email/);
const refused = await client.GET('/api/post', { params: { query: { limit: -1 } } });
assert.deepEqual([refused.response.status, refused.error], [400, { error: 'limit must be a non-negative integer' }]);

console.log('day one: every step answered as the document says');
