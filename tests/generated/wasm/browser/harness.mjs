// What the browser tests and the replica benchmark share: the built API
// server on a loopback port, the loopback static server for the test page,
// and Debian's Chromium driven by the pinned puppeteer-core.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const CHROMIUM_FLAGS = [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// Polls `probe` until it gives a truthy value, or fails with `what`.
export async function until(what, probe, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function waitForHttp(url, child, log) {
  await until(`${url} to answer`, async () => {
    if (child.exitCode !== null) throw new Error(`${url}: the process exited with ${child.exitCode}\n${log()}`);
    try {
      return (await fetch(url)).ok;
    } catch {
      return false;
    }
  });
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

/// The built API server, on a fixed loopback port and data directory so
/// that a restart keeps both.
export class ApiServer {
  constructor(binary, dir, origin) {
    this.binary = binary;
    this.dir = dir;
    this.origin = origin;
    this.child = null;
  }

  async start() {
    this.port ??= await freePort();
    fs.mkdirSync(this.dir, { recursive: true });
    const log = fs.openSync(path.join(this.dir, 'server.log'), 'a');
    this.child = spawn(this.binary, [], {
      env: {
        ...process.env,
        BRINTDB_HOST: '127.0.0.1',
        BRINTDB_PORT: String(this.port),
        BRINTDB_DATA: path.join(this.dir, 'data'),
        BRINTDB_CORS_ORIGINS: this.origin,
        RUST_LOG: 'warn',
      },
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    await waitForHttp(this.url('/health'), this.child, () => this.log());
  }

  async restart() {
    await stop(this.child);
    await this.start();
  }

  stop() {
    return stop(this.child);
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.dir, 'server.log'), 'utf8');
    } catch {
      return '';
    }
  }

  url(p) {
    return `http://127.0.0.1:${this.port}${p}`;
  }

  wsUrl(p) {
    return `ws://127.0.0.1:${this.port}${p}`;
  }

  async send(method, p, body) {
    const response = await fetch(this.url(p), {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${p}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async create(segment, body) {
    return (await this.send('POST', `/api/${segment}`, body)).id;
  }

  get(p) {
    return this.send('GET', p);
  }
}

/// `python3 -m http.server` on loopback, serving `root`.
export async function startSite(root) {
  const port = await freePort();
  let output = '';
  const child = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port)], {
    cwd: root,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output = (output + d).slice(-4000); });
  const origin = `http://127.0.0.1:${port}`;
  await waitForHttp(`${origin}/index.html`, child, () => output);
  return { origin, stop: () => stop(child) };
}

/// Chromium with a fresh profile; `close` also removes the profile.
export async function launchBrowser() {
  const tools = env('BRINTDB_TEST_TOOLS');
  const puppeteer = createRequire(path.join(tools, 'package.json'))('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brintdb-replica-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    userDataDir: profile,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/// What a browser test's `before` starts: the test site, the built API server
/// (its data under BRINTDB_TEST_WORK/NAME, made anew) and Chromium. `stop`
/// ends whatever of them started.
export async function startTestbed(name) {
  const bed = {
    async stop() {
      await bed.chromium?.close();
      await bed.server?.stop();
      await bed.site?.stop();
    },
  };
  try {
    bed.site = await startSite(env('BRINTDB_TEST_SITE'));
    const dir = path.join(env('BRINTDB_TEST_WORK'), name);
    fs.rmSync(dir, { recursive: true, force: true });
    bed.server = new ApiServer(env('BRINTDB_REPLICA_SERVER'), dir, bed.site.origin);
    await bed.server.start();
    bed.chromium = await launchBrowser();
  } catch (e) {
    await bed.stop();
    throw e;
  }
  return bed;
}

/// A page of the test site with `window.T` loaded; the worker's console
/// lines are kept in `lines`.
export async function openPage(browser, origin) {
  const page = await browser.newPage();
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  page.on('workercreated', (w) => w.on('console', (m) => lines.push(m.text())));
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.T && window.T.ready);
  return { page, lines };
}
