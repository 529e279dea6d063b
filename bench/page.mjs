// The store page at scale, in headless chromium against the real program: the first draw of a
// catalog of N apps, one install while N apps are listed (what each progress push weighs, the
// store's CPU per push, the page's long tasks), search in N apps, and "Update all" of 300 apps
// (the store's peak threads and memory; each archive takes 250 ms, so that downloads overlap).
//
//   node bench/page.mjs --lorvex PROGRAM --demo DEMO-CATALOG [--apps 1000,10000] [--runs N]
//                       [--only first,install,search,all] [--label NAME]
//
// bench/page.sh builds the program and calls this. Each measurement starts a fresh store in a
// private world against a catalog server of this script's own on 127.0.0.1; figures are medians
// of the runs (long tasks: the longest of all runs). A program without search or job events
// (an older build) is measured all the same: search is then left out, and "Update all" is sent
// one app at a time, as its page did.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(repo, 'tests', 'web', 'package.json'));
const { chromium } = require('playwright-core');

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, word, i, all) => {
  if (word.startsWith('--')) pairs.push([word.slice(2), all[i + 1] && !all[i + 1].startsWith('--') ? all[i + 1] : '1']);
  return pairs;
}, []));
const program = path.resolve(args.lorvex || 'build/bench/lorvex-desktop/lorvex');
const demo = path.resolve(args.demo || 'build/bench/demo-catalog');
const sizes = (args.apps || '1000,10000').split(',').map(Number);
const runs = Number(args.runs || 3);
const only = new Set((args.only || 'first,install,search,all').split(','));
const label = args.label || path.basename(path.dirname(path.dirname(program)));
const ticks = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};
async function waitFor(condition, what, limit = 300_000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

// ---- the catalog ----

const words = ['notes', 'paint', 'photo', 'music', 'video', 'chess', 'timer', 'clock', 'mail', 'chat', 'code', 'write',
  'draw', 'maps', 'weather', 'budget', 'tasks', 'diary', 'scan', 'print', 'éclair', 'crème', 'garden', 'recipe', 'piano'];

function sha256(data) { return crypto.createHash('sha256').update(data).digest('hex'); }

// N apps of realistic texts, all on one small archive, and one big archive for the install.
function makeCatalog(folder, count, version = '1.0', big = null) {
  fs.mkdirSync(path.join(folder, 'files'), { recursive: true });
  fs.mkdirSync(path.join(folder, 'icons'), { recursive: true });
  const small = fs.readFileSync(path.join(demo, 'files', 'jotter-1.4.0.zip'));
  fs.writeFileSync(path.join(folder, 'files', 'small.zip'), small);
  fs.copyFileSync(path.join(demo, 'icons', 'jotter.svg'), path.join(folder, 'icons', 'app.svg'));
  const pick = (i, salt) => words[crypto.createHash('md5').update(i + ':' + salt).digest()[0] % words.length];
  const desktop = [];
  for (let i = 0; i < count; i++) {
    const name = pick(i, 'a')[0].toUpperCase() + pick(i, 'a').slice(1) + ' ' + pick(i, 'b') + ' ' + String(i).padStart(5, '0');
    desktop.push({
      id: 'app-' + i,
      name,
      description: 'A ' + pick(i, 'c') + ' app for ' + pick(i, 'd') + ' and ' + pick(i, 'e') + ', with '
        + pick(i, 'f') + ' sync, offline use and a calm, simple window.',
      version,
      icon: i % 4 === 0 ? '' : 'icons/app.svg',
      updated: '2026-12-01',
      files: { windows: { file: 'files/small.zip', size: small.length, sha256: sha256(small) } },
    });
  }
  if (big) {
    desktop.splice(2, 0, {
      id: 'big', name: 'Big App', description: 'The app that the benchmark installs.', version: '1.0',
      files: { windows: { file: 'files/big.zip', size: big.length, sha256: sha256(big) } },
    });
    fs.writeFileSync(path.join(folder, 'files', 'big.zip'), big);
  }
  fs.writeFileSync(path.join(folder, 'index.json'), JSON.stringify({ desktop, apps: [] }));
}

function bigArchive(folder) {
  const stage = path.join(folder, 'stage');
  fs.mkdirSync(stage, { recursive: true });
  execFileSync('unzip', ['-q', '-o', path.join(demo, 'files', 'jotter-1.4.0.zip'), '-d', stage]);
  fs.writeFileSync(path.join(stage, 'data.bin'), crypto.randomBytes(5 * 1024 * 1024));
  const out = path.join(folder, 'big.zip');
  execFileSync('zip', ['-q', '-0', '-X', '-r', out, '.'], { cwd: stage });
  return fs.readFileSync(out);
}

// Serves the folder on 127.0.0.1; files/big.zip goes out at about 1 MiB a second, and each
// other archive after `hold` ms (the time a real download takes).
async function serve(folder, hold = 0) {
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const file = path.join(folder, pathname);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    const data = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Type': file.endsWith('.svg') ? 'image/svg+xml' : 'application/octet-stream', 'Content-Length': data.length });
    if (!pathname.endsWith('/big.zip')) {
      if (hold && pathname.startsWith('/files/')) setTimeout(() => res.end(data), hold);
      else res.end(data);
      return;
    }
    let at = 0;
    const step = () => {
      if (res.destroyed) return;
      const end = Math.min(data.length, at + 64 * 1024);
      res.write(data.subarray(at, end));
      at = end;
      if (at < data.length) setTimeout(step, 62);
      else res.end();
    };
    step();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: 'http://127.0.0.1:' + server.address().port + '/', close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// ---- the store ----

class Store {
  static async start(base, home) {
    const store = new Store();
    store.home = home;
    for (const folder of ['roaming', 'local', 'desktop', 'tmp']) fs.mkdirSync(path.join(home, folder), { recursive: true });
    const env = { ...process.env, AppData: path.join(home, 'roaming'), LOCALAPPDATA: path.join(home, 'local'),
      XDG_DESKTOP_DIR: path.join(home, 'desktop'), TMPDIR: path.join(home, 'tmp'), DESKTOPAPP_NO_WINDOW: '1', LORVEX_BASE: base };
    for (const name of ['DESKTOPAPP_STAY', 'http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) delete env[name];
    store.child = spawn(program, ['--portable'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    store.address = await new Promise((resolve, reject) => {
      let text = '';
      store.child.stdout.setEncoding('utf8');
      store.child.stdout.on('data', function first(chunk) {
        text += chunk;
        if (!text.includes('\n')) return;
        store.child.stdout.off('data', first);
        store.child.stdout.resume();
        resolve(text.slice(0, text.indexOf('\n')));
      });
      store.child.once('exit', () => reject(new Error('the store ended')));
    });
    store.origin = new URL(store.address).origin;
    store.token = (await store.call('POST', '/api/session', { code: new URL(store.address).searchParams.get('code') }, false)).body.token;
    await waitFor(async () => (await store.call('GET', '/api/state')).body.loaded, 'the catalog');
    return store;
  }

  async call(method, pathname, body, withToken = true) {
    const started = performance.now();
    const reply = await fetch(this.origin + pathname, {
      method,
      headers: { ...(withToken ? { 'X-Token': this.token } : {}), 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await reply.text();
    return { status: reply.status, body: JSON.parse(text), bytes: Buffer.byteLength(text), ms: performance.now() - started };
  }

  // A new window address (its code opens one window).
  async windowAddress() { return (await this.call('POST', '/api/window', {})).body.address; }

  cpu() {
    const fields = fs.readFileSync('/proc/' + this.child.pid + '/stat', 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / ticks;
  }

  status() {
    const text = fs.readFileSync('/proc/' + this.child.pid + '/status', 'utf8');
    const value = (key) => Number(new RegExp('^' + key + ':\\s+(\\d+)', 'm').exec(text)[1]);
    return { threads: value('Threads'), rss: value('VmRSS'), hwm: value('VmHWM') };
  }

  // Reads the event stream: every event with its name, size and arrival.
  listen() {
    this.events = [];
    const request = http.get(this.origin + '/api/events?t=' + this.token, (res) => {
      let buffer = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const message = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const name = /^event: (.*)$/m.exec(message)?.[1];
          const data = /^data: (.*)$/m.exec(message)?.[1];
          if (name && data) this.events.push({ name, bytes: Buffer.byteLength(data), at: performance.now(), cpu: this.cpu(), data });
        }
      });
    });
    request.on('error', () => {});
    this.stopListening = () => request.destroy();
  }

  async stop() {
    this.stopListening?.();
    this.child.kill('SIGKILL');
    await new Promise((resolve) => (this.child.exitCode !== null ? resolve() : this.child.once('exit', resolve)));
  }
}

// ---- the page ----

const watcher = () => {
  window.benchLong = [];
  window.benchFirstCards = null;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.benchLong.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });
  new MutationObserver(() => {
    if (window.benchFirstCards === null && document.querySelector('[data-card]')) {
      window.benchFirstCards = -1;
      // The cards are on the screen once the frame that holds them has been drawn.
      requestAnimationFrame(() => setTimeout(() => { window.benchFirstCards = performance.now(); }, 0));
    }
  }).observe(document, { childList: true, subtree: true });
};

async function openPage(browser, store) {
  const context = await browser.newContext({ viewport: { width: 1060, height: 780 } });
  const page = await context.newPage();
  await page.addInitScript(watcher);
  await page.goto(await store.windowAddress());
  return page;
}

const longest = (tasks, from = 0, to = Infinity) => Math.max(0, ...tasks.filter(([start]) => start >= from && start <= to).map(([, d]) => d));

// ---- the measurements ----

async function firstDraw(browser, count, work) {
  const result = { first: [], all: [], stateAt: [], longFirst: 0, longAll: 0, stateBytes: 0, stateMs: [] };
  const folder = path.join(work, 'catalog-' + count);
  makeCatalog(folder, count);
  const server = await serve(folder);
  try {
    for (let run = 0; run < runs; run++) {
      const store = await Store.start(server.base, fs.mkdtempSync(path.join(work, 'world-')));
      try {
        for (let i = 0; i < 3; i++) {
          const reply = await store.call('GET', '/api/state');
          result.stateBytes = reply.bytes;
          result.stateMs.push(reply.ms);
        }
        const page = await openPage(browser, store);
        await page.waitForFunction(() => window.benchFirstCards > 0, null, { timeout: 300_000 });
        // What follows the first screen (the rest of the cards, where a page draws them later).
        await sleep(2000);
        const allAt = await page.evaluate(() => performance.now());
        const seen = await page.evaluate(() => ({
          first: window.benchFirstCards,
          long: window.benchLong,
          state: performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/state'))?.responseEnd,
        }));
        result.first.push(seen.first);
        result.stateAt.push(seen.state);
        result.all.push(allAt);
        result.longFirst = Math.max(result.longFirst, longest(seen.long, 0, seen.first));
        result.longAll = Math.max(result.longAll, longest(seen.long, 0, allAt));
        await page.context().close();
      } finally {
        await store.stop();
      }
    }
  } finally {
    await server.close();
  }
  return result;
}

async function oneInstall(browser, count, work) {
  const result = { wall: [], pushes: [], bytesPerPush: [], maxBytes: 0, cpuPerPush: [], cpuAll: [], long: 0, pageBusy: [] };
  const folder = path.join(work, 'install-' + count);
  makeCatalog(folder, count, '1.0', bigArchive(work));
  const server = await serve(folder);
  try {
    for (let run = 0; run < runs; run++) {
      const store = await Store.start(server.base, fs.mkdtempSync(path.join(work, 'world-')));
      try {
        const page = await openPage(browser, store);
        await page.waitForFunction(() => window.benchFirstCards > 0, null, { timeout: 300_000 });
        await sleep(2000);
        store.listen();
        await sleep(300);
        const pageStart = await page.evaluate(() => performance.now());
        await page.evaluate(() => { window.benchBusy = 0; });
        const cpu0 = store.cpu();
        const t0 = performance.now();
        await store.call('POST', '/api/install', { id: 'big' });
        const replied = performance.now();
        // Done once the page shows the app installed.
        await page.waitForFunction(() => document.querySelector('[data-card="big"] [data-act="open"]'), null, { timeout: 300_000, polling: 50 });
        const wall = (performance.now() - t0) / 1000;
        const cpu = store.cpu() - cpu0;
        const pageEnd = await page.evaluate(() => performance.now());
        const seen = await page.evaluate(() => window.benchLong);
        // Pushes while the download ran: job events (or, from an older store, states) with it in "download".
        const progress = store.events.filter((e) => e.data.includes('"phase":"download"') && e.data.includes('"id":"big"'));
        const all = store.events.filter((e) => e.name === 'job' || e.name === 'state');
        result.wall.push(wall);
        result.pushes.push(progress.length);
        result.bytesPerPush.push(median(progress.map((e) => e.bytes)));
        result.maxBytes = Math.max(result.maxBytes, ...progress.map((e) => e.bytes));
        // The store's CPU from the first progress push to the last, over the pushes between:
        // the download's own work (hashing, writing) is in it too.
        // From after the install's reply (a whole state) on.
        const moving = progress.filter((e) => !e.data.includes('"done":0,') && e.at > replied);
        if (moving.length > 1) result.cpuPerPush.push(((moving.at(-1).cpu - moving[0].cpu) * 1000) / (moving.length - 1));
        result.cpuAll.push(cpu);
        void all;
        result.long = Math.max(result.long, longest(seen, pageStart, pageEnd));
        result.pageBusy.push(seen.filter(([start]) => start >= pageStart && start <= pageEnd).reduce((sum, [, d]) => sum + d, 0) / 1000);
        await page.context().close();
      } finally {
        await store.stop();
      }
    }
  } finally {
    await server.close();
  }
  return result;
}

async function search(browser, count, work) {
  const result = { times: [], long: 0 };
  const folder = path.join(work, 'catalog-' + count);
  if (!fs.existsSync(path.join(folder, 'index.json'))) makeCatalog(folder, count);
  const server = await serve(folder);
  try {
    for (let run = 0; run < runs; run++) {
      const store = await Store.start(server.base, fs.mkdtempSync(path.join(work, 'world-')));
      try {
        const page = await openPage(browser, store);
        await page.waitForFunction(() => window.benchFirstCards > 0, null, { timeout: 300_000 });
        if (!(await page.$('#search'))) {
          result.missing = true;
          await page.context().close();
          return result;
        }
        await sleep(500);
        // From the key going down to the frame after the list changed.
        await page.evaluate(() => {
          window.benchKeys = [];
          const field = document.getElementById('search');
          let down = 0;
          let keyed = false;
          // A letter typed as text (é) comes without a key event: its input starts the clock.
          document.addEventListener('keydown', () => { down = performance.now(); keyed = true; }, true);
          document.addEventListener('beforeinput', () => { if (!keyed) down = performance.now(); keyed = false; }, true);
          field.addEventListener('input', () => {
            requestAnimationFrame(() => setTimeout(() => window.benchKeys.push(performance.now() - down), 0));
          });
        });
        const field = page.locator('#search');
        await field.focus();
        const typing = await page.evaluate(() => performance.now());
        const keys = ['p', 'i', 'a', 'n', 'o', 'Backspace', 'Backspace', 'Backspace', 'Backspace', 'Backspace', 'é', 'Escape', 'z', 'Escape'];
        for (const key of keys) {
          if (key.length === 1) await page.keyboard.type(key);
          else await page.keyboard.press(key);
          await sleep(150);
        }
        const seen = await page.evaluate(() => ({ keys: window.benchKeys, long: window.benchLong }));
        result.times.push(...seen.keys);
        result.keys ??= keys.filter((key) => key !== 'Escape').map((key, i) => key[0] + '=' + Math.round(seen.keys[i] ?? NaN)).join(' ');
        result.long = Math.max(result.long, longest(seen.long, typing));
        await page.context().close();
      } finally {
        await store.stop();
      }
    }
  } finally {
    await server.close();
  }
  return result;
}

async function updateAll(work) {
  const count = 300;
  const result = {};
  const folder = path.join(work, 'all');
  makeCatalog(folder, count, '1.0');
  const server = await serve(folder, 250);
  const home = fs.mkdtempSync(path.join(work, 'world-'));
  try {
    let store = await Store.start(server.base, home);
    const ids = Array.from({ length: count }, (_, i) => 'app-' + i);
    const batch = await store.call('POST', '/api/install', { ids });
    if (!batch.body.desktop || batch.body.desktop.filter((c) => c.job).length < count) {
      for (const id of ids) await store.call('POST', '/api/install', { id });
    }
    await waitFor(async () => (await store.call('GET', '/api/state')).body.desktop.every((c) => c.job && ['done', 'error'].includes(c.job.phase)), 'the first installs');
    await store.stop();
    makeCatalog(folder, count, '2.0');
    store = await Store.start(server.base, home);
    const before = store.status();
    let peakThreads = before.threads;
    let peakRss = before.rss;
    const sampler = setInterval(() => {
      try {
        const now = store.status();
        peakThreads = Math.max(peakThreads, now.threads);
        peakRss = Math.max(peakRss, now.rss);
      } catch { /* ended */ }
    }, 5);
    const t0 = performance.now();
    const cpu0 = store.cpu();
    const one = await store.call('POST', '/api/install', { ids });
    const batched = one.body.desktop && one.body.desktop.filter((c) => c.job).length >= count;
    if (!batched) for (const id of ids) await store.call('POST', '/api/install', { id });
    await waitFor(async () => (await store.call('GET', '/api/state')).body.desktop.every((c) => c.job && ['done', 'error'].includes(c.job.phase)), 'the updates', 600_000);
    clearInterval(sampler);
    const state = (await store.call('GET', '/api/state')).body;
    result.wall = (performance.now() - t0) / 1000;
    result.cpu = store.cpu() - cpu0;
    result.threads = [before.threads, peakThreads];
    result.rss = [before.rss, peakRss, store.status().hwm];
    result.updated = state.desktop.filter((c) => c.status === 'open').length;
    result.errors = state.desktop.filter((c) => c.job && c.job.phase === 'error').length;
    result.batched = batched;
    await store.stop();
  } finally {
    await server.close();
  }
  return result;
}

// ---- main ----

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lorvex-page-bench-'));
const browser = await chromium.launch({
  executablePath: process.env.LORVEX_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
});
const ms = (value) => (Number.isFinite(value) ? Math.round(value) + ' ms' : '-');
console.log(`# ${label}: ${program}, ${runs} runs, medians (long tasks: the longest seen)`);
try {
  for (const count of sizes) {
    if (only.has('first')) {
      const r = await firstDraw(browser, count, work);
      console.log(`first draw, ${count} apps: state in the page at ${ms(median(r.stateAt))}, first screen of cards ${ms(median(r.first))}, `
        + `longest task until the first screen ${ms(r.longFirst)}, until 2 s after it ${ms(r.longAll)}; `
        + `state reply ${(r.stateBytes / 1024).toFixed(0)} KiB in ${ms(median(r.stateMs))}`);
    }
    if (only.has('install')) {
      const r = await oneInstall(browser, count, work);
      console.log(`one install (5 MiB at 1 MiB/s), ${count} apps listed: ${median(r.wall).toFixed(1)} s to "installed" on the page, `
        + `${median(r.pushes)} progress pushes of ${median(r.bytesPerPush)} bytes (largest ${r.maxBytes}), `
        + `store CPU ${median(r.cpuPerPush).toFixed(2)} ms per progress push (${median(r.cpuAll).toFixed(2)} s for the whole install), page long tasks ${median(r.pageBusy).toFixed(2)} s, longest ${ms(r.long)}`);
    }
    if (only.has('search')) {
      const r = await search(browser, count, work);
      if (r.missing) console.log(`search, ${count} apps: no search field`);
      else console.log(`search, ${count} apps: keystroke to the filtered list ${ms(median(r.times))} median, ${ms(Math.max(...r.times))} at most (${r.times.length} keys), longest task ${ms(r.long)}; first run: ${r.keys}`);
    }
  }
  if (only.has('all')) {
    const r = await updateAll(work);
    console.log(`update all of 300 apps (${r.batched ? 'one request' : 'one request per app'}): ${r.wall.toFixed(1)} s, ${r.updated} updated, ${r.errors} errors, `
      + `store threads ${r.threads[0]} before, ${r.threads[1]} at most; resident ${(r.rss[0] / 1024).toFixed(1)} MiB before, `
      + `${(r.rss[1] / 1024).toFixed(1)} MiB at most (high-water mark ${(r.rss[2] / 1024).toFixed(1)} MiB); CPU ${r.cpu.toFixed(1)} s`);
  }
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
