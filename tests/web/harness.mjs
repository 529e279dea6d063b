// Browser set-up shared by the web tests: Debian's chromium driven headless, pages that cannot
// reach past the test server, and builders for store states.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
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
// font: "offline" makes the icon font unreachable.
export async function newPage(browser, srv, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1060, height: 780 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'no-preference',
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
  });
  await context.route((url) => !url.href.startsWith(srv.origin + '/'), (route) => route.abort('internetdisconnected'));
  if (options.font === 'offline') await context.route('**/*.woff2', (route) => route.abort('internetdisconnected'));
  const page = await context.newPage();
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
  if (options.clock) await page.clock.install({ time: new Date('2026-12-16T09:00:00Z') });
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
  await page.screenshot({ path: path.join(screenshotDir, name + '.png'), animations: 'disabled' });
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
