// Browser set-up shared by the web tests: Debian's chromium driven headless, the icon font
// served locally instead of from the web-font service, and builders for store states.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { repo, storeDir } from './server.mjs';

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

// The icon-font address is the page's one setting; read it from the page so the tests follow it.
const iconFontHref = (() => {
  const html = fs.readFileSync(path.join(storeDir, 'index.html'), 'utf8');
  const link = html.match(/<link[^>]*id="icon-font"[^>]*>/);
  const href = link && link[0].match(/href="([^"]+)"/);
  if (!href) throw new Error('index.html has no icon-font link');
  return href[1].replace(/&amp;/g, '&');
})();
export const iconFontOrigin = new URL(iconFontHref).origin;

// font: "serve" answers the icon-font style sheet with the packaged font, "offline" fails it.
export async function newPage(browser, srv, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1060, height: 780 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'no-preference',
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
  });
  const font = options.font ?? 'serve';
  await context.route((url) => !url.href.startsWith(srv.origin), async (route) => {
    const url = route.request().url();
    if (font === 'serve' && url.startsWith(iconFontOrigin)) {
      await route.fulfill({
        status: 200,
        contentType: 'text/css',
        body: `@font-face { font-family: 'Material Symbols Rounded'; font-style: normal;
          font-weight: 100 700; font-display: block; src: url(${srv.origin}/fonts/rounded.woff2) format('woff2'); }`,
      });
      return;
    }
    await route.abort('internetdisconnected');
  });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err));
  if (options.clock) await page.clock.install({ time: new Date('2026-12-16T09:00:00Z') });
  return page;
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
