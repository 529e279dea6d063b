// The real program for the browser tests: a private user's folders, catalog folders built by the
// catalog tool, the servers that publish them, and the program started in that world. Every
// process started here is tracked and killed by stopAll, also when a test fails.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { repo } from './server.mjs';

const linux = path.join(process.env.LORVEX_BUILD_DIR || path.join(repo, 'build'), 'linux');
export const programFile = path.join(linux, 'lorvex-desktop', 'lorvex');
export const nextProgramFile = path.join(linux, 'lorvex-desktop', 'next', 'lorvex');
export const catalogTool = path.join(linux, 'tools', 'lorvex-catalog');
export const demoCatalog = path.join(linux, 'demo-catalog');

// These tests exist to run the real program: without the Linux build they fail, never skip.
export function requireBuild() {
  for (const file of [programFile, nextProgramFile, catalogTool, path.join(demoCatalog, 'index.json')]) {
    if (!fs.existsSync(file)) {
      const shown = file.startsWith(repo + path.sep) ? path.relative(repo, file) : file;
      throw new Error(shown + ' is missing: these tests run the real Linux program. '
        + 'Build it first: cmake --preset linux && cmake --build --preset linux');
    }
  }
}

const running = new Set();
// A test runner that is interrupted still takes its children along.
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

function track(child) {
  running.add(child);
  child.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    running.delete(child);
    resolve(code ?? signal);
  }));
  return child;
}

export async function stopAll() {
  const children = [...running];
  for (const child of children) child.kill('SIGKILL');
  await Promise.all(children.map((child) => child.exited));
}

// The first line a child writes to standard output; fails with `what` when it ends first or
// says nothing for a long time.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const silent = setTimeout(() => reject(new Error(what + ' wrote nothing')), 90_000);
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end < 0) return;
      clearTimeout(silent);
      child.stdout.off('data', onData);
      child.stdout.resume(); // keep draining, so the child never blocks on a full pipe
      resolve(text.slice(0, end));
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.exited.then((code) => {
      clearTimeout(silent);
      reject(new Error(what + ' ended (' + code + ') before writing its first line'));
    });
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `condition` (which may be async) until it gives a true value, which it returns.
export async function waitFor(condition, what, limit = 90_000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(25);
  }
}

// One user's folders: configuration (AppData), programs and key store (LOCALAPPDATA), desktop,
// temporary folder (where the demo apps leave their log), and the program's own copy.
export class World {
  constructor() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'lorvex-web-'));
    for (const folder of ['roaming', 'desktop', 'tmp', path.join('local', 'Programs', 'Lorvex')]) {
      fs.mkdirSync(this.path(folder), { recursive: true });
    }
    this.env = {
      ...process.env,
      AppData: this.path('roaming'),
      LOCALAPPDATA: this.path('local'),
      XDG_DESKTOP_DIR: this.path('desktop'),
      TMPDIR: this.path('tmp'),
      DESKTOPAPP_NO_WINDOW: '1',
    };
    for (const name of ['DESKTOPAPP_STAY', 'http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY']) {
      delete this.env[name];
    }
    // The program runs as its installed copy, as a user's does (so its self-install leaves
    // start-up to it): a self-update replaces the file it runs from.
    this.program = this.path('local', 'Programs', 'Lorvex', 'lorvex');
    fs.copyFileSync(programFile, this.program);
    fs.chmodSync(this.program, 0o755);
  }

  path(...parts) { return path.join(this.home, ...parts); }
  config(...parts) { return this.path('roaming', 'Lorvex', ...parts); }
  programs(...parts) { return this.path('local', 'Programs', ...parts); }

  installed() {
    try {
      return JSON.parse(fs.readFileSync(this.config('installed.json'), 'utf8'));
    } catch {
      return {};
    }
  }

  // Lines the demo apps wrote when they ran.
  launched() {
    try {
      return fs.readFileSync(this.path('tmp', 'lorvex-demo-apps.log'), 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  instance() {
    try {
      return JSON.parse(fs.readFileSync(this.config('instance.json'), 'utf8'));
    } catch {
      return null;
    }
  }

  // A program that our program started detached (the restart) is not our child. Once our own
  // children are gone nothing starts another, and whatever still runs a file of this world is
  // found by its executable's path and killed.
  killStrays() {
    for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
      let exe = '';
      try { exe = fs.readlinkSync('/proc/' + pid + '/exe'); } catch { continue; }
      if (exe.startsWith(this.home + path.sep)) {
        try { process.kill(Number(pid), 'SIGKILL'); } catch { /* ended meanwhile */ }
      }
    }
  }

  remove() {
    this.killStrays();
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// A desktop entry of catalog.json.
export function entry(id, name, version, file, extra = {}) {
  return { id, name, description: 'About ' + name, version, files: { windows: { file } }, ...extra };
}

// A catalog folder: archives under files/, catalog.json, and index.json made by the catalog tool.
export class Catalog {
  constructor(folder) {
    this.folder = folder;
    fs.mkdirSync(path.join(folder, 'files'), { recursive: true });
    fs.cpSync(path.join(demoCatalog, 'icons'), path.join(folder, 'icons'), { recursive: true });
  }

  // Copies a file of the demo catalog (for example "files/jotter-1.4.0.zip") into this folder
  // as files/NAME and gives its address in the catalog.
  demoFile(from, name) {
    fs.copyFileSync(path.join(demoCatalog, from), path.join(this.folder, 'files', name));
    return 'files/' + name;
  }

  // Zips the folder `stage` (its contents, names relative to it) into files/NAME.
  zip(stage, name) {
    const out = path.join(this.folder, 'files', name);
    fs.rmSync(out, { force: true });
    execFileSync('zip', ['-q', '-X', '-r', out, '.'], { cwd: stage });
    return 'files/' + name;
  }

  publish(desktop, apps = []) {
    fs.writeFileSync(path.join(this.folder, 'catalog.json'), JSON.stringify({ desktop, apps }, null, 1));
    execFileSync(catalogTool, ['build', this.folder], { stdio: ['ignore', 'ignore', 'pipe'] });
  }

  size(address) { return fs.statSync(path.join(this.folder, address)).size; }
}

// The catalog tool serving a folder on 127.0.0.1 (on `port` when given).
export async function serveCatalog(folder, port) {
  const args = ['serve', folder, ...(port ? ['--port', String(port)] : [])];
  const child = track(spawn(catalogTool, args, { stdio: ['ignore', 'pipe', 'ignore'] }));
  const line = await firstLine(child, 'the catalog server');
  const base = line.slice(line.lastIndexOf(' at ') + 4);
  return {
    base,
    port: Number(new URL(base).port),
    stop: async () => {
      child.kill('SIGKILL');
      await child.exited;
    },
  };
}

// A catalog server of the test's own that publishes a folder like the catalog tool, but holds
// back one archive: its reply announces the whole length, then sends only the bytes that the
// test lets through, so that a download stands still in the middle for as long as needed.
export async function slowCatalog(folder, archive) {
  const data = fs.readFileSync(path.join(folder, archive));
  let held = null;
  let sent = 0;
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (pathname === '/' + archive) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
      res.flushHeaders();
      held = res;
      return;
    }
    const file = path.join(folder, pathname);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file.endsWith('.svg') ? 'image/svg+xml' : 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const write = (upTo) => {
    const end = Math.min(upTo, data.length);
    if (end > sent) held.write(data.subarray(sent, end));
    sent = Math.max(sent, end);
  };
  return {
    base: 'http://127.0.0.1:' + server.address().port + '/',
    size: data.length,
    get requested() { return held !== null; },
    get sent() { return sent; },
    sendUpTo: write,
    finish: () => {
      write(data.length);
      held.end();
    },
    close: () => new Promise((resolve) => {
      held?.destroy();
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

// A catalog server that publishes a folder, but answers each archive under files/ only once the
// test releases it: a download then stands at its start for as long as needed.
export async function heldCatalog(folder) {
  const waiting = new Map(); // archive name -> replies held
  const released = new Set();
  const asked = [];
  const send = (res, file) => {
    const data = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
    res.end(data);
  };
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const file = path.join(folder, pathname);
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    if (pathname.startsWith('/files/')) {
      const name = pathname.slice('/files/'.length);
      asked.push(name);
      if (!released.has(name)) {
        waiting.set(name, [...(waiting.get(name) ?? []), () => send(res, file)]);
        return;
      }
    }
    if (file.endsWith('.svg')) {
      res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      res.end(fs.readFileSync(file));
      return;
    }
    send(res, file);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const release = (name) => {
    released.add(name);
    for (const answer of waiting.get(name) ?? []) answer();
    waiting.delete(name);
  };
  return {
    base: 'http://127.0.0.1:' + server.address().port + '/',
    asked, // archive names in the order their requests came
    release,
    releaseAll: () => {
      for (const name of [...waiting.keys()]) release(name);
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

// Trades a window address's one-time code for the session token, as the page does when it loads.
export async function openSession(address) {
  const url = new URL(address);
  const reply = await fetch(url.origin + '/api/session', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ code: url.searchParams.get('code') }),
  });
  const body = await reply.json();
  if (reply.status !== 200) throw new Error('the window code of ' + address + ' was refused: ' + JSON.stringify(body));
  return body.token;
}

// A running program's API with its session token: `origin` is http://127.0.0.1:PORT.
export function programAt(origin, token) {
  const program = {
    origin,
    token,
    async call(method, pathname, body) {
      const reply = await fetch(origin + pathname, {
        method,
        headers: { 'X-Token': token, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: reply.status, body: await reply.json() };
    },
    // A new window address (a code for one window), as a second start of the program asks for.
    async windowAddress() {
      const reply = await program.call('POST', '/api/window', {});
      if (reply.status !== 200) throw new Error('no window address: ' + JSON.stringify(reply.body));
      return reply.body.address;
    },
    async state() { return (await program.call('GET', '/api/state')).body; },
    async card(id) { return (await program.state()).desktop.find((card) => card.id === id); },
    // Installs an app through the API and waits for its job to end; gives the job.
    async install(id) {
      const reply = await program.call('POST', '/api/install', { id });
      if (reply.status !== 200) throw new Error('install ' + id + ': ' + JSON.stringify(reply.body));
      return waitFor(async () => {
        const job = (await program.card(id)).job;
        return job && (job.phase === 'done' || job.phase === 'error') ? job : null;
      }, 'the job of ' + id);
    },
  };
  return program;
}

// The program in `world`, reading its catalog from `base`; its window address is the first line
// it writes, whose code gives the session for the API calls. Unless `loaded` is false, it gives
// the program once its first catalog is in.
export async function startStore(world, base, { program = world.program, loaded = true } = {}) {
  const stderr = fs.openSync(world.path('stderr-' + Date.now() + '.txt'), 'w');
  const child = track(spawn(program, [], {
    env: { ...world.env, LORVEX_BASE: base },
    stdio: ['ignore', 'pipe', stderr],
  }));
  fs.closeSync(stderr);
  const url = await firstLine(child, 'the program');
  if (!url.startsWith('http://127.0.0.1:')) throw new Error('no window address: ' + url);
  const store = { ...programAt(new URL(url).origin, await openSession(url)), child };
  if (loaded) await waitFor(async () => (await store.state()).loaded, 'the first catalog');
  return store;
}
