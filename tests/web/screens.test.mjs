// Pictures of the main screens, written to build/web-screenshots/ for a person to look at.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './server.mjs';
import { launch, newPage, closePage, shot, card, ownCard, phone, state, job, setIconOrigin, iconUrl } from './harness.mjs';

let browser;
let srv;
let page;

before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });
beforeEach(async () => {
  srv = await startServer();
  setIconOrigin(srv.origin);
});
afterEach(async () => {
  const closing = page;
  page = null;
  try {
    await closePage(closing);
  } finally {
    await srv.close();
  }
});

const mb = 1024 * 1024;

function catalog(fields = {}) {
  return state({
    desktop: [
      card({
        id: 'paint', name: 'Paint Studio', iconUrl: iconUrl('paint'), version: '4.2.0', installed: '4.1.3', status: 'update',
        description: 'Sketch, paint and retouch photos with layers and pressure-sensitive brushes.',
        changes: 'Brushes respond faster, and exported pictures keep their colour profile.', size: 48 * mb,
      }),
      card({
        id: 'notes', name: 'Notes', iconUrl: iconUrl('notes'), status: 'install', size: 5.2 * mb,
        description: 'Quick notes that sync between your devices.',
        job: job('download', { id: 'notes', done: 2.1 * mb, total: 5.2 * mb }),
      }),
      card({
        id: 'chess', name: 'Chess Club', iconUrl: iconUrl('chess'), status: 'open', installed: '1.8.0', version: '1.8.0',
        description: 'Play against friends or the computer, with puzzles every day.', size: 22 * mb,
      }),
      card({
        id: 'tasks', name: 'Tasks', status: 'install', version: '3.0.1', size: 3.4 * mb,
        description: 'Lists, reminders and a calm view of your day.',
      }),
      ownCard({ iconUrl: '', installed: '1.0.0', version: '1.0.0', size: 9.1 * mb }),
    ],
    phone: [
      phone({ name: 'Walk', iconUrl: iconUrl('walk'), description: 'Counts your steps and shows the week at a glance.' }),
      phone({ id: 'weather', name: 'Weather', iconUrl: iconUrl('weather'), versionName: '7.1', size: 8.4 * mb,
        updated: '2026-12-02', description: 'Hour-by-hour forecasts with rain alerts.' }),
      phone({ id: 'music', name: 'Music', versionName: '2.0', size: 0, updated: '',
        description: 'Your library, offline.' }),
    ],
    ...fields,
  });
}

async function open(first, options = {}) {
  srv.state = first;
  page = await newPage(browser, srv, options);
  await page.goto(srv.url);
  if (first.loaded) await page.locator('#main .head').waitFor();
  // Icons and the bars' easing settle within a few frames.
  await page.waitForFunction(() => [...document.images].every((i) => i.complete));
  await page.waitForTimeout(600);
  return page;
}

test('apps page, light', async () => {
  await open(catalog());
  await shot(page, 'apps-light');
  await page.evaluate(() => document.getElementById('main').scrollTo({ top: 100000, behavior: 'instant' }));
  await shot(page, 'apps-light-end');
  assert.deepEqual(page.errors, []);
});

test('apps page, dark', async () => {
  await open(catalog(), { colorScheme: 'dark' });
  await shot(page, 'apps-dark');
});

test('apps page, offline, new version ready', async () => {
  const c = catalog({ online: false, selfReady: '1.1.0' });
  c.desktop[4] = ownCard({ installed: '1.1.0', version: '1.1.0' });
  c.desktop[1] = card({ id: 'notes', name: 'Notes', iconUrl: iconUrl('notes'), status: 'install',
    job: job('error', { id: 'notes', error: "The download didn't match the catalog. Try again." }) });
  await open(c);
  await shot(page, 'apps-offline-ready');
});

test('phone page', async () => {
  await open(catalog());
  await page.getByRole('button', { name: 'Phone apps' }).click();
  await page.waitForTimeout(700);
  await shot(page, 'phone');
});

test('remove dialog', async () => {
  await open(catalog());
  await page.locator('[data-card="chess"] [data-act="remove"]').click();
  await page.getByRole('dialog').waitFor();
  await page.waitForTimeout(500);
  await shot(page, 'remove-dialog');
});

test('snack after an install', async () => {
  await open(catalog());
  const next = catalog();
  next.desktop[1] = card({ id: 'notes', name: 'Notes', iconUrl: iconUrl('notes'), status: 'open', installed: '2.1.0',
    job: job('done', { id: 'notes' }) });
  srv.push(next);
  await page.locator('.snack').waitFor();
  await page.waitForTimeout(500);
  await shot(page, 'installed-snack');
});

test("can't reach the app server", async () => {
  await open(state({ loaded: false, online: false }));
  await page.getByRole('heading', { name: "Can't reach the app server" }).waitFor();
  await shot(page, 'cant-reach');
});

test('narrow window', async () => {
  await open(catalog(), { viewport: { width: 420, height: 860 } });
  await shot(page, 'narrow');
});

test('no icon font', async () => {
  await open(catalog(), { font: 'offline' });
  await page.waitForFunction(() => document.documentElement.classList.contains('noicons'));
  await shot(page, 'no-icon-font');
});
