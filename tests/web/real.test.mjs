// The store page against the real program (the Linux build) and a real catalog on 127.0.0.1:
// install with live progress, update all, open, remove, offline, and the restart into a
// self-updated program. Needs build/linux; fails without it.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { launch, newPage, closePage, shot, ink, pixelsLike, assertColour } from './harness.mjs';
import {
  requireBuild, World, Catalog, entry, serveCatalog, slowCatalog, heldCatalog, startStore, stopAll, waitFor, sleep,
  demoCatalog, nextProgramFile, programAt,
} from './world.mjs';

let browser;
let world;
let pages;
let closers;

before(async () => {
  requireBuild();
  browser = await launch();
});
after(async () => { await browser?.close(); });
beforeEach(() => {
  world = new World();
  pages = [];
  closers = [];
});
afterEach(async () => {
  try {
    for (const page of pages.splice(0)) await closePage(page);
  } finally {
    for (const close of closers.splice(0)) await close();
    await stopAll();
    world?.remove();
  }
});

const OFFLINE = "Can't reach the app server. Check the internet connection, then try again.";

// A window on the program, which may also reach the catalog server (the app icons live there).
// `closable`: like the program's app-mode window, one whose script may close it; a tab that the
// test navigates has two history entries, and the browser refuses it window.close().
async function openWindow(store, catalogBase, options = {}) {
  let page = await newPage(browser, store, { ...options, origins: [new URL(catalogBase).origin] });
  pages.push(page);
  // Each window opens on an address of its own: its code is good for one page.
  const address = await store.windowAddress();
  if (options.closable) {
    [page] = await Promise.all([page.context().waitForEvent('page'),
      page.evaluate((url) => { window.open(url); }, address)]);
  } else {
    await page.goto(address);
  }
  page.setDefaultTimeout(90_000);
  if (options.loaded !== false) await page.locator('#main .head').waitFor();
  return page;
}

const inCard = (page, id, selector) => page.locator(`[data-card="${id}"] ${selector}`);
const snack = (page, text) => page.waitForFunction((t) => document.querySelector('.snack')?.textContent === t, text);
const dropSnack = (page) => page.evaluate(() => document.querySelector('.snack')?.remove());
const chips = (page, id) => inCard(page, id, '.chip > span:not(.ms)').allTextContents();
const buttons = (page, id) => inCard(page, id, '.side button > span:not(.ms)').allTextContents();

test('install: live progress of a held download, light and dark, then "Jotter is installed"', async () => {
  const mb = 1024 * 1024;
  const catalog = new Catalog(world.path('catalog'));
  // The demo Jotter with 3 MiB of data beside it, so that the sizes read like a real app's.
  const stage = world.path('stage');
  execFileSync('unzip', ['-q', path.join(demoCatalog, 'files', 'jotter-1.4.0.zip'), '-d', stage]);
  fs.writeFileSync(path.join(stage, 'notes.db'), crypto.randomBytes(3 * mb));
  const jotter = catalog.zip(stage, 'jotter-1.4.0.zip');
  catalog.publish([
    entry('jotter', 'Jotter', '1.4.0', jotter, {
      icon: 'icons/jotter.svg', description: 'A tiny notebook for quick thoughts, lists and reminders.',
    }),
    entry('sketchpad', 'Sketchpad', '2.1.0', catalog.demoFile('files/sketchpad-2.1.0.tar.gz', 'sketchpad.tar.gz'), {
      icon: 'icons/sketchpad.svg', description: 'Draw with the mouse or a pen, then save your drawing as a picture.',
    }),
    entry('egg-timer', 'Egg Timer', '1.2.0', catalog.demoFile('files/egg-timer-1.2.0.zip', 'egg-timer.zip'), {
      icon: 'icons/egg-timer.svg', description: 'Counts down and rings, for the kitchen or a short break.',
    }),
  ]);
  const server = await slowCatalog(catalog.folder, jotter);
  closers.push(server.close);
  const store = await startStore(world, server.base);
  const light = await openWindow(store, server.base);
  const dark = await openWindow(store, server.base, { colorScheme: 'dark' });
  await light.waitForFunction(() => [...document.images].every((i) => i.complete));
  await dark.waitForFunction(() => [...document.images].every((i) => i.complete));

  await inCard(light, 'jotter', '[data-act="install"]').click();
  await waitFor(() => server.requested, 'the download to begin');
  // Until the first bytes arrive nothing is pushed: this text is the install reply's, and from
  // here on every state comes in order on the event stream.
  await inCard(light, 'jotter', '.ptext').filter({ hasText: 'Starting download…' }).waitFor();
  await light.evaluate(() => { document.querySelector('[data-card="jotter"] wavy-progress').kept = true; });

  // 40 % through. The store spaces its pushes by 150 ms, so the push of the last bytes may not
  // come; one more byte at a time brings one once the spacing has passed.
  server.sendUpTo(Math.round(0.4 * server.size));
  const expected = 'Downloading… 1.2 MB of 3.0 MB';
  const showing = (page) => page.evaluate((text) => {
    const card = document.querySelector('[data-card="jotter"]');
    return card?.querySelector('.ptext')?.textContent === text
      && card.querySelector('wavy-progress').getAttribute('aria-valuenow') === '40';
  }, expected);
  await waitFor(async () => {
    if ((await showing(light)) && (await showing(dark))) return true;
    await sleep(200);
    server.sendUpTo(server.sent + 1);
    return false;
  }, 'both windows to show ' + expected);
  assert.equal(await light.evaluate(() => document.querySelector('[data-card="jotter"] wavy-progress').kept), true,
    'progress moved the bar in place, without a redraw');
  assert.deepEqual(await buttons(light, 'jotter'), ['Install']);
  assert.equal(await inCard(light, 'jotter', '[data-act="install"]').isDisabled(), true);

  const pictures = [
    [light, 'download-light', { card: '#F0F4F9', primary: '#0B57D0', track: '#C2E7FF' }],
    [dark, 'download-dark', { card: '#1E1F20', primary: '#A8C7FA', track: '#004A77' }],
  ];
  for (const [page, name, colours] of pictures) {
    await page.waitForFunction(() => Math.abs(document.querySelector('[data-card="jotter"] wavy-progress').shown - 0.4) < 0.002);
    const picture = await shot(page, name);
    const card = await inCard(page, 'jotter', '').boundingBox();
    assertColour(picture, card.x + 6, card.y + card.height / 2, colours.card, name + ': card');
    const bar = await inCard(page, 'jotter', 'wavy-progress').boundingBox();
    const part = (from, to) => ({ x: bar.x + from * bar.width, y: bar.y, width: (to - from) * bar.width, height: bar.height });
    // Wave in the primary colour up to 40 %, then the track; the end dot sits at the far right.
    assert.ok(pixelsLike(picture, part(0.01, 0.36), colours.primary) > bar.width * 0.5, name + ': the active wave');
    assert.equal(pixelsLike(picture, part(0.46, 0.98), colours.primary), 0, name + ': nothing active past 40 %');
    assert.ok(pixelsLike(picture, part(0.46, 0.98), colours.track) > bar.width, name + ': the track');
    const text = await inCard(page, 'jotter', '.ptext').boundingBox();
    assert.ok(ink(picture, text, colours.card) > 300, name + ': the progress text is drawn');
  }

  // The rest: each phase is pushed, the page shows each, and the end is a snack in both windows.
  await light.evaluate(() => {
    window.seen = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          const card = node.matches?.('[data-card="jotter"]') ? node : node.querySelector?.('[data-card="jotter"]');
          const line = card?.querySelector('.ptext');
          if (line) window.seen.push(line.textContent);
        }
      }
    }).observe(document.getElementById('main'), { childList: true, subtree: true });
  });
  server.finish();
  await snack(light, 'Jotter is installed');
  await snack(dark, 'Jotter is installed');
  assert.deepEqual((await light.evaluate(() => window.seen)).filter((t) => !t.startsWith('Downloading')),
    ['Checking the download…', 'Installing Jotter…']);
  for (const page of [light, dark]) {
    assert.deepEqual(await chips(page, 'jotter'), ['Installed · ready']);
    assert.deepEqual(await buttons(page, 'jotter'), ['Open', 'Remove']);
    assert.equal(await inCard(page, 'jotter', 'wavy-progress').count(), 0);
  }
  assert.equal(world.installed().jotter.version, '1.4.0');
  assert.ok(fs.existsSync(world.programs('Jotter', 'notes.db')));
  assert.deepEqual([...light.errors, ...dark.errors], []);
});

test('open and remove: "Opening…" runs the app; the dialog asks, then "Sketchpad is removed"', async () => {
  const server = await serveCatalog(demoCatalog);
  const store = await startStore(world, server.base);
  const page = await openWindow(store, server.base);
  await inCard(page, 'sketchpad', '[data-act="install"]').click();
  await snack(page, 'Sketchpad is installed');

  await inCard(page, 'sketchpad', '[data-act="open"]').click();
  await snack(page, 'Opening…');
  await waitFor(() => world.launched().includes('Sketchpad 2.1.0 started'), 'Sketchpad to run');

  // Cancel leaves the app; Remove takes it off.
  const removes = () => page.requests.filter((url) => url.endsWith('/api/remove')).length;
  await inCard(page, 'sketchpad', '[data-act="remove"]').click();
  const dialog = page.getByRole('dialog');
  assert.equal(await dialog.locator('h2').textContent(), 'Remove Sketchpad?');
  assert.equal(await dialog.locator('p').textContent(), 'The app is taken off this computer. You can install it again any time.');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(removes(), 0);
  assert.deepEqual(await buttons(page, 'sketchpad'), ['Open', 'Remove']);

  await inCard(page, 'sketchpad', '[data-act="remove"]').click();
  await dialog.getByRole('button', { name: 'Remove' }).click();
  await snack(page, 'Sketchpad is removed');
  assert.equal(removes(), 1);
  assert.deepEqual(await buttons(page, 'sketchpad'), ['Install']);
  assert.deepEqual(await chips(page, 'sketchpad'), []);
  assert.deepEqual(world.installed(), {});
  assert.equal(fs.existsSync(world.programs('Sketchpad')), false);
  assert.deepEqual(page.errors, []);
});

test('a window address opens one window: a reload keeps it, the same address again says to open Lorvex again', async () => {
  const server = await serveCatalog(demoCatalog);
  const store = await startStore(world, server.base);
  const address = await store.windowAddress();
  const window = async () => {
    const page = await newPage(browser, store, { origins: [new URL(server.base).origin] });
    pages.push(page);
    await page.goto(address);
    return page;
  };
  const first = await window();
  await first.locator('#main .head').waitFor();
  assert.equal(first.url(), store.origin + '/');
  await first.reload();
  await first.locator('#main .head').waitFor();

  const second = await window();
  const alert = second.getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.textContent(), 'This window has expired. Open Lorvex again.');
  await shot(second, 'window-expired');
  assert.deepEqual([...first.errors, ...second.errors], []);
});

test('update all: installs the cards with updates, never the program\'s own card', async () => {
  const catalog = new Catalog(world.path('catalog'));
  const jotter = catalog.demoFile('files/jotter-1.4.0.zip', 'jotter.zip');
  const sketchpad = catalog.demoFile('files/sketchpad-2.1.0.tar.gz', 'sketchpad.tar.gz');
  const timerOld = catalog.demoFile('old/egg-timer-1.1.0.zip', 'egg-timer-1.1.0.zip');
  const timerNew = catalog.demoFile('files/egg-timer-1.2.0.zip', 'egg-timer-1.2.0.zip');
  const own = catalog.demoFile('files/lorvex-1.0.0.zip', 'lorvex-1.1.0.zip');
  catalog.publish([
    entry('jotter', 'Jotter', '1.0', jotter),
    entry('sketchpad', 'Sketchpad', '2.1.0', sketchpad),
    entry('egg-timer', 'Egg Timer', '1.1.0', timerOld),
  ]);
  const server = await serveCatalog(catalog.folder);
  const store = await startStore(world, server.base);
  for (const id of ['jotter', 'sketchpad', 'egg-timer']) assert.equal((await store.install(id)).phase, 'done', id);
  const sketchpadRecord = world.installed().sketchpad;

  // Newer Jotter and Egg Timer, and a newer program whose archive is gone from the server: its
  // own update starts by itself and fails, so its card keeps offering "Update".
  catalog.publish([
    entry('jotter', 'Jotter', '1.4.0', jotter, { changes: 'Search across all notes.' }),
    entry('sketchpad', 'Sketchpad', '2.1.0', sketchpad),
    entry('egg-timer', 'Egg Timer', '1.2.0', timerNew),
    entry('lorvex-desktop', 'Lorvex', '1.1.0', own),
  ]);
  fs.rmSync(path.join(catalog.folder, own));
  const page = await openWindow(store, server.base);
  const installs = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/install')) installs.push(request.postDataJSON());
  });
  assert.equal(await page.locator('.banner').count(), 0);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await snack(page, 'The list is up to date');
  assert.equal(await page.locator('.banner.primary .grow').textContent(), '2 updates ready');
  assert.equal(await page.locator('.nav[data-page="apps"] .badge').textContent(), '2');
  assert.deepEqual(await chips(page, 'jotter'), ['Version 1.0 installed']);
  assert.deepEqual(await chips(page, 'egg-timer'), ['Version 1.1.0 installed']);
  await inCard(page, 'lorvex-desktop', '.joberr')
    .filter({ hasText: "Couldn't download Lorvex (server said 404 Not Found)" }).waitFor();
  assert.deepEqual(await buttons(page, 'lorvex-desktop'), ['Update']);

  await page.getByRole('button', { name: 'Update all' }).click();
  await page.locator('.banner').waitFor({ state: 'detached' });
  await waitFor(async () => (await chips(page, 'jotter'))[0] === 'Installed · ready'
    && (await chips(page, 'egg-timer'))[0] === 'Installed · ready', 'both updates on the page');
  assert.deepEqual(installs, [{ ids: ['jotter', 'egg-timer'] }]);
  const records = world.installed();
  assert.deepEqual([records.jotter.version, records['egg-timer'].version], ['1.4.0', '1.2.0']);
  assert.deepEqual(records.sketchpad, sketchpadRecord, 'an app without an update is left alone');
  assert.deepEqual(await buttons(page, 'lorvex-desktop'), ['Update']);
  assert.equal(await page.locator('.nav .badge').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('update all of five: three download at once, two wait ("Waiting…"); removing a waiting app drops its update', async () => {
  const catalog = new Catalog(world.path('catalog'));
  const names = ['Atlas', 'Brush', 'Chess', 'Dice', 'Easel'];
  const ids = names.map((name) => name.toLowerCase());
  const v1 = names.map((name, i) => entry(ids[i], name, '1.0', catalog.demoFile('files/jotter-1.4.0.zip', ids[i] + '-1.zip')));
  catalog.publish(v1);
  const server = await heldCatalog(catalog.folder);
  closers.push(server.close);
  const store = await startStore(world, server.base);
  server.releaseAll();
  for (const id of ids) {
    server.release(id + '-1.zip');
    assert.equal((await store.install(id)).phase, 'done', id);
  }
  catalog.publish(names.map((name, i) => entry(ids[i], name, '2.0', catalog.demoFile('files/jotter-1.4.0.zip', ids[i] + '-2.zip'))));
  const page = await openWindow(store, server.base);
  const other = await openWindow(store, server.base);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await snack(page, 'The list is up to date');
  assert.equal(await page.locator('.banner.primary .grow').textContent(), '5 updates ready');

  await page.getByRole('button', { name: 'Update all' }).click();
  const texts = (p) => p.evaluate((list) => list.map((id) => document.querySelector(`[data-card="${id}"] .ptext`)?.textContent ?? null), ids);
  for (const p of [page, other]) {
    await waitFor(async () => JSON.stringify(await texts(p)) === JSON.stringify(['Starting download…', 'Starting download…',
      'Starting download…', 'Waiting…', 'Waiting…']), 'three downloads and two waiting');
  }
  await waitFor(() => server.asked.filter((name) => name.endsWith('-2.zip')).length === 3, 'three downloads asked for');
  await sleep(300);
  assert.deepEqual(server.asked.filter((name) => name.endsWith('-2.zip')).sort(), ['atlas-2.zip', 'brush-2.zip', 'chess-2.zip']);
  assert.deepEqual(await buttons(page, 'easel'), ['Update', 'Open']);
  assert.equal(await inCard(page, 'easel', '[data-act="install"]').isDisabled(), true);

  // Easel's removal drops its waiting update; the other window learns of it too.
  const removed = await store.call('POST', '/api/remove', { id: 'easel' });
  assert.equal(removed.status, 200, JSON.stringify(removed.body));
  await waitFor(async () => (await texts(other))[4] === null, 'the other window to drop Easel\'s update');

  // One ends, the next waiting one begins.
  server.release('atlas-2.zip');
  await waitFor(async () => (await chips(page, 'atlas'))[0] === 'Installed · ready', 'Atlas updated');
  await waitFor(async () => (await texts(page))[3] !== 'Waiting…', 'Dice to begin');
  server.releaseAll();
  for (const id of ['brush', 'chess', 'dice']) {
    await waitFor(async () => (await chips(other, id))[0] === 'Installed · ready', id + ' updated');
  }
  await waitFor(async () => JSON.stringify(await buttons(other, 'easel')) === JSON.stringify(['Install']), 'Easel to be gone');
  assert.equal(server.asked.includes('easel-2.zip'), false, 'the dropped update never ran');
  const records = world.installed();
  assert.deepEqual(ids.map((id) => records[id]?.version ?? null), ['2.0', '2.0', '2.0', '2.0', null]);
  assert.deepEqual([...page.errors, ...other.errors], []);
});

test('offline: the banner once the catalog server stops, the fixed message on each try, back online', async () => {
  const server = await serveCatalog(demoCatalog);
  const store = await startStore(world, server.base);
  const page = await openWindow(store, server.base);
  const refreshes = () => page.requests.filter((url) => url.endsWith('/api/refresh')).length;
  await server.stop();

  await page.getByRole('button', { name: 'Refresh' }).click();
  await snack(page, OFFLINE);
  const banner = page.locator('.banner.warn');
  assert.equal(await banner.locator('.grow').textContent(), 'Offline · showing the last list');
  assert.equal(await page.locator('[data-card]').count(), 4, 'the last list stays');

  await dropSnack(page);
  await banner.getByRole('button', { name: 'Try again' }).click();
  await snack(page, OFFLINE);
  assert.equal(refreshes(), 2);

  // The same address answers again.
  await serveCatalog(demoCatalog, server.port);
  await dropSnack(page);
  await banner.getByRole('button', { name: 'Try again' }).click();
  await snack(page, 'The list is up to date');
  await banner.waitFor({ state: 'detached' });
  assert.equal(refreshes(), 3);
  assert.deepEqual(page.errors, []);
});

test('offline from the start: "Can\'t reach the app server" until "Try again" finds the catalog', async () => {
  const gone = await serveCatalog(demoCatalog);
  await gone.stop();
  const store = await startStore(world, gone.base, { loaded: false });
  const page = await openWindow(store, gone.base, { loaded: false });
  await page.getByRole('heading', { name: "Can't reach the app server" }).waitFor();

  await serveCatalog(demoCatalog, gone.port);
  await page.getByRole('button', { name: 'Try again' }).click();
  await snack(page, 'The list is up to date');
  assert.equal(await page.locator('#main h1').textContent(), 'Apps for this computer');
  assert.equal(await page.locator('[data-card]').count(), 4);
  assert.equal(await page.locator('.banner').count(), 0);
});

test('self-update: the program updates itself, "Restart now" restarts it and the window closes', async () => {
  const catalog = new Catalog(world.path('catalog'));
  const stage = world.path('stage');
  fs.mkdirSync(path.join(stage, 'lorvex'), { recursive: true });
  fs.copyFileSync(nextProgramFile, path.join(stage, 'lorvex', 'lorvex'));
  fs.chmodSync(path.join(stage, 'lorvex', 'lorvex'), 0o755);
  catalog.publish([
    entry('jotter', 'Jotter', '1.4.0', catalog.demoFile('files/jotter-1.4.0.zip', 'jotter.zip')),
    entry('lorvex-desktop', 'Lorvex', '1.1.0', catalog.zip(stage, 'lorvex-1.1.0.zip')),
  ]);
  const server = await serveCatalog(catalog.folder);
  const store = await startStore(world, server.base);
  const page = await openWindow(store, server.base, { closable: true });

  // Nobody asks: the first catalog read brings the new version.
  await page.getByRole('button', { name: 'Restart now' }).waitFor();
  assert.equal(await page.locator('.banner.primary .grow').textContent(),
    'A new version of Lorvex is ready. It starts the next time you open Lorvex.');
  assert.deepEqual(await buttons(page, 'lorvex-desktop'), ['Restart']);
  assert.match(await inCard(page, 'lorvex-desktop', '.meta > span:first-child').textContent(), /^Version 1\.1\.0 · /);

  const closed = page.waitForEvent('close', { timeout: 90_000 });
  const clicked = Date.now();
  await page.getByRole('button', { name: 'Restart now' }).click();
  await page.getByRole('heading', { name: 'Restarting Lorvex…' }).waitFor();
  assert.equal(await page.locator('#main p').textContent(), 'A new window opens in a moment. You can close this one.');
  await waitFor(() => store.child.exitCode !== null, 'the old program to end');
  assert.equal(store.child.exitCode, 0);
  await closed;
  assert.ok(Date.now() - clicked >= 2500, 'the window closes 2.5 s after the reply');

  // The new program is not our child: instance.json names it.
  const instance = await waitFor(() => {
    const found = world.instance();
    return found && found.pid !== store.child.pid ? found : null;
  }, 'the restarted program');
  // The user's own instance.json holds its token.
  const restarted = programAt('http://127.0.0.1:' + instance.port, instance.token);
  const next = await openWindow(restarted, server.base);
  assert.match(await inCard(next, 'lorvex-desktop', '.meta > span:first-child').textContent(), /^Version 1\.1\.0 · /);
  assert.deepEqual(await chips(next, 'lorvex-desktop'), ['This app', 'Up to date']);
  assert.equal(await next.locator('.banner').count(), 0);
  assert.equal(fs.existsSync(world.program + '.old'), false, 'the new program cleared the old one away');
});
