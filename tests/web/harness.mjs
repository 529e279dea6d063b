// Browser set-up shared by the web tests: Debian's chromium driven headless, pages that cannot
// reach past the test server, and builders for store states.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';
import { repo } from './server.mjs';

export const screenshotDir = path.join(repo, 'build', 'web-screenshots');

export async function launch() {
  return chromium.launch({
    executablePath: process.env.LORVEX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// Every request a page makes is recorded in page.requests; one that would leave the test server
// is refused (tests never reach the internet) and a test can assert that none was tried.
// A page file or kit file that answers with an error lands in page.missingFiles, which
// closePage turns into a failure: a page without its kit must not pass.
// font: "offline" makes the icon font unreachable; origins: further servers the page may reach
// (the real program's catalog server, which serves the app icons).
export async function newPage(browser, srv, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1060, height: 780 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'no-preference',
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
  });
  const allowed = [srv.origin, ...(options.origins ?? [])].map((origin) => origin + '/');
  await context.route((url) => !allowed.some((origin) => url.href.startsWith(origin)),
    (route) => route.abort('internetdisconnected'));
  if (options.font === 'offline') await context.route('**/*.woff2', (route) => route.abort('internetdisconnected'));
  // Windows that a page opens are watched like the first one.
  context.on('page', watch);
  const page = watch(await context.newPage());
  if (options.clock) await page.clock.install({ time: new Date('2026-12-16T09:00:00Z') });
  return page;
}

function watch(page) {
  if (page.missingFiles) return page;
  page.errors = [];
  page.requests = [];
  page.missingFiles = [];
  page.on('pageerror', (err) => page.errors.push(err));
  page.on('request', (request) => page.requests.push(request.url()));
  page.on('response', (response) => {
    const url = new URL(response.url());
    const deliberate = url.pathname.startsWith('/api/') || url.pathname.startsWith('/icons/');
    if (response.status() >= 400 && !deliberate) page.missingFiles.push(response.status() + ' ' + url.pathname);
  });
  return page;
}

export async function closePage(page) {
  if (!page) return;
  await page.context().close();
  assert.deepEqual(page.missingFiles, [], 'page files that did not load');
}

export async function shot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  // Let entrance animations settle so the picture shows the resting look.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  return pixels(await page.screenshot({ path: path.join(screenshotDir, name + '.png'), animations: 'disabled' }));
}

// The pixels of a PNG as chromium writes its screenshots (8 bits per channel, RGB or RGBA, not
// interlaced), so that a test can check what a picture shows.
export function pixels(png) {
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let position = 8; position < png.length;) {
    const length = png.readUInt32BE(position);
    const kind = png.toString('latin1', position + 4, position + 8);
    const body = png.subarray(position + 8, position + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[12]], [8, 0], 'an 8-bit PNG without interlacing');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, 'an RGB or RGBA PNG');
    } else if (kind === 'IDAT') {
      data.push(body);
    }
    position += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? out[(y - 1) * stride + i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + i] = (line[i] + predicted) & 255;
    }
  }
  const at = (x, y) => {
    const offset = Math.floor(y) * stride + Math.floor(x) * channels;
    return [out[offset], out[offset + 1], out[offset + 2]];
  };
  return { width, height, at };
}

// "#rrggbb" as [r, g, b].
export const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const distance = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

// Asserts the picture's colour at (x, y), give or take rounding.
export function assertColour(picture, x, y, hex, what) {
  const seen = picture.at(x, y);
  assert.ok(distance(seen, rgb(hex)) <= 3, `${what}: ${hex} expected at ${x},${y}, found rgb(${seen})`);
}

// How many pixels of the box have about the given colour.
export function pixelsLike(picture, box, hex) {
  const colour = rgb(hex);
  let count = 0;
  for (let y = Math.ceil(box.y); y < Math.floor(box.y + box.height); y++) {
    for (let x = Math.ceil(box.x); x < Math.floor(box.x + box.width); x++) {
      if (distance(picture.at(x, y), colour) <= 40) count++;
    }
  }
  return count;
}

// How many pixels of the box stand out from its background (by default the colour at the box's
// top left corner): the ink of a glyph or a text.
export function ink(picture, box, background) {
  const ground = background ? rgb(background) : picture.at(box.x, box.y);
  let count = 0;
  for (let y = Math.ceil(box.y); y < Math.floor(box.y + box.height); y++) {
    for (let x = Math.ceil(box.x); x < Math.floor(box.x + box.width); x++) {
      if (distance(picture.at(x, y), ground) > 60) count++;
    }
  }
  return count;
}

// ---- states as the store sends them ----

let origin = 'http://127.0.0.1';
export function setIconOrigin(value) { origin = value; }
export const iconUrl = (name) => origin + '/icons/' + name + '.svg';

export function card(fields = {}) {
  return {
    id: 'notes',
    name: 'Notes',
    description: 'Quick notes that sync between your devices.',
    version: '2.1.0',
    files: null,
    size: 5_452_595,
    installed: '',
    status: 'install',
    self: false,
    iconUrl: '',
    job: null,
    ...fields,
  };
}

export function ownCard(fields = {}) {
  return card({
    id: 'lorvex-desktop',
    name: 'Lorvex',
    description: 'Installs and updates the apps on this list.',
    version: '1.0.0',
    installed: '1.0.0',
    status: 'self',
    self: true,
    size: 9_123_456,
    ...fields,
  });
}

export function phone(fields = {}) {
  return {
    id: 'walk',
    name: 'Walk',
    versionName: '3.2',
    description: 'Counts your steps.',
    apk: 'walk.apk',
    size: 12_582_912,
    icon: '',
    updated: '2026-11-30',
    url: 'http://127.0.0.1/files/walk.apk',
    iconUrl: '',
    ...fields,
  };
}

export function state(fields = {}) {
  return {
    version: '1.0.0',
    os: 'windows',
    host: 'desk',
    loaded: true,
    online: true,
    fetchedAt: 1765875600,
    desktop: [],
    phone: [],
    selfReady: '',
    ...fields,
  };
}

export const job = (phase, fields = {}) => ({ id: 'notes', phase, done: 0, total: 0, ...fields });
