// The browser replica's figures, in headless Chromium on loopback: how fast
// a fresh replica catches up on a long /replicate stream through the real
// worker (debounced commits included), and the median latency of a point
// read through `ReplicaClient` against `fetch` of the REST endpoint from the
// same page.
//
// Environment: as the browser tests (BRINTDB_REPLICA_SERVER, BRINTDB_TEST_SITE,
// BRINTDB_TEST_WORK, BRINTDB_TEST_TOOLS), plus BENCH_FRAMES (default 100000)
// and BENCH_READS (default 2000).
import fs from 'node:fs';
import path from 'node:path';
import { ApiServer, env, launchBrowser, openPage, startSite, until } from '../../tests/generated/wasm/browser/harness.mjs';

const frames = Number(process.env.BENCH_FRAMES ?? 100000);
const reads = Number(process.env.BENCH_READS ?? 2000);

const site = await startSite(env('BRINTDB_TEST_SITE'));
const dir = path.join(env('BRINTDB_TEST_WORK'), 'bench-server');
fs.rmSync(dir, { recursive: true, force: true });
const server = new ApiServer(env('BRINTDB_REPLICA_SERVER'), dir, site.origin);
await server.start();
const chromium = await launchBrowser();
try {
  // The stream: one insert frame per REST create, written 64 at a time.
  const ids = [];
  const writing = Date.now();
  for (let next = 0; next < frames;) {
    const batch = [];
    for (; batch.length < 64 && next < frames; next += 1) {
      batch.push(server.create('author', { name: `author-${next}`, bio: `bio of author ${next}`, posts: null }));
    }
    ids.push(...(await Promise.all(batch)));
  }
  console.log(`wrote ${frames} records over REST in ${((Date.now() - writing) / 1000).toFixed(1)} s`);

  const { page } = await openPage(chromium.browser, site.origin);
  const call = async (method, ...args) => {
    const answer = await page.evaluate((m, a) => window.T.call(m, ...a), method, args);
    if ('error' in answer) throw new Error(`${method}: ${answer.error}`);
    return answer.value;
  };
  const started = Date.now();
  await page.evaluate((u) => window.T.open('bench', 'auto', u, './replica-worker.js'), server.wsUrl('/replicate'));
  await until('the replica to catch up', async () => (await call('authorCount')) === frames, 30 * 60 * 1000);
  const seconds = (Date.now() - started) / 1000;
  console.log(`catch-up: ${frames} frames in ${seconds.toFixed(2)} s = ${Math.round(frames / seconds)} frames/s`);

  // Point reads of random ids, one at a time. A page that is not
  // cross-origin isolated gets a 100 µs clock, so the reads are timed in
  // runs of 20 back-to-back reads, and the figure is the median run over 20.
  const sample = Array.from({ length: reads }, () => ids[Math.floor(Math.random() * ids.length)]);
  const medians = await page.evaluate(async (sample, base) => {
    const RUN = 20;
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    const time = async (read) => {
      for (const id of sample.slice(0, 100)) await read(id); // warm-up
      const out = [];
      for (let at = 0; at + RUN <= sample.length; at += RUN) {
        const t = performance.now();
        for (const id of sample.slice(at, at + RUN)) {
          const record = await read(id);
          if (!record || record.id !== id) throw new Error(`no record for ${id}`);
        }
        out.push((performance.now() - t) / RUN);
      }
      return median(out);
    };
    const replica = await time(async (id) => (await window.T.call('getAuthor', id)).value);
    const rest = await time(async (id) => (await fetch(`${base}/api/author/${id}`)).json());
    return { replica, rest };
  }, sample, server.url(''));
  console.log(`point read median over ${reads}: getAuthor via ReplicaClient ${(medians.replica * 1000).toFixed(0)} µs, ` +
    `fetch GET /api/author/{id} ${(medians.rest * 1000).toFixed(0)} µs (${(medians.rest / medians.replica).toFixed(1)}x lower via the replica)`);
  await page.close();
} finally {
  await chromium.close();
  await server.stop();
  await site.stop();
}
