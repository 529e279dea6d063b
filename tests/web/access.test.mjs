// The store page by keyboard and for assistive technology: search and its keys, the order of
// focus, dialogs that keep and give back the focus, polite phase announcements, and axe-core's
// rules on every screen (no violation of serious or critical impact), in light and dark.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { startServer } from './server.mjs';
import { launch, newPage, closePage, card, ownCard, phone, state, job, setIconOrigin, iconUrl } from './harness.mjs';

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

async function openStore(first, options = {}) {
  srv.state = first;
  page = await newPage(browser, srv, options);
  await page.goto(srv.url);
  if (first && first.loaded) await page.locator('#main .head').waitFor();
  await srv.waitForConnections(1);
  return page;
}

const catalog = (fields = {}) => state({
  desktop: [
    card({ id: 'paint', name: 'Paint Studio', iconUrl: iconUrl('paint'), status: 'update', installed: '4.1', version: '4.2',
      description: 'Sketch, paint and retouch photos.', changes: 'Faster brushes.' }),
    card({ id: 'notes', name: 'Notes', description: 'Quick notes for your day.',
      job: job('download', { done: 1024, total: 4096 }) }),
    card({ id: 'ecran', name: 'Écran Clair', description: 'Dims the screen at night.', status: 'open', installed: '1.0' }),
    card({ id: 'tasks', name: 'Tasks', description: 'Lists and reminders.', job: job('waiting', { id: 'tasks' }) }),
    card({ id: 'harp', name: 'Harp', description: 'A small synthesiser.', job: job('error', { id: 'harp', error: 'The download failed.' }) }),
    ownCard(),
  ],
  phone: [phone({ iconUrl: iconUrl('walk') }), phone({ id: 'odd', name: 'Odd', url: '' })],
  ...fields,
});

// Violations of serious or critical impact, as "rule: target" lines, once what pops in has come
// to rest (colours are judged as they end up).
async function serious() {
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => Number.isFinite(a.effect.getComputedTiming().endTime)).map((a) => a.finished.catch(() => {}))));
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => v.id + ': ' + n.target.join(' ')));
}

const shownCards = () => page.evaluate(() => [...document.querySelectorAll('#main [data-card]')]
  .filter((el) => !el.closest('[hidden]')).map((el) => el.dataset.card));

test('axe-core finds nothing serious on any screen, light or dark', async () => {
  for (const colorScheme of ['light', 'dark']) {
    await openStore(catalog(), { colorScheme });
    assert.deepEqual(await serious(), [], colorScheme + ': apps');

    await page.locator('[data-card="ecran"] [data-act="remove"]').click();
    await page.getByRole('dialog').waitFor();
    assert.deepEqual(await serious(), [], colorScheme + ': remove dialog');
    await page.keyboard.press('Escape');

    await page.getByRole('searchbox', { name: 'Search apps' }).fill('zzz');
    await page.getByRole('heading', { name: 'No app matches "zzz"' }).waitFor();
    assert.deepEqual(await serious(), [], colorScheme + ': no match');

    srv.push(catalog({ online: false, selfReady: '1.1.0' }));
    await page.locator('.banner.warn').waitFor();
    await page.keyboard.press('Escape');
    assert.deepEqual(await serious(), [], colorScheme + ': offline, new version ready');

    await page.getByRole('button', { name: 'Phone apps' }).click();
    await page.getByRole('heading', { name: 'Phone apps' }).waitFor();
    assert.deepEqual(await serious(), [], colorScheme + ': phone apps');

    srv.push(state({ loaded: false, online: false }));
    await page.getByRole('heading', { name: "Can't reach the app server" }).waitFor();
    assert.deepEqual(await serious(), [], colorScheme + ': cannot reach');
    await closePage(page);

    // A window whose code was used already.
    page = await newPage(browser, srv, { colorScheme });
    await page.goto(srv.origin + '/?code=used');
    await page.getByRole('alert').waitFor();
    assert.deepEqual(await serious(), [], colorScheme + ': expired window');
    await closePage(page);
    page = null;
  }
});

test('search: by name and description, without regard to case or accents, over the list as typed', async () => {
  await openStore(catalog());
  const field = page.getByRole('searchbox', { name: 'Search apps' });
  assert.equal(await field.getAttribute('placeholder'), 'Search apps');
  const cases = [
    ['', ['paint', 'notes', 'ecran', 'tasks', 'harp', 'lorvex-desktop'], ''],
    ['NOTES', ['notes'], '1 app matches'],
    ['ecran', ['ecran'], '1 app matches'],
    ['SCRÉEN', ['ecran'], '1 app matches'],
    ['photos', ['paint'], '1 app matches'],
    ['s', ['paint', 'notes', 'ecran', 'tasks', 'harp', 'lorvex-desktop'], '6 apps match'],
    ['lorvex', ['lorvex-desktop'], '1 app matches'],
    ['zzz', [], 'No app matches "zzz"'],
  ];
  for (const [query, cards, count] of cases) {
    await field.fill(query);
    assert.deepEqual(await shownCards(), cards, query);
    assert.equal(await page.locator('#search-count').textContent(), count, query);
  }
  assert.equal(await page.locator('#main .card.empty h2').textContent(), 'No app matches "zzz"');
  assert.equal(await page.locator('#search-count').getAttribute('role'), 'status');

  // A new state keeps the search, and what it shows follows the new data.
  await field.fill('brush');
  srv.push(catalog({ desktop: [card({ id: 'paint', name: 'Paint', description: 'Brushes and layers.' }), ownCard()] }));
  await page.waitForFunction(() => document.getElementById('search-count').textContent === '1 app matches');
  assert.deepEqual(await shownCards(), ['paint']);
  assert.equal(await field.inputValue(), 'brush');
});

test('"/" and Ctrl+F go to the search field, Escape empties it; other keys are left alone', async () => {
  await openStore(catalog());
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('data-act'));
  await page.keyboard.press('/');
  assert.equal(await focused(), 'search');
  await page.keyboard.type('tasks');
  assert.deepEqual(await shownCards(), ['tasks']);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#search').inputValue(), '');
  assert.equal((await shownCards()).length, 6);

  // Typing "/" into the field writes it; Ctrl+F from anywhere selects what is there.
  await page.keyboard.type('a/b');
  assert.equal(await page.locator('#search').inputValue(), 'a/b');
  await page.locator('.head [data-act="refresh"]').focus();
  await page.keyboard.press('Control+f');
  assert.equal(await focused(), 'search');
  await page.keyboard.type('harp');
  assert.deepEqual(await shownCards(), ['harp'], 'what was there was selected and replaced');

  // While a dialog is open its keys are its own.
  await page.keyboard.press('Escape');
  await page.locator('[data-card="ecran"] [data-act="remove"]').click();
  await page.getByRole('dialog').waitFor();
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('.dialog')), true);
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.equal(await focused(), 'remove');
});

test('keyboard: every control in reading order, a visible focus, dialogs that hold and give back the focus', async () => {
  await openStore(catalog());
  const order = [];
  for (let i = 0; i < 10; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => {
      const el = document.activeElement;
      const copy = el.cloneNode(true);
      for (const extra of copy.querySelectorAll('.ms, .badge')) extra.remove();
      // The ring is drawn on the pill of a rail button and around the search field.
      const ring = getComputedStyle(el.closest('.search') || el.querySelector('.pill') || el);
      return [el.getAttribute('aria-label') || el.id || copy.textContent.trim(), ring.outlineStyle === 'solid' && ring.outlineWidth === '3px'];
    }));
  }
  assert.deepEqual(order.map(([name]) => name), ['This PC', 'Phone apps', 'Refresh', 'Update all', 'Search apps',
    'Update Paint Studio', 'Open Paint Studio', 'Open Écran Clair', 'Remove Écran Clair', 'Install Harp']);
  assert.ok(order.every(([, ring]) => ring), 'each focused control shows its focus: ' + JSON.stringify(order));

  // The dialog takes the focus, keeps it in itself, and gives it back to Remove.
  await page.locator('[data-card="ecran"] [data-act="remove"]').focus();
  await page.keyboard.press('Enter');
  await page.getByRole('dialog').waitFor();
  const inDialog = async () => page.evaluate(() => [!!document.activeElement.closest('.dialog'), document.activeElement.textContent]);
  assert.deepEqual(await inDialog(), [true, 'Remove']);
  await page.keyboard.press('Tab');
  assert.deepEqual(await inDialog(), [true, 'Cancel']);
  await page.keyboard.press('Tab');
  assert.deepEqual(await inDialog(), [true, 'Remove']);
  // A new state that redraws the card while the dialog is open.
  srv.push(catalog({ desktop: [card({ id: 'ecran', name: 'Écran Clair', status: 'open', installed: '1.0', description: 'New.' })] }));
  await page.waitForFunction(() => document.querySelector('[data-card="ecran"] .desc').textContent === 'New.');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove Écran Clair');
});

test('phases are read out politely, once each, and the figures of a download never', async () => {
  await openStore(state({ desktop: [card(), card({ id: 'b', name: 'Brush' })] }), { clock: true });
  const live = page.locator('#announce');
  assert.deepEqual([await live.getAttribute('role'), await live.getAttribute('aria-live')], ['status', 'polite']);
  const said = [];
  await page.exposeFunction('heard', (text) => said.push(text));
  await live.evaluate((el) => new MutationObserver(() => window.heard(el.textContent))
    .observe(el, { childList: true, characterData: true, subtree: true }));

  srv.broadcast('job', { id: 'notes', job: job('download', { done: 0, total: 100 }) });
  for (let done = 10; done <= 100; done += 10) srv.broadcast('job', { id: 'notes', job: job('download', { done, total: 100 }) });
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] wavy-progress')?.getAttribute('value') === '1');
  await page.clock.runFor(1100);
  srv.broadcast('job', { id: 'notes', job: job('install', { done: 100, total: 100 }) });
  srv.broadcast('job', { id: 'b', job: job('waiting', { id: 'b' }) });
  await page.waitForFunction(() => document.querySelector('[data-card="b"] .ptext')?.textContent === 'Waiting…');
  await page.clock.runFor(1100);
  for (let tries = 0; said.length < 2 && tries < 200; tries++) await new Promise((r) => setTimeout(r, 25));
  assert.deepEqual(said, ['Downloading Notes.', 'Installing Notes. Brush is waiting to install.']);
  // Names for controls that show only an icon.
  assert.equal(await page.locator('.head [data-act="refresh"]').getAttribute('aria-label'), 'Refresh');
  assert.equal(await page.locator('[data-card="notes"] wavy-progress').getAttribute('aria-label'), 'Installing Notes…');
});
