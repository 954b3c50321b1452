// The blog template's replica, as `brintdb init` and `brintdb build` make
// it and the setup's wasm-bindgen binds it, in headless Chromium: it loads,
// follows the template's own server and reads back what REST wrote.
//
// Environment: as browser.test.mjs, from what run_template left.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startTestbed, until } from './harness.mjs';

let testbed;

before(async () => {
  testbed = await startTestbed('browser-server');
});

after(() => testbed?.stop());

test('the blog replica follows its server in the browser', async () => {
  const { site, server, chromium } = testbed;
  const { page } = await openPage(chromium.browser, site.origin);
  const call = async (method, ...args) => {
    const answer = await page.evaluate((m, a) => window.T.call(m, ...a), method, args);
    if ('error' in answer) throw new Error(`${method}: ${answer.error}`);
    return answer.value;
  };
  await page.evaluate((u) => window.T.open('blog', 'auto', u), server.wsUrl('/replicate'));
  const id = await server.create('user', { username: 'ada', email: 'ada@example.com', password_hash: 'x', posts: null });
  await until('the replica to hold the user', async () => (await call('userCount')) === 1);
  assert.deepEqual(await call('getUser', id), await server.get(`/api/user/${id}`));
  assert.ok((await call('watermark')) > 0);
  assert.deepEqual(await call('allPosts'), []);
});
