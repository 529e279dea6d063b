// A stand-in for the program's loopback server: the real page files, a guard like the real one
// (host and X-Token), window codes traded for the token, the event stream, and store routes whose
// replies the tests script.
import crypto from 'node:crypto';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
export const kitDir = path.join(repo, 'common', 'web');
export const storeDir = path.join(repo, 'lorvex-desktop', 'web');
export const fixturesDir = path.join(here, 'fixtures');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

export const TOKEN = '0123456789abcdef0123456789abcdef';

function json(status, value) {
  return { status, body: JSON.stringify(value) + '\n', type: 'application/json' };
}

// A state as GET /api/state writes it: the same JSON, with each desktop card on a line of its own.
export function stateText(value) {
  if (!value || !Array.isArray(value.desktop)) return JSON.stringify(value) + '\n';
  const { desktop, ...rest } = value;
  const empty = '"desktop":[]';
  const text = JSON.stringify({ ...rest, desktop: [] });
  const at = text.indexOf(empty);
  const cards = desktop.map((c, i) => '\n' + (i ? ',' : '') + JSON.stringify(c)).join('');
  return text.slice(0, at) + '"desktop":[' + cards + '\n]' + text.slice(at + empty.length) + '\n';
}

// A small coloured tile, so cards with icons look like real ones in screenshots.
function iconSvg(name) {
  const hues = { notes: 214, paint: 330, chess: 28, tasks: 150, weather: 195, music: 268, photos: 10 };
  const hue = hues[name] ?? (name.length * 47) % 360;
  const letter = (name[0] || '?').toUpperCase();
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="hsl(${hue} 85% 62%)"/><stop offset="1" stop-color="hsl(${(hue + 40) % 360} 75% 45%)"/>
</linearGradient></defs><rect width="64" height="64" fill="url(#g)"/>
<circle cx="50" cy="14" r="22" fill="#fff" fill-opacity=".14"/>
<text x="32" y="43" text-anchor="middle" font-family="sans-serif" font-weight="700" font-size="30" fill="#fff">${letter}</text></svg>`;
}

export async function startServer(options = {}) {
  const token = options.token ?? TOKEN;
  const pageDir = options.pageDir ?? storeDir;
  const streams = new Set();
  const requests = []; // every /api/ request that passed the guard
  const refused = []; // every request the guard turned away
  const connections = []; // every event-stream connection: its "t"
  const codes = new Set(); // window codes not yet traded
  const sessions = []; // every code offered to POST /api/session, and whether it opened one
  let nextStreamWaiters = [];

  const srv = {
    token,
    state: options.state ?? null,
    requests,
    refused,
    connections,
    sessions,
    routes: new Map(),

    // A new one-time window code, and a window address that carries one (each read is a new one).
    code() {
      const code = crypto.randomBytes(16).toString('hex');
      codes.add(code);
      return code;
    },
    get url() { return srv.origin + '/?code=' + srv.code(); },

    // Replaces the reply of one route: fn(request, body) gives {status, json} or {status, text}.
    route(key, fn) { srv.routes.set(key, fn); },

    broadcast(name, value) {
      const message = 'event: ' + name + '\ndata: ' + JSON.stringify(value) + '\n\n';
      for (const res of streams) res.write(message);
    },

    // Sends a state to the open windows, as the store's push does.
    push(state) {
      srv.state = state;
      srv.broadcast('state', state);
    },

    // Ends every open stream, as a restarting or vanished program would.
    dropStreams() {
      for (const res of streams) res.destroy();
      streams.clear();
    },

    get openStreams() { return streams.size; },

    // Resolves once the count of stream connections reaches n.
    waitForConnections(n) {
      if (connections.length >= n) return Promise.resolve();
      return new Promise((resolve) => nextStreamWaiters.push({ n, resolve }));
    },

    calls(pathname) { return requests.filter((r) => r.path === pathname); },
  };

  const defaults = {
    'GET /api/state': () => ({ status: 200, body: stateText(srv.state), type: 'application/json' }),
    'POST /api/refresh': () => json(200, srv.state),
    'POST /api/install': () => json(200, srv.state),
    'POST /api/open': () => json(200, { ok: true }),
    'POST /api/remove': () => json(200, srv.state),
    'POST /api/restart': () => json(200, { ok: true }),
  };

  function serveFile(res, file) {
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        res.end('404 page not found\n');
        return;
      }
      res.writeHead(200, {
        'Content-Type': types[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      res.end(data);
    });
  }

  function forbidden(req, res) {
    refused.push({ method: req.method, url: req.url, token: req.headers['x-token'] });
    res.writeHead(403, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('forbidden\n');
  }

  function events(req, res, url) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
    res.write('event: hello\ndata: {}\n\n');
    streams.add(res);
    connections.push({ t: url.searchParams.get('t'), at: Date.now() });
    const ping = setInterval(() => res.write(': ping\n\n'), 3000);
    res.on('close', () => {
      clearInterval(ping);
      streams.delete(res);
    });
    const waiting = nextStreamWaiters;
    nextStreamWaiters = [];
    for (const w of waiting) {
      if (connections.length >= w.n) w.resolve();
      else nextStreamWaiters.push(w);
    }
  }

  const server = http.createServer((req, res) => {
    const port = server.address().port;
    const host = req.headers.host;
    if (host !== '127.0.0.1:' + port && host !== 'localhost:' + port) return forbidden(req, res);
    const url = new URL(req.url, 'http://' + host);
    const pathname = url.pathname;

    if (pathname === '/api/session' && req.method === 'POST') {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        let code = '';
        try { code = String(JSON.parse(Buffer.concat(chunks).toString('utf8')).code ?? ''); } catch { code = ''; }
        const opened = codes.delete(code);
        sessions.push({ code, opened });
        const reply = opened ? json(200, { token }) : json(403, { error: 'This window has expired. Open Lorvex again.' });
        res.writeHead(reply.status, { 'Content-Type': reply.type, 'Cache-Control': 'no-store' });
        res.end(reply.body);
      });
      return;
    }
    if (pathname.startsWith('/api/')) {
      const presented = req.headers['x-token'] || url.searchParams.get('t') || '';
      if (presented !== token) return forbidden(req, res);
      if (req.method === 'GET' && pathname === '/api/events') return events(req, res, url);
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', async () => {
        const raw = Buffer.concat(chunks).toString('utf8');
        let body = null;
        try { body = raw ? JSON.parse(raw) : null; } catch { body = null; }
        const record = {
          method: req.method,
          path: pathname,
          token: req.headers['x-token'],
          contentType: req.headers['content-type'],
          raw,
          body,
        };
        requests.push(record);
        const key = req.method + ' ' + pathname;
        const handler = srv.routes.get(key) || defaults[key];
        if (!handler) {
          res.writeHead(405, { 'Content-Type': 'text/plain; charset=utf-8' });
          res.end('Method Not Allowed\n');
          return;
        }
        let reply;
        try {
          reply = await handler(record, body);
        } catch (err) {
          reply = { status: 500, text: String(err) };
        }
        if (reply && 'json' in reply) reply = json(reply.status ?? 200, reply.json);
        else if (reply && 'text' in reply) reply = { status: reply.status ?? 200, body: reply.text, type: 'text/plain; charset=utf-8' };
        if (!reply || reply.status === undefined) reply = json(200, reply ?? null);
        if (res.destroyed) return;
        res.writeHead(reply.status, { 'Content-Type': reply.type });
        res.end(reply.body);
      });
      return;
    }

    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405);
      res.end();
      return;
    }
    if (pathname.startsWith('/icons/')) {
      const name = pathname.slice('/icons/'.length).replace(/\.svg$/, '');
      if (name === 'missing') {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      res.end(iconSvg(name));
      return;
    }
    if (pathname.startsWith('/m3/')) return serveFile(res, path.join(kitDir, path.basename(pathname)));
    const name = pathname === '/' ? 'index.html' : path.basename(pathname);
    return serveFile(res, path.join(pageDir, name));
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  srv.port = server.address().port;
  srv.origin = 'http://127.0.0.1:' + srv.port;
  srv.close = () => new Promise((resolve) => {
    srv.dropStreams();
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
  return srv;
}
