// Pictures of the main screens, written to build/web-screenshots/ for a person to look at. Each
// test checks in its picture what the picture is for: the colours of the theme, where the parts
// stand, that icons are drawn.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './server.mjs';
import {
  launch, newPage, closePage, shot, ink, pixelsLike, assertColour, card, ownCard, phone, state, job, setIconOrigin, iconUrl,
} from './harness.mjs';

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

const box = (selector) => page.locator(selector).first().boundingBox();
const middle = (b) => b.y + b.height / 2;

// The ink of every icon (within `scope`) that lies in the window: a drawn glyph leaves plenty.
async function iconInk(picture, scope = 'body') {
  const boxes = await page.locator(scope + ' .ms').evaluateAll((els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    return { name: e.textContent, x: r.x, y: r.y, width: r.width, height: r.height };
  }).filter((b) => b.width > 0 && b.y >= 0 && b.y + b.height <= innerHeight && b.x + b.width <= innerWidth));
  assert.ok(boxes.length > 0, 'icons in the window');
  return boxes.map((b) => [b.name, ink(picture, b)]);
}

function assertIconsDrawn(inks) {
  for (const [name, amount] of inks) assert.ok(amount >= 20, `icon ${name} is drawn: ${amount} pixels of ink`);
}

test('apps page, light: surfaces of the light theme, the chosen rail button, icons drawn', async () => {
  await open(catalog());
  let picture = await shot(page, 'apps-light');
  assertColour(picture, 8, 700, '#F8FAFD', 'window background');
  const chess = await box('[data-card="chess"]');
  assertColour(picture, chess.x + 6, middle(chess), '#F0F4F9', 'card');
  const pill = await box('.nav.on .pill');
  assertColour(picture, pill.x + 3, middle(pill), '#C2E7FF', 'chosen rail button');
  assert.equal(await page.locator('.nav.on').getAttribute('data-page'), 'apps');
  const inks = await iconInk(picture);
  assert.deepEqual(inks.map(([name]) => name).slice(0, 5), ['computer', 'smartphone', 'refresh', 'upgrade', 'search']);
  assertIconsDrawn(inks);

  await page.evaluate(() => document.getElementById('main').scrollTo({ top: 100000, behavior: 'instant' }));
  picture = await shot(page, 'apps-light-end');
  const own = await box('[data-card="lorvex-desktop"]');
  assert.ok(own.y + own.height <= 780, 'the own card is in view at the end');
  assertColour(picture, own.x + 6, middle(own), '#F3F6FB', 'own card');
  assertIconsDrawn(await iconInk(picture));
  assert.deepEqual(page.errors, []);
});

test('apps page, dark: dark surfaces, light text', async () => {
  await open(catalog(), { colorScheme: 'dark' });
  const picture = await shot(page, 'apps-dark');
  assertColour(picture, 8, 700, '#131314', 'window background');
  const chess = await box('[data-card="chess"]');
  assertColour(picture, chess.x + 6, middle(chess), '#1E1F20', 'card');
  const title = await box('#main h1');
  assert.ok(ink(picture, title, '#131314') > 1000, 'the title is drawn');
  assert.ok(pixelsLike(picture, title, '#E3E3E3') > 500, 'in the light text colour');
  assertIconsDrawn(await iconInk(picture));
});

test('apps page, offline, new version ready: both banners in their colours, the error line', async () => {
  const c = catalog({ online: false, selfReady: '1.1.0' });
  c.desktop[4] = ownCard({ installed: '1.1.0', version: '1.1.0' });
  c.desktop[1] = card({ id: 'notes', name: 'Notes', iconUrl: iconUrl('notes'), status: 'install',
    job: job('error', { id: 'notes', error: "The download didn't match the catalog. Try again." }) });
  await open(c);
  const picture = await shot(page, 'apps-offline-ready');
  const [offline, ready] = [await box('.banner.warn'), await box('.banner.primary')];
  assert.ok(offline.y < ready.y, 'the offline banner stands first');
  assertColour(picture, offline.x + 6, middle(offline), '#FFDF99', 'offline banner');
  assertColour(picture, ready.x + 6, middle(ready), '#D3E3FD', 'new version banner');
  const error = await box('[data-card="notes"] .joberr');
  assert.ok(ink(picture, error, '#F0F4F9') > 300, 'the error line is drawn');
  assertIconsDrawn(await iconInk(picture));
});

test('phone page: the rail marks it, its cards offer the download', async () => {
  await open(catalog());
  await page.getByRole('button', { name: 'Phone apps' }).click();
  await page.waitForTimeout(700);
  const picture = await shot(page, 'phone');
  const [apps, phones] = [await box('.nav[data-page="apps"] .pill'), await box('.nav[data-page="phone"] .pill')];
  assertColour(picture, apps.x + 3, middle(apps), '#F8FAFD', 'rail button not chosen');
  assertColour(picture, phones.x + 3, middle(phones), '#C2E7FF', 'chosen rail button');
  const download = await box('#main .phone a.btn');
  assertColour(picture, download.x + 8, middle(download), '#C2E7FF', 'tonal download button');
  assertIconsDrawn(await iconInk(picture));
});

test('remove dialog: centred over a dimmed page', async () => {
  await open(catalog());
  await page.locator('[data-card="chess"] [data-act="remove"]').click();
  await page.getByRole('dialog').waitFor();
  await page.waitForTimeout(500);
  const picture = await shot(page, 'remove-dialog');
  // Black at 35 % over the light surface.
  assertColour(picture, 8, 700, '#A1A3A4', 'dimmed window');
  const dialog = await box('.dialog');
  assert.ok(Math.abs(dialog.x + dialog.width / 2 - 530) <= 1 && Math.abs(middle(dialog) - 390) <= 1, 'centred');
  assertColour(picture, dialog.x + 6, middle(dialog), '#E9EEF6', 'dialog');
  const remove = await box('.dialog .btn.danger');
  assertColour(picture, remove.x + 8, middle(remove), '#B3261E', 'danger button');
  assertIconsDrawn(await iconInk(picture, '.dialog'));
});

test('snack after an install: dark bar centred at the bottom', async () => {
  await open(catalog());
  const next = catalog();
  next.desktop[1] = card({ id: 'notes', name: 'Notes', iconUrl: iconUrl('notes'), status: 'open', installed: '2.1.0',
    job: job('done', { id: 'notes' }) });
  srv.push(next);
  await page.locator('.snack').waitFor();
  await page.waitForTimeout(500);
  const picture = await shot(page, 'installed-snack');
  const snack = await box('.snack');
  assert.ok(Math.abs(snack.x + snack.width / 2 - 530) <= 1, 'centred');
  assert.ok(Math.abs(snack.y + snack.height - (780 - 24)) <= 1, '24 px above the bottom');
  assertColour(picture, snack.x + 6, middle(snack), '#303030', 'snack');
  assert.ok(ink(picture, snack, '#303030') > 300, 'its text is drawn');
});

test("can't reach the app server: icon in the primary colour above the heading", async () => {
  await open(state({ loaded: false, online: false }));
  await page.getByRole('heading', { name: "Can't reach the app server" }).waitFor();
  const picture = await shot(page, 'cant-reach');
  const cloud = await box('#main .empty > .ms');
  assert.ok(ink(picture, cloud, '#F8FAFD') > 200, 'the cloud is drawn');
  assert.ok(pixelsLike(picture, cloud, '#0B57D0') > 100, 'in the primary colour');
  assert.ok(cloud.y + cloud.height <= (await box('#main .empty h2')).y, 'above the heading');
  const retry = await box('#main .empty .btn');
  assertColour(picture, retry.x + 8, middle(retry), '#0B57D0', 'Try again');
  assertIconsDrawn(await iconInk(picture));
});

test('narrow window: the rail is a bar at the bottom', async () => {
  await open(catalog(), { viewport: { width: 420, height: 860 } });
  const picture = await shot(page, 'narrow');
  const rail = await box('.rail');
  assert.ok(rail.y + rail.height === 860 && rail.width === 420, 'across the bottom: ' + JSON.stringify(rail));
  assertColour(picture, 4, 856, '#F0F4F9', 'rail bar');
  assertColour(picture, 4, 10, '#F8FAFD', 'window background above it');
  assert.equal(await page.locator('.rail .brand').isVisible(), false);
  const [apps, phones] = [await box('.nav[data-page="apps"]'), await box('.nav[data-page="phone"]')];
  assert.ok(apps.y === phones.y && apps.x < phones.x, 'its buttons side by side');
  assertIconsDrawn(await iconInk(picture));
});

test('search with results and without: the field above the list, the count, the empty state', async () => {
  await open(catalog());
  const field = page.getByRole('searchbox', { name: 'Search apps' });
  await field.fill('notes');
  await page.waitForTimeout(300);
  let picture = await shot(page, 'search-results');
  const bar = await box('.search');
  assertColour(picture, bar.x + bar.width - 12, middle(bar), '#E9EEF6', 'search field');
  assert.ok(ink(picture, await box('#search-count'), '#F8FAFD') > 100, 'the count is drawn');
  assert.ok(bar.y + bar.height < (await box('[data-card="notes"]')).y, 'the field stands above the list');
  assertIconsDrawn(await iconInk(picture));

  await field.fill('zither');
  await page.getByRole('heading', { name: 'No app matches "zither"' }).waitFor();
  await page.waitForTimeout(300);
  picture = await shot(page, 'search-none');
  const empty = await box('#main .card.empty');
  assertColour(picture, empty.x + 6, middle(empty), '#F0F4F9', 'empty state');
  const glyph = await box('#main .card.empty > .ms');
  assert.ok(pixelsLike(picture, glyph, '#0B57D0') > 100, 'its icon in the primary colour');
  assert.equal(await page.locator('[data-card]:visible').count(), 0);
});

test('no icon font: icons are left out, not spelled as words', async () => {
  await open(catalog(), { font: 'offline' });
  await page.waitForFunction(() => document.documentElement.classList.contains('noicons'));
  const picture = await shot(page, 'no-icon-font');
  // The left half of the chosen pill: the badge sits on its right.
  const pill = await box('.nav.on .pill');
  assert.equal(ink(picture, { ...pill, width: pill.width / 2 }, '#C2E7FF'), 0, 'an empty pill');
  const refresh = await box('.head [data-act="refresh"]');
  assert.ok(refresh.width > 48 && ink(picture, refresh, '#F8FAFD') > 200, 'the refresh button shows its label');
});
