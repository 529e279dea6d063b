// The store page (index.html, app.js) against scripted store states.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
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

// Polls a condition on the test's side (server records), with a generous limit.
async function until(condition, limit = 20000) {
  const end = Date.now() + limit;
  while (!condition()) {
    if (Date.now() > end) throw new Error('condition not met in time: ' + condition);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const heading = () => page.locator('#main h1, #main h2').first().textContent();

// What one desktop card shows, in reading order.
function readCard(id) {
  return page.locator(`[data-card="${id}"]`).evaluate((el) => {
    const label = (node) => [...node.childNodes].filter((n) => !(n.classList && n.classList.contains('ms')))
      .map((n) => n.textContent).join('');
    const bar = el.querySelector('wavy-progress');
    return {
      name: el.querySelector('h3').textContent,
      meta: el.querySelector('.meta > span').textContent,
      chips: [...el.querySelectorAll('.chip')].map((c) => ({ text: label(c), cls: c.className,
        icon: c.querySelector('.ms') ? c.querySelector('.ms').textContent : '' })),
      buttons: [...el.querySelectorAll('button, a.btn')].map((b) => ({
        label: label(b),
        act: b.getAttribute('data-act'),
        disabled: b.disabled === true,
        cls: b.className,
        icon: b.querySelector('.ms') ? b.querySelector('.ms').textContent : '',
      })),
      changes: el.querySelector('.changes') ? el.querySelector('.changes').textContent : null,
      progress: el.querySelector('.ptext') ? el.querySelector('.ptext').textContent : null,
      bar: bar ? { value: bar.getAttribute('value'), now: bar.getAttribute('aria-valuenow') } : null,
      error: el.querySelector('.joberr') ? el.querySelector('.joberr').textContent.replace(/^error/, '') : null,
    };
  });
}

const snackText = () => page.evaluate(() => {
  const s = document.querySelector('.snack');
  return s ? s.textContent : null;
});
const waitSnack = (text) => page.waitForFunction((t) => {
  const s = document.querySelector('.snack');
  return s && s.textContent === t;
}, text);

test('loading, then "Can\'t reach the app server" until a state says otherwise', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  srv.route('GET /api/state', async () => ({ json: await held }));
  const html = await (await fetch(srv.origin + '/')).text();
  assert.match(html, /<h2>Loading apps…<\/h2>/);

  page = await newPage(browser, srv);
  await page.goto(srv.url);
  await page.getByRole('heading', { name: 'Getting the list of apps…' }).waitFor();
  assert.equal(await page.locator('#main .spin').count(), 1);

  release(state({ loaded: false, online: false }));
  await page.getByRole('heading', { name: "Can't reach the app server" }).waitFor();
  assert.equal(await page.locator('#main .empty > .ms').textContent(), 'cloud_off');
  assert.equal(await page.locator('#main .empty p').textContent(), 'Check that the computer is online, then try again.');

  srv.route('POST /api/refresh', () => ({ json: state({ desktop: [card()] }) }));
  await page.getByRole('button', { name: 'Try again' }).click();
  await page.locator('[data-card="notes"]').waitFor();
  await waitSnack('The list is up to date');
  assert.deepEqual(srv.calls('/api/refresh').map((c) => c.raw), ['{}']);
});

test('a state that is neither loaded nor online after load keeps the spinner only while online', async () => {
  await openStore(state({ loaded: false, online: true }));
  await page.getByRole('heading', { name: 'Getting the list of apps…' }).waitFor();
  srv.push(state({ loaded: false, online: false }));
  await page.getByRole('heading', { name: "Can't reach the app server" }).waitFor();
  srv.push(state({ desktop: [card()] }));
  await page.locator('[data-card="notes"]').waitFor();
});

test('a failing first state request shows its message', async () => {
  srv.route('GET /api/state', () => ({ status: 403, text: 'forbidden\n' }));
  page = await newPage(browser, srv);
  await page.goto(srv.url);
  await waitSnack('Something went wrong (403)');
  assert.equal(await heading(), 'Getting the list of apps…');

  // The stream's greeting tries again.
  srv.route('GET /api/state', () => ({ json: state({ desktop: [card()] }) }));
  srv.dropStreams();
  await page.locator('[data-card="notes"]').waitFor();
});

test('a reconnected stream fetches the state it may have missed', async () => {
  await openStore(state({ desktop: [card()] }));
  assert.equal(srv.calls('/api/state').length, 1);
  srv.state = state({ desktop: [card({ status: 'open', installed: '2.1.0' })] });
  srv.dropStreams();
  await srv.waitForConnections(2);
  await page.locator('[data-card="notes"] [data-act="remove"]').waitFor();
  assert.equal(srv.calls('/api/state').length, 2);
});

test('cards per status', async () => {
  await openStore(state({
    desktop: [
      card({ id: 'a', name: 'Atlas', status: 'install', size: 0 }),
      card({ id: 'b', name: 'Brush', status: 'update', installed: '1.9', version: '1.10', changes: 'Faster start.' }),
      card({ id: 'c', name: 'Chess', status: 'update', installed: '?', changes: '' }),
      card({ id: 'd', name: 'Docs', status: 'open', installed: '2.1.0', changes: 'Hidden when current.' }),
      card({ id: 'e', name: 'Echo', status: 'open', installed: '2.1.0', job: job('done', { id: 'e' }) }),
      card({ id: 'f', name: 'Forms', status: 'install', job: job('download', { id: 'f', done: 10, total: 100 }) }),
      card({ id: 'g', name: 'Globe', status: 'update', installed: '1.0', job: job('install', { id: 'g' }) }),
      card({ id: 'h', name: 'Harp', status: 'install', job: job('error', { id: 'h', error: 'The download failed.' }) }),
      ownCard({ version: '1.0.0', installed: '1.0.0', size: 9_123_456 }),
    ],
  }));
  const b = (label, act, extra = {}) => ({ label, act, disabled: false, cls: 'btn', icon: '', ...extra });
  const chip = (text, cls, icon) => ({ text, cls: 'chip' + (cls ? ' ' + cls : ''), icon });
  const expected = {
    a: { meta: 'Version 2.1.0', chips: [], buttons: [b('Install', 'install', { icon: 'download' })] },
    b: {
      meta: 'Version 1.10 · 5.2 MB',
      chips: [chip('Version 1.9 installed', 'warn', 'upgrade')],
      buttons: [b('Update', 'install', { icon: 'upgrade' }), b('Open', 'open', { cls: 'btn text small' })],
      changes: "What's new: Faster start.",
    },
    c: {
      meta: 'Version 2.1.0 · 5.2 MB',
      chips: [chip('Update available', 'warn', 'upgrade')],
      buttons: [b('Update', 'install', { icon: 'upgrade' }), b('Open', 'open', { cls: 'btn text small' })],
    },
    d: {
      meta: 'Version 2.1.0 · 5.2 MB',
      chips: [chip('Installed', 'good', 'check_circle')],
      buttons: [b('Open', 'open', { cls: 'btn tonal', icon: 'open_in_new' }), b('Remove', 'remove', { cls: 'btn text small' })],
    },
    e: {
      meta: 'Version 2.1.0 · 5.2 MB',
      chips: [chip('Installed · ready', 'good', 'check_circle')],
      buttons: [b('Open', 'open', { cls: 'btn tonal', icon: 'open_in_new' }), b('Remove', 'remove', { cls: 'btn text small' })],
    },
    f: { meta: 'Version 2.1.0 · 5.2 MB', chips: [], buttons: [b('Install', 'install', { icon: 'download', disabled: true })] },
    g: {
      meta: 'Version 2.1.0 · 5.2 MB',
      chips: [chip('Version 1.0 installed', 'warn', 'upgrade')],
      buttons: [b('Update', 'install', { icon: 'upgrade', disabled: true }), b('Open', 'open', { cls: 'btn text small' })],
    },
    h: { meta: 'Version 2.1.0 · 5.2 MB', chips: [], buttons: [b('Install', 'install', { icon: 'download' })] },
    'lorvex-desktop': {
      meta: 'Version 1.0.0 · 8.7 MB',
      chips: [chip('This app', '', 'star'), chip('Up to date', 'good', 'check_circle')],
      buttons: [],
    },
  };
  for (const [id, want] of Object.entries(expected)) {
    const got = await readCard(id);
    assert.equal(got.meta, want.meta, id);
    assert.deepEqual(got.chips, want.chips, id);
    assert.deepEqual(got.buttons, want.buttons, id);
    assert.equal(got.changes, want.changes ?? null, id);
  }
  // Filled icons on the positive chips.
  assert.equal(await page.locator('[data-card="d"] .chip .ms.fill').count(), 1);
  // Remove names the app for its question; the own card sits apart under "Lorvex".
  assert.equal(await page.locator('[data-card="d"] [data-act="remove"]').getAttribute('data-name'), 'Docs');
  assert.equal(await page.locator('[data-card="d"] [data-act="remove"]').getAttribute('data-id'), 'd');
  const order = await page.evaluate(() => [...document.querySelectorAll('#main .stack')].map((s) =>
    [...s.querySelectorAll('[data-card]')].map((c) => c.dataset.card).join('')));
  assert.deepEqual(order, ['abcdefgh', 'lorvex-desktop']);
  assert.equal(await page.locator('#main h2.section').textContent(), 'Lorvex');
});

test('own card: update offered, then restart once the new version is ready', async () => {
  await openStore(state({ desktop: [card(), ownCard({ status: 'self-update', version: '1.1.0', installed: '1.0.0' })] }));
  let own = await readCard('lorvex-desktop');
  assert.equal(own.meta, 'Version 1.0.0 · 8.7 MB', 'the own card shows the version in use');
  assert.deepEqual(own.chips.map((c) => c.text), ['This app']);
  assert.deepEqual(own.buttons.map((x) => [x.label, x.act, x.icon]), [['Update', 'install', 'download']]);
  assert.equal(await page.locator('.banner').count(), 0, 'the own update is not counted in the banner');

  srv.push(state({ selfReady: '1.1.0', desktop: [card(), ownCard({ status: 'self', version: '1.1.0', installed: '1.1.0' })] }));
  await page.locator('.banner').waitFor();
  own = await readCard('lorvex-desktop');
  assert.deepEqual(own.buttons.map((x) => [x.label, x.act, x.icon]), [['Restart', 'restart', 'restart_alt']]);
  assert.equal(await page.locator('.banner .grow').textContent(),
    'A new version of Lorvex is ready. It starts the next time you open Lorvex.');
  assert.equal(await page.locator('.banner b').textContent(), 'A new version of Lorvex is ready.');
  assert.equal(await page.locator('.banner .ms').textContent(), 'new_releases');
  assert.equal(await page.locator('.banner button').textContent(), 'Restart now');
});

test('progress texts and bars', async () => {
  const mb = 1024 * 1024;
  const cases = [
    { job: job('download', { done: 0, total: 2 * mb }), text: 'Starting download…', value: '0' },
    { job: job('download', { done: 0, total: 0 }), text: 'Starting download…', value: null },
    { job: job('download', { done: 512 * 1024, total: 2 * mb }), text: 'Downloading… 512 KB of 2.0 MB', value: '0.25' },
    { job: job('download', { done: 3 * mb, total: -1 }), text: 'Downloading… 3.0 MB', value: null },
    { job: job('download', { done: 3 * mb, total: 0 }), text: 'Downloading… 3.0 MB', value: null },
    { job: job('verify', { done: 2 * mb, total: 2 * mb }), text: 'Checking the download…', value: null },
    { job: job('install', { done: 2 * mb, total: 2 * mb }), text: 'Installing Notes <3…', value: null },
    { job: job('error', { error: "The download didn't match. Try again." }), error: "The download didn't match. Try again." },
    { job: job('reconnect', { done: mb, total: 2 * mb }), text: 'Reconnecting…', value: null },
    { job: job('done'), none: true },
    { job: null, none: true },
  ];
  await openStore(state({
    desktop: cases.map((c, i) => card({ id: 'app' + i, name: 'Notes <3', status: c.job && c.job.phase === 'done' ? 'open' : 'install', job: c.job })),
  }));
  for (const [i, c] of cases.entries()) {
    const got = await readCard('app' + i);
    if (c.none) {
      assert.deepEqual([got.progress, got.bar, got.error], [null, null, null], 'case ' + i);
    } else if (c.error) {
      assert.deepEqual([got.progress, got.bar, got.error], [null, null, c.error], 'case ' + i);
    } else {
      assert.equal(got.progress, c.text, 'case ' + i);
      assert.equal(got.bar.value, c.value, 'case ' + i);
      assert.equal(got.bar.now, c.value === null ? null : String(Math.round(100 * Number(c.value))), 'case ' + i);
    }
  }
  assert.equal(await page.locator('[data-card="app7"] .joberr').getAttribute('role'), 'alert');
});

test('download progress moves the bar in place; other changes redraw and keep the scroll', async () => {
  const many = (downloading) => state({
    desktop: [
      card({ id: 'notes', job: downloading }),
      ...['b', 'c', 'd', 'e', 'f', 'g'].map((id) => card({ id, name: 'App ' + id })),
      ownCard(),
    ],
  });
  await openStore(many(job('download', { done: 0, total: 4096 })), { viewport: { width: 1060, height: 500 } });
  await page.evaluate(() => {
    document.querySelector('[data-card="notes"] wavy-progress').mark = 'kept';
    document.querySelector('#main').scrollTo({ top: 120, behavior: 'instant' });
  });

  srv.push(many(job('download', { done: 1024, total: 4096 })));
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] .ptext').textContent === 'Downloading… 1.0 KB of 4.0 KB');
  let seen = await page.evaluate(() => {
    const bar = document.querySelector('[data-card="notes"] wavy-progress');
    return { mark: bar.mark, value: bar.getAttribute('value'), now: bar.getAttribute('aria-valuenow') };
  });
  assert.deepEqual(seen, { mark: 'kept', value: '0.25', now: '25' });

  srv.push(many(job('download', { done: 2048, total: 4096 })));
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] wavy-progress').getAttribute('value') === '0.5');
  assert.equal(await page.evaluate(() => document.querySelector('[data-card="notes"] wavy-progress').mark), 'kept');

  srv.push(many(job('verify', { done: 4096, total: 4096 })));
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] .ptext').textContent === 'Checking the download…');
  seen = await page.evaluate(() => ({
    mark: document.querySelector('[data-card="notes"] wavy-progress').mark,
    top: document.querySelector('#main').scrollTop,
  }));
  assert.deepEqual(seen, { mark: undefined, top: 120 });
});

test('a new state redraws only the cards whose data changed, whatever the field', async () => {
  const cards = (notes = {}, b = {}, top = {}) => state({
    desktop: [
      card({ job: job('download', { done: 100, total: 1000 }), ...notes }),
      card({ id: 'b', name: 'Brush', ...b }),
      card({ id: 'c', name: 'Chess' }),
    ],
    ...top,
  });
  await openStore(cards());
  const mark = () => page.evaluate(() => {
    for (const el of document.querySelectorAll('[data-card]')) el.mark = 'old';
    document.querySelector('[data-card="notes"] wavy-progress').mark = 'old';
  });
  const kept = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('[data-card]')]
    .map((el) => [el.dataset.card, el.mark === 'old'])));

  // Progress, the banners' flags and a field that the card does not show leave every card in place.
  await mark();
  srv.push(cards({ job: job('download', { done: 200, total: 1000 }) }, { extra: 'not shown' }, { online: false }));
  await page.locator('.banner.warn').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] wavy-progress').getAttribute('value') === '0.2');
  assert.deepEqual(await kept(), { notes: true, b: true, c: true });
  assert.equal(await page.evaluate(() => document.querySelector('[data-card="notes"] wavy-progress').mark), 'old');

  // Any field that a card shows redraws that card alone, also during a download.
  const changes = [
    ['description', { description: 'Now with folders.' }, {}],
    ['size', { size: 1024 }, {}],
    ['icon', { iconUrl: iconUrl('notes') }, {}],
    ['name', { name: 'Notes 2' }, {}],
    ['status', { status: 'update', installed: '1.0', changes: 'Faster.' }, {}],
    ['another card', {}, { description: 'Changed.' }],
  ];
  for (const [what, notes, b] of changes) {
    await mark();
    srv.push(cards({ job: job('download', { done: 300, total: 1000 }), ...notes }, b, { online: false }));
    await page.waitForFunction(() => [...document.querySelectorAll('[data-card]')].some((el) => el.mark !== 'old'));
    const expected = what === 'another card' ? { notes: true, b: false, c: true } : { notes: false, b: true, c: true };
    assert.deepEqual(await kept(), expected, what);
    assert.equal(await page.locator('[data-card="notes"] .ptext').textContent(), 'Downloading… 300 bytes of 1000 bytes', what);
    srv.push(cards({}, {}, { online: false }));
    await page.waitForFunction(() => document.querySelector('[data-card="notes"] wavy-progress')?.getAttribute('value') === '0.1');
  }
});

test('a long list draws only the cards near the window, and the others as one scrolls or tabs to them', async () => {
  const many = Array.from({ length: 2000 }, (_, i) => card({ id: 'app' + i, name: 'App ' + i }));
  await openStore(state({ desktop: [...many, ownCard()] }));
  const drawn = () => page.evaluate(() => [...document.querySelectorAll('[data-part="list"] [data-card]')].map((el) => el.dataset.card));
  assert.ok((await drawn()).length < 40, 'a few screens of cards: ' + (await drawn()).length);
  assert.deepEqual((await drawn()).slice(0, 3), ['app0', 'app1', 'app2']);
  assert.ok(await page.evaluate(() => document.querySelector('[data-part="list"]').offsetHeight > 2000 * 100), 'the list is as tall as all of it');

  // To the end: the last card, told as the last of 2000, then the program's own card.
  await page.evaluate(() => document.getElementById('main').scrollTo({ top: 1e9, behavior: 'instant' }));
  await page.locator('[data-card="app1999"]').waitFor();
  assert.ok((await drawn()).length < 40);
  const last = page.locator('[data-card="app1999"]');
  assert.deepEqual([await last.getAttribute('aria-posinset'), await last.getAttribute('aria-setsize')], ['2000', '2000']);
  assert.equal(await page.locator('[data-part="list"]').getAttribute('role'), 'list');
  const [lastBox, ownBox] = [await last.boundingBox(), await page.locator('[data-card="lorvex-desktop"]').boundingBox()];
  assert.ok(lastBox.y + lastBox.height < ownBox.y, 'the cards do not overlap what follows');

  // Back to the top by keyboard: each Tab reaches the next card's button, drawn in time.
  await page.evaluate(() => document.getElementById('main').scrollTo({ top: 0, behavior: 'instant' }));
  await page.locator('[data-card="app0"] [data-act="install"]').focus();
  for (let i = 0; i < 30; i++) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-card]')?.dataset.card), 'app30');
  // In view once the smooth scroll has come to rest.
  await page.waitForFunction(() => {
    const r = document.activeElement.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= innerHeight;
  });

  // A change of one card far down the list draws nothing that is not in view.
  srv.push(state({ desktop: [...many.slice(0, 1500), card({ id: 'app1500', name: 'App 1500', description: 'New.' }), ...many.slice(1501), ownCard()] }));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.locator('[data-card="app1500"]').count(), 0);
  await page.getByRole('searchbox', { name: 'Search apps' }).fill('app 1500');
  await page.waitForFunction(() => document.querySelector('[data-card="app1500"] .desc')?.textContent === 'New.');
  assert.deepEqual(await drawn(), ['app1500']);
});

test('the first state is asked for once, early, and read a few cards at a time to the last', async () => {
  const many = Array.from({ length: 3000 }, (_, i) => card({ id: 'app' + i, name: 'App ' + i, status: i % 2 ? 'update' : 'install' }));
  await openStore(state({ desktop: [...many, ownCard()] }));
  // The whole list: the last card is found, the update banner counts every card.
  await page.getByRole('searchbox', { name: 'Search apps' }).fill('app 2999');
  await page.locator('[data-card="app2999"]').waitFor();
  assert.equal(await page.locator('[data-card="app2999"]').getAttribute('aria-setsize'), '1');
  assert.match(await page.locator('.banner').first().textContent(), /1500 updates/);
  assert.equal(srv.calls('/api/state').length, 1, 'the early request was the one the page took');
  // Asked again, the route is asked anew.
  await page.evaluate(() => M3.first('state'));
  assert.equal(srv.calls('/api/state').length, 2);
  assert.deepEqual(page.errors, []);
});

test('a card event at a job\'s end redraws that card alone; one that does not fit asks for the state', async () => {
  await openStore(state({ desktop: [card({ job: job('install') }), card({ id: 'b', name: 'Brush' }), ownCard()] }));
  await page.evaluate(() => { for (const el of document.querySelectorAll('[data-card]')) el.mark = 'old'; });
  const marked = () => page.evaluate(() => [...document.querySelectorAll('[data-card]')]
    .filter((el) => el.mark === 'old').map((el) => el.dataset.card));

  srv.broadcast('card', { id: 'notes', desktop: [card({ status: 'open', installed: '2.1.0', job: job('done') })] });
  await waitSnack('Notes is installed');
  assert.deepEqual((await readCard('notes')).chips.map((c) => c.text), ['Installed · ready']);
  assert.deepEqual(await marked(), ['b', 'lorvex-desktop']);

  const asked = srv.calls('/api/state').length;
  srv.broadcast('card', { id: 'b', desktop: [card({ id: 'b' }), card({ id: 'b' })] });
  await until(() => srv.calls('/api/state').length === asked + 1);
  assert.deepEqual(page.errors, []);
});

test('a job event changes its one card; its phases and "Waiting…" redraw only that card', async () => {
  await openStore(state({ desktop: [card(), card({ id: 'b', name: 'Brush' }), ownCard({ status: 'self' })] }));
  const marked = () => page.evaluate(() => [...document.querySelectorAll('[data-card]')]
    .filter((el) => el.mark === 'old').map((el) => el.dataset.card));
  await page.evaluate(() => { for (const el of document.querySelectorAll('[data-card]')) el.mark = 'old'; });

  srv.broadcast('job', { id: 'notes', job: job('waiting', { total: 4096 }) });
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] .ptext')?.textContent === 'Waiting…');
  let notes = await readCard('notes');
  assert.deepEqual([notes.bar, notes.buttons[0].disabled], [null, true]);
  assert.deepEqual(await marked(), ['b', 'lorvex-desktop']);

  srv.broadcast('job', { id: 'notes', job: job('download', { done: 0, total: 4096 }) });
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] .ptext')?.textContent === 'Starting download…');
  await page.evaluate(() => { document.querySelector('[data-card="notes"]').mark = 'old'; });
  srv.broadcast('job', { id: 'notes', job: job('download', { done: 1024, total: 4096 }) });
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] wavy-progress').getAttribute('value') === '0.25');
  assert.deepEqual(await marked(), ['notes', 'b', 'lorvex-desktop'], 'progress moved the bar in place');
  srv.broadcast('job', { id: 'unknown', job: job('download', { id: 'unknown', done: 5, total: 10 }) });
  srv.broadcast('job', { id: 'notes', job: job('install', { done: 4096, total: 4096 }) });
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] .ptext')?.textContent === 'Installing Notes…');
  assert.deepEqual(await marked(), ['b', 'lorvex-desktop']);

  // A job that the store dropped (its app's removal, while it waited).
  srv.broadcast('job', { id: 'notes', job: null });
  await page.waitForFunction(() => !document.querySelector('[data-card="notes"] .progress'));
  notes = await readCard('notes');
  assert.deepEqual(notes.buttons.map((x) => [x.label, x.disabled]), [['Install', false]]);
  assert.deepEqual(page.errors, []);
});

test('the restart waits for waiting jobs too, and says how many', async () => {
  const ready = (jobs) => state({
    selfReady: '1.1.0',
    desktop: [card({ job: jobs[0] }), card({ id: 'b', name: 'Brush', job: jobs[1] }), ownCard({ installed: '1.1.0' })],
  });
  await openStore(ready([job('download', { done: 1, total: 2 }), job('waiting', { id: 'b' })]));
  assert.equal(await page.locator('.banner.primary .grow').textContent(), 'A new version of Lorvex is ready. Waiting for 2 installs…');
  assert.equal(await page.getByRole('button', { name: 'Restart now' }).isDisabled(), true);
  srv.broadcast('job', { id: 'b', job: null });
  await page.waitForFunction(() => document.querySelector('.banner.primary .grow').textContent.endsWith('Waiting for 1 install…'));
  srv.push(ready([job('done'), null]));
  await page.waitForFunction(() => !document.querySelector('.banner.primary button').disabled);
  assert.equal(await page.locator('.banner.primary .grow').textContent(),
    'A new version of Lorvex is ready. It starts the next time you open Lorvex.');
});

test('a job reaching "done" shows one snack', async () => {
  const st = (j, fields = {}) => state({ desktop: [card({ status: 'install', job: j, ...fields }), ownCard()] });
  await openStore(st(job('install')));
  srv.push(st(job('done'), { status: 'open', installed: '2.1.0' }));
  await waitSnack('Notes is installed');
  assert.deepEqual((await readCard('notes')).chips.map((c) => c.text), ['Installed · ready']);

  await page.evaluate(() => document.querySelector('.snack').remove());
  srv.push(st(job('done'), { status: 'open', installed: '2.1.0', description: 'Changed, so the page redraws.' }));
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] .desc').textContent.startsWith('Changed'));
  assert.equal(await snackText(), null, 'a job already done in both states shows nothing');

  const own = (j, top = {}) => state({ desktop: [card(), ownCard({ job: j, status: 'self-update', version: '1.1.0' })], ...top });
  srv.push(own(job('verify', { id: 'lorvex-desktop' })));
  await page.waitForFunction(() => document.querySelector('[data-card="lorvex-desktop"] .ptext'));
  srv.push(own(job('done', { id: 'lorvex-desktop' }), { selfReady: '1.1.0' }));
  await waitSnack('Lorvex is updated');
});

test('banners: offline on both pages, update count', async () => {
  const upd = (id) => card({ id, name: id, status: 'update', installed: '1.0' });
  await openStore(state({ online: false, desktop: [upd('a'), card({ id: 'b' }), ownCard({ status: 'self-update' })], phone: [phone()] }));
  const banners = () => page.locator('#main .banner').evaluateAll((els) => els.map((e) => ({
    cls: e.className,
    icon: e.querySelector('.ms').textContent,
    text: e.querySelector('.grow').textContent,
    bold: e.querySelector('b').textContent,
    button: [e.querySelector('button').textContent, e.querySelector('button').dataset.act],
  })));
  assert.deepEqual(await banners(), [
    { cls: 'card warn banner', icon: 'wifi_off', text: 'Offline · showing the last list', bold: 'Offline', button: ['Try again', 'refresh'] },
    { cls: 'card primary banner', icon: 'upgrade', text: '1 update ready', bold: '1 update', button: ['Update all', 'all'] },
  ]);
  assert.equal(await page.locator('.nav[data-page="apps"] .badge').textContent(), '1');

  srv.push(state({ desktop: [upd('a'), upd('c'), card({ id: 'b' })] }));
  await page.waitForFunction(() => document.querySelectorAll('#main .banner').length === 1);
  assert.equal(await page.locator('#main .banner .grow').textContent(), '2 updates ready');
  assert.equal(await page.locator('.nav[data-page="apps"] .badge').textContent(), '2');

  srv.push(state({ online: false, phone: [phone()] }));
  await page.getByRole('button', { name: 'Phone apps' }).click();
  await page.getByRole('heading', { name: 'Phone apps' }).waitFor();
  assert.equal(await page.locator('#main .banner .grow').textContent(), 'Offline · showing the last list');
});

test('an app list the store could not verify: its banner in place of the offline one, also with no list', async () => {
  const refused = 'The app list from the server could not be verified, so Lorvex keeps the last one it trusted.';
  await openStore(state({ online: false, warning: refused, desktop: [card()], phone: [phone()] }));
  const banners = () => page.locator('#main .banner').evaluateAll((els) => els.map((e) => ({
    cls: e.className,
    role: e.getAttribute('role'),
    icon: e.querySelector('.ms').textContent,
    text: e.querySelector('.grow').textContent,
    button: [e.querySelector('button').textContent, e.querySelector('button').dataset.act],
  })));
  const shown = { cls: 'card warn banner', role: 'status', icon: 'error', text: refused, button: ['Try again', 'refresh'] };
  assert.deepEqual(await banners(), [shown]);

  // The same cards without the warning: the page must still redraw its banner.
  srv.push(state({ online: false, desktop: [card()], phone: [phone()] }));
  await page.waitForFunction(() => document.querySelector('#main .banner .grow').textContent.startsWith('Offline'));
  srv.push(state({ online: false, warning: refused, desktop: [card()], phone: [phone()] }));
  await page.waitForFunction((t) => document.querySelector('#main .banner .grow').textContent === t, refused);
  await page.getByRole('button', { name: 'Phone apps' }).click();
  await page.getByRole('heading', { name: 'Phone apps' }).waitFor();
  assert.deepEqual(await banners(), [shown]);

  // Nothing trusted yet: the banner alone, not the offline screen.
  srv.push(state({ loaded: false, online: false, warning: refused }));
  await page.waitForFunction(() => !document.querySelector('[data-card]'));
  assert.deepEqual(await banners(), [shown]);
  assert.equal(await page.getByRole('heading', { name: "Can't reach the app server" }).count(), 0);
  srv.route('POST /api/refresh', () => ({ json: { ...state({ loaded: false, online: false, warning: refused }), error: refused } }));
  await page.getByRole('button', { name: 'Try again' }).click();
  await waitSnack(refused);
});

test('empty lists', async () => {
  await openStore(state({ os: 'windows' }));
  assert.equal(await page.locator('#main .card.empty h2').textContent(), 'No apps yet');
  assert.equal(await page.locator('#main .card.empty p').textContent(), 'When new apps for Windows are added, they show up here.');
  assert.equal(await page.locator('#main .card.empty .ms').textContent(), 'apps');
  srv.push(state({ os: 'linux', desktop: [ownCard()] }));
  await page.waitForFunction(() => document.querySelector('#main .card.empty p').textContent.includes('Linux'));
  assert.equal(await page.locator('#main .card.empty p').textContent(), 'When new apps for Linux are added, they show up here.');
  assert.equal(await page.locator('[data-card="lorvex-desktop"]').count(), 1);

  await page.getByRole('button', { name: 'Phone apps' }).click();
  await page.getByRole('heading', { name: 'No phone apps yet' }).waitFor();
  assert.equal(await page.locator('#main .card.empty .ms').textContent(), 'smartphone');
});

test('phone page and its start from the stored rail page', async () => {
  await openStore(state({
    phone: [
      phone({ iconUrl: iconUrl('walk') }),
      phone({ id: 'bare', name: 'Bare', versionName: '0.9', size: 0, updated: '', url: 'https://files.example/bare.apk' }),
      phone({ id: 'bad', name: 'Odd', url: 'javascript:alert(1)' }),
    ],
  }));
  await page.getByRole('button', { name: 'Phone apps' }).click();
  await page.getByRole('heading', { name: 'Phone apps' }).waitFor();
  assert.equal(await page.locator('#main .sub').textContent(),
    'These apps are for Android phones. On the phone, the Lorvex app installs and updates them. Here you can download the files.');
  const cards = await page.locator('#main .phone').evaluateAll((els) => els.map((e) => {
    const a = e.querySelector('a');
    return {
      name: e.querySelector('h3').textContent,
      meta: e.querySelector('.meta').textContent,
      link: a && [a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel'), a.hasAttribute('download'), a.textContent],
      img: e.querySelector('.appicon img') ? e.querySelector('.appicon img').getAttribute('alt') : null,
    };
  }));
  assert.deepEqual(cards, [
    { name: 'Walk', meta: 'Version 3.2 · 12 MB · updated 2026-11-30',
      link: ['http://127.0.0.1/files/walk.apk', '_blank', 'noopener noreferrer', true, 'downloadDownload APK'], img: '' },
    { name: 'Bare', meta: 'Version 0.9',
      link: ['https://files.example/bare.apk', '_blank', 'noopener noreferrer', true, 'downloadDownload APK'], img: null },
    { name: 'Odd', meta: 'Version 3.2 · 12 MB · updated 2026-11-30', link: null, img: null },
  ]);
  assert.equal(await page.evaluate(() => localStorage.getItem('page')), 'phone');

  await page.reload();
  await page.getByRole('heading', { name: 'Phone apps' }).waitFor();
  assert.equal(await page.locator('.nav.on').getAttribute('data-page'), 'phone');
});

test('state texts are escaped and broken icons leave an empty block', async () => {
  await openStore(state({
    desktop: [
      card({ id: 'x"><b>', name: '<img src=x onerror="window.pwned=1">', description: '<script>window.pwned=2</script>',
        iconUrl: iconUrl('missing') }),
      card({ id: 'y', name: 'ünicode', iconUrl: '' }),
      card({ id: 'z', name: '', iconUrl: '' }),
      card({ id: 'w', name: 'Paint', iconUrl: iconUrl('paint') }),
    ],
  }));
  const evil = page.locator('#main article').first();
  assert.equal(await evil.getAttribute('data-card'), 'x"><b>');
  assert.equal(await evil.locator('h3').textContent(), '<img src=x onerror="window.pwned=1">');
  assert.equal(await evil.locator('.desc').textContent(), '<script>window.pwned=2</script>');
  await page.waitForFunction(() => document.querySelector('#main article .appicon').childElementCount === 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator('[data-card="y"] .appicon').textContent(), 'Ü');
  assert.equal(await page.locator('[data-card="z"] .appicon').textContent(), '?');
  assert.equal(await page.locator('[data-card="z"] .appicon span').getAttribute('aria-hidden'), 'true');
  await page.waitForFunction(() => document.querySelector('[data-card="w"] .appicon img').complete);
  assert.equal(await page.locator('[data-card="w"] .appicon img').getAttribute('alt'), '');
  assert.deepEqual(page.errors, []);
});

test('install: the reply is drawn at once; a refusal shows its message', async () => {
  await openStore(state({ desktop: [card(), card({ id: 'gone', name: 'Gone' })] }));
  srv.route('POST /api/install', (r) => (r.body.id === 'gone'
    ? { status: 400, json: { error: 'that app is no longer on the list' } }
    : { json: state({ desktop: [card({ job: job('download') }), card({ id: 'gone', name: 'Gone' })] }) }));
  await page.locator('[data-card="notes"] [data-act="install"]').click();
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] .ptext')?.textContent === 'Starting download…');
  assert.equal(await page.locator('[data-card="notes"] [data-act="install"]').isDisabled(), true);

  await page.locator('[data-card="gone"] [data-act="install"]').click();
  await waitSnack('that app is no longer on the list');
  assert.equal(await page.locator('[data-card="gone"] [data-act="install"]').isDisabled(), false);
  assert.deepEqual(srv.calls('/api/install').map((c) => c.body), [{ id: 'notes' }, { id: 'gone' }]);
});

test('an install reply that a pushed state overtook is dropped; one that job events overtook keeps their jobs', async () => {
  const notes = (fields, more = []) => state({ desktop: [card({ status: 'update', installed: '1.0', ...fields }), ...more] });
  await openStore(notes());
  let release = null;
  srv.route('POST /api/install', async () => {
    await new Promise((resolve) => { release = resolve; });
    // Built as the job started: the job ran to its end before this reached the page.
    return { json: notes({ job: job('download', { total: 4096 }) }) };
  });
  await page.getByRole('button', { name: 'Update all' }).click();
  await until(() => release !== null);
  srv.broadcast('job', { id: 'notes', job: job('install', { done: 4096, total: 4096 }) });
  srv.push(notes({ status: 'open', installed: '2.1.0', job: job('done') }));
  await waitSnack('Notes is installed');
  release();
  await page.waitForFunction(() => !document.querySelector('.banner [data-act="all"]'));
  await new Promise((r) => setTimeout(r, 200));
  let shown = await readCard('notes');
  assert.deepEqual([shown.chips.map((c) => c.text), shown.progress], [['Installed · ready'], null]);

  // Only job events came meanwhile: the reply is taken, but the newer job stays.
  release = null;
  srv.route('POST /api/install', async (r) => {
    await new Promise((resolve) => { release = resolve; });
    return { json: notes({ status: 'open', installed: '2.1.0', job: job('done') },
      [card({ id: r.body.id, name: 'Brush', description: 'From the reply.', job: job('download', { id: r.body.id, total: 10 }) })]) };
  });
  srv.push(notes({ status: 'open', installed: '2.1.0', job: job('done') }, [card({ id: 'b', name: 'Brush' })]));
  await page.locator('[data-card="b"] [data-act="install"]').click();
  await until(() => release !== null);
  srv.broadcast('job', { id: 'b', job: job('verify', { id: 'b', done: 10, total: 10 }) });
  await page.waitForFunction(() => document.querySelector('[data-card="b"] .ptext')?.textContent === 'Checking the download…');
  release();
  await page.waitForFunction(() => document.querySelector('[data-card="b"] .desc').textContent === 'From the reply.');
  shown = await readCard('b');
  assert.equal(shown.progress, 'Checking the download…');
});

test('a refresh reply that a pushed state overtook gives way to a fresh state', async () => {
  const own = (fields, top = {}) => state({ desktop: [ownCard({ status: 'self-update', version: '1.1.0', ...fields })], ...top });
  await openStore(own({ status: 'self', version: '1.0.0' }));
  let release = null;
  srv.route('POST /api/refresh', async () => {
    await new Promise((resolve) => { release = resolve; });
    // Built as the refresh started the program's own update, which failed before this arrived.
    return { json: own({ job: job('download', { id: 'lorvex-desktop' }) }) };
  });
  await page.getByRole('button', { name: 'Refresh' }).click();
  await until(() => release !== null);
  const failed = job('error', { id: 'lorvex-desktop', error: "Couldn't download Lorvex (server said 404 Not Found)" });
  srv.push(own({ job: failed }));
  await page.locator('[data-card="lorvex-desktop"] .joberr').waitFor();
  srv.state = own({ job: failed, description: 'Fresh.' });
  release();
  await waitSnack('The list is up to date');
  const shown = await readCard('lorvex-desktop');
  assert.deepEqual([shown.error, shown.progress], [failed.error, null]);
  assert.equal(await page.locator('[data-card="lorvex-desktop"] .desc').textContent(), 'Fresh.');
  assert.deepEqual(srv.requests.slice(-2).map((r) => r.method + ' ' + r.path), ['POST /api/refresh', 'GET /api/state']);
});

test('"Update all" asks once for every card with an update in the whole list, never the own card', async () => {
  const upd = (id, j = null) => card({ id, name: id === 'c' ? 'Chess' : id, status: 'update', installed: '1.0', job: j });
  const all = (jobs = {}) => state({
    desktop: [upd('a', jobs.a), card({ id: 'b' }), upd('c', jobs.c), ownCard({ status: 'self-update', version: '2.0' })],
  });
  await openStore(all());
  // A search that hides one of them changes nothing.
  await page.getByRole('searchbox', { name: 'Search apps' }).fill('chess');
  await page.waitForFunction(() => !document.querySelector('[data-card="a"]'));
  assert.equal(await page.locator('.banner.primary .grow').textContent(), '2 updates ready');

  let release = null;
  srv.route('POST /api/install', async () => {
    await new Promise((resolve) => { release = resolve; });
    return { json: all({ a: job('download', { id: 'a' }), c: job('waiting', { id: 'c' }) }) };
  });
  await page.getByRole('button', { name: 'Update all' }).click();
  await until(() => release !== null);
  // The banner's button while the request is out starts no second round.
  await page.getByRole('button', { name: 'Update all' }).click({ force: true });
  release();
  await page.waitForFunction(() => document.querySelector('[data-card="c"] .ptext')?.textContent === 'Waiting…');
  assert.deepEqual(srv.calls('/api/install').map((c) => c.body), [{ ids: ['a', 'c'] }]);
  assert.equal((await readCard('c')).buttons[0].disabled, true);

  srv.push(all());
  await page.waitForFunction(() => !document.querySelector('[data-card="c"] .progress'));
  srv.route('POST /api/install', () => ({ status: 400, json: { error: 'a isn\'t available for this computer' } }));
  await page.getByRole('button', { name: 'Update all' }).click();
  await waitSnack("a isn't available for this computer");
  assert.equal(await page.getByRole('button', { name: 'Update all' }).isDisabled(), false);
});

test('keyboard focus stays on the same action across a redraw', async () => {
  await openStore(state({ desktop: [card(), card({ id: 'b', name: 'B' })] }));
  await page.locator('[data-card="b"] [data-act="install"]').focus();
  srv.push(state({ desktop: [card({ description: 'New text.' }), card({ id: 'b', name: 'B' })] }));
  await page.waitForFunction(() => document.querySelector('[data-card="notes"] .desc').textContent === 'New text.');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-card]')?.dataset.card), 'b');
});

test('open and refresh answer with snacks', async () => {
  await openStore(state({ desktop: [card({ status: 'open', installed: '2.1.0' })] }));
  await page.getByRole('button', { name: 'Open' }).click();
  await waitSnack('Opening…');
  assert.deepEqual(srv.calls('/api/open').map((c) => c.raw), ['{"id":"notes"}']);

  srv.route('POST /api/open', () => ({ status: 400, json: { error: "This app isn't installed" } }));
  await page.getByRole('button', { name: 'Open' }).click();
  await waitSnack("This app isn't installed");

  let release;
  srv.route('POST /api/refresh', () => new Promise((resolve) => { release = resolve; }));
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.waitForFunction(() => document.querySelector('[data-act="refresh"]').disabled);
  release({ json: { ...state({ online: false, desktop: [card({ status: 'open', installed: '2.1.0' })] }),
    error: "Can't reach the app server. Check the internet connection, then try again." } });
  await waitSnack("Can't reach the app server. Check the internet connection, then try again.");
  await page.locator('.banner.warn').waitFor();

  srv.route('POST /api/refresh', () => ({ json: state({ desktop: [card({ status: 'open', installed: '2.1.0' })] }) }));
  await page.getByRole('button', { name: 'Refresh' }).click();
  await waitSnack('The list is up to date');
  assert.equal(await page.getByRole('button', { name: 'Refresh' }).isDisabled(), false);
});

test('refresh that changes nothing leaves its control usable', async () => {
  const downloading = state({ desktop: [card({ job: job('download', { done: 10, total: 100 }) })] });
  await openStore(downloading);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await waitSnack('The list is up to date');
  assert.equal(await page.getByRole('button', { name: 'Refresh' }).isDisabled(), false);
});

test('remove asks first', async () => {
  const installed = state({ desktop: [card({ name: 'Notes & Co', status: 'open', installed: '2.1.0' })] });
  await openStore(installed);
  srv.route('POST /api/remove', () => ({ json: state({ desktop: [card({ name: 'Notes & Co' })] }) }));

  await page.getByRole('button', { name: 'Remove' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').textContent(), 'Remove Notes & Co?');
  assert.equal(await dialog.locator('p').textContent(), 'The app is taken off this computer. You can install it again any time.');
  assert.equal(await dialog.locator('.top').textContent(), 'delete');
  assert.deepEqual(await dialog.locator('button').evaluateAll((bs) => bs.map((b) => [b.textContent, b.className])),
    [['Cancel', 'btn text'], ['Remove', 'btn danger']]);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(srv.calls('/api/remove').length, 0);

  await page.locator('[data-act="remove"]').click();
  await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
  await waitSnack('Notes & Co is removed');
  assert.deepEqual(srv.calls('/api/remove').map((c) => c.body), [{ id: 'notes' }]);
  assert.deepEqual((await readCard('notes')).buttons.map((b) => b.label), ['Install']);
});

test('remove refused: message shown, button usable again', async () => {
  await openStore(state({ desktop: [card({ status: 'open', installed: '2.1.0' })] }));
  srv.route('POST /api/remove', () => ({ status: 400, json: { error: 'Notes is open right now. Close it, then try again.' } }));
  await page.locator('[data-act="remove"]').click();
  await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
  await waitSnack('Notes is open right now. Close it, then try again.');
  assert.equal(await page.locator('[data-act="remove"]').isDisabled(), false);
});

test('restart: waiting screen, then the window closes after 2500 ms', async () => {
  await openStore(state({ selfReady: '1.1.0', desktop: [card(), ownCard({ installed: '1.1.0', version: '1.1.0' })] }), { clock: true });
  await page.evaluate(() => { window.closeCalls = 0; window.close = () => { window.closeCalls++; }; });
  await page.clock.pauseAt(new Date('2026-12-16T10:00:00Z'));
  await page.getByRole('button', { name: 'Restart now' }).click();
  await page.getByRole('heading', { name: 'Restarting Lorvex…' }).waitFor();
  assert.equal(await page.locator('#main p').textContent(), 'A new window opens in a moment. You can close this one.');
  assert.deepEqual(srv.calls('/api/restart').map((c) => c.raw), ['{}']);

  srv.push(state({ desktop: [card()] }));
  await page.clock.runFor(2400);
  assert.equal(await page.evaluate(() => window.closeCalls), 0);
  assert.equal(await heading(), 'Restarting Lorvex…', 'later states do not draw over the waiting screen');
  await page.clock.runFor(200);
  assert.equal(await page.evaluate(() => window.closeCalls), 1);
});

test('restart refused keeps the page', async () => {
  await openStore(state({ selfReady: '1.1.0', desktop: [ownCard()] }));
  srv.route('POST /api/restart', () => ({ status: 500, json: { error: 'cannot find the program file' } }));
  await page.getByRole('button', { name: 'Restart now' }).click();
  await waitSnack('cannot find the program file');
  assert.equal(await heading(), 'Apps for this computer');
  assert.equal(await page.getByRole('button', { name: 'Restart now' }).isDisabled(), false);
});

test('rail chrome: label, brand, pages', async () => {
  await openStore(state({ desktop: [card()] }));
  assert.equal(await page.locator('nav.rail').getAttribute('aria-label'), 'Sections');
  assert.deepEqual(await page.locator('.nav').evaluateAll((bs) => bs.map((b) => [b.dataset.page, b.querySelector('.ms').textContent, b.textContent.replace(/^\w+?(?=[A-Z])/, '')])),
    [['apps', 'computer', 'This PC'], ['phone', 'smartphone', 'Phone apps']]);
  assert.equal(await page.locator('.head [data-act="refresh"]').getAttribute('title'), 'Refresh');
  assert.equal(await page.locator('#main .sub').textContent(), 'Install an app with one click. Updates come here too.');
  assert.equal(await page.title(), 'Lorvex');
});

test('the page needs nothing past 127.0.0.1, and every icon it shows is drawn as a glyph', async () => {
  // A glyph is 1em wide; a name that the font lacks would be spelled out, wider.
  const widths = new Map();
  const look = async () => {
    const shown = await page.evaluate(() => [...document.querySelectorAll('.ms')]
      .filter((e) => e.getClientRects().length > 0)
      .map((e) => [e.textContent, e.scrollWidth / parseFloat(getComputedStyle(e).fontSize)]));
    for (const [name, width] of shown) widths.set(name, [...(widths.get(name) ?? []), width]);
  };

  await openStore(state({ loaded: false, online: false }));
  await page.getByRole('heading', { name: "Can't reach the app server" }).waitFor();
  await look();

  const desktop = [
    card({ id: 'a', status: 'install' }),
    card({ id: 'b', status: 'update', installed: '1.0' }),
    card({ id: 'c', status: 'open', installed: '2.1.0' }),
    card({ id: 'd', status: 'install', job: job('error', { id: 'd', error: 'The download failed.' }) }),
  ];
  srv.push(state({ online: false, desktop: [...desktop, ownCard()], phone: [phone()] }));
  await page.locator('#main .banner.warn').waitFor();
  await look();
  srv.push(state({ selfReady: '1.1.0', desktop: [...desktop, ownCard({ installed: '1.1.0' })] }));
  await page.locator('[data-card="lorvex-desktop"] [data-act="restart"]').waitFor();
  await look();
  await page.locator('[data-card="c"] [data-act="remove"]').click();
  await page.getByRole('dialog').waitFor();
  await look();
  await page.keyboard.press('Escape');

  await page.getByRole('button', { name: 'Phone apps' }).click();
  await page.getByRole('heading', { name: 'No phone apps yet' }).waitFor();
  await look();
  srv.push(state({ phone: [phone()] }));
  await page.locator('#main .phone').waitFor();
  await look();
  await page.getByRole('button', { name: 'This PC' }).click();
  await page.getByRole('heading', { name: 'No apps yet' }).waitFor();
  await look();

  assert.deepEqual([...widths.keys()].sort(), ['apps', 'check_circle', 'cloud_off', 'computer', 'delete', 'download',
    'error', 'new_releases', 'open_in_new', 'refresh', 'restart_alt', 'search', 'smartphone', 'star', 'upgrade', 'wifi_off']);
  for (const [name, seen] of widths) assert.ok(seen.every((w) => w === 1), name + ': ' + seen);
  const away = page.requests.filter((url) => new URL(url).origin !== srv.origin);
  assert.deepEqual(away, []);
  assert.ok(page.requests.includes(srv.origin + '/m3/material-symbols-rounded.woff2'));
});
