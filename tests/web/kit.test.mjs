// The front-end kit (m3.js, m3.css) on a small page of its own.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, fixturesDir, TOKEN } from './server.mjs';
import { launch, newPage, closePage } from './harness.mjs';

let browser;
let srv;
let page;

before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });
beforeEach(async () => { srv = await startServer({ pageDir: fixturesDir, state: { hello: 1 } }); });
afterEach(async () => {
  const closing = page;
  page = null;
  try {
    await closePage(closing);
  } finally {
    await srv.close();
  }
});

async function open(address = srv.url, options = {}) {
  page = await newPage(browser, srv, options);
  await page.goto(address);
  return page;
}

test('a window code is traded once for the token, which a reload keeps and no address shows', async () => {
  const code = srv.code();
  await open(srv.origin + '/?code=' + code + '#files');
  await page.evaluate(() => M3.api('state'));
  const seen = await page.evaluate(() => ({
    path: location.pathname,
    search: location.search,
    hash: location.hash,
    stored: sessionStorage.getItem('t'),
    entries: history.length,
  }));
  // about:blank and this page: the address was replaced, not pushed.
  assert.deepEqual(seen, { path: '/', search: '', hash: '#files', stored: TOKEN, entries: 2 });

  await page.reload();
  assert.equal(page.url(), srv.origin + '/#files');
  assert.deepEqual(await page.evaluate(() => M3.api('state')), { hello: 1 });
  assert.deepEqual(srv.calls('/api/state').map((r) => r.token), [TOKEN, TOKEN]);
  assert.deepEqual(srv.sessions, [{ code, opened: true }], 'the reload asked for no new session');
  await srv.waitForConnections(2);
  assert.deepEqual(srv.connections.map((c) => c.t), [TOKEN, TOKEN]);
});

test('a used, unknown or missing code, or a token in the address, opens nothing and says to open Lorvex again', async () => {
  const used = srv.url;
  await open(used);
  await page.evaluate(() => M3.api('state'));
  await closePage(page);
  const before = { requests: srv.requests.length, connections: srv.connections.length };

  for (const address of [used, srv.origin + '/?code=' + '0'.repeat(32), srv.origin + '/', srv.origin + '/?t=' + TOKEN]) {
    await open(address);
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.textContent(), 'This window has expired. Open Lorvex again.', address);
    // The page's own content gave way, and its calls wait for ever instead of failing one by one.
    assert.equal(await page.locator('#main').count(), 0, address);
    const settled = await page.evaluate(() => Promise.race([
      M3.api('state').then(() => 'settled', () => 'settled'),
      new Promise((resolve) => setTimeout(() => resolve('pending'), 300)),
    ]));
    assert.equal(settled, 'pending', address);
    await closePage(page);
    page = null;
  }
  assert.deepEqual({ requests: srv.requests.length, connections: srv.connections.length }, before,
    'no API call and no event stream without a session');
});

test('api sends GET without a body and POST with the body as JSON', async () => {
  srv.route('GET /api/echo', () => ({ json: { got: 'get' } }));
  srv.route('POST /api/echo', (r) => ({ json: { got: r.body } }));
  await open();
  const results = await page.evaluate(async () => [
    await M3.api('echo'),
    await M3.api('echo', {}),
    await M3.api('echo', { id: 'notes' }),
  ]);
  assert.deepEqual(results, [{ got: 'get' }, { got: {} }, { got: { id: 'notes' } }]);
  const calls = srv.calls('/api/echo');
  assert.deepEqual(calls.map((c) => [c.method, c.raw]), [['GET', ''], ['POST', '{}'], ['POST', '{"id":"notes"}']]);
  for (const c of calls) {
    assert.equal(c.token, TOKEN);
    assert.equal(c.contentType, 'application/json');
  }
});

test('api failures carry the server message or the status', async () => {
  srv.route('POST /api/install', () => ({ status: 400, json: { error: 'that app is no longer on the list' } }));
  srv.route('POST /api/restart', () => ({ status: 500, json: { error: '' } }));
  srv.route('GET /api/plain', () => ({ status: 200, text: 'not json' }));
  srv.route('GET /api/gone', () => ({ status: 404, text: '404 page not found\n' }));
  await open();
  const outcome = await page.evaluate(async () => {
    const run = async (f) => { try { return { ok: await f() }; } catch (e) { return { error: e.message }; } };
    return {
      install: await run(() => M3.api('install', {})),
      restart: await run(() => M3.api('restart', {})),
      plain: await run(() => M3.api('plain')),
      gone: await run(() => M3.api('gone')),
    };
  });
  assert.deepEqual(outcome, {
    install: { error: 'that app is no longer on the list' },
    restart: { error: 'Something went wrong (500)' },
    plain: { ok: null },
    gone: { error: 'Something went wrong (404)' },
  });
});

test('a wrong token fails with the generic 403 message', async () => {
  await open();
  // Once the page has its session: the trade would store the real token over the wrong one.
  await page.evaluate(() => M3.api('state'));
  await page.evaluate(() => sessionStorage.setItem('t', 'ffffffffffffffffffffffffffffffff'));
  await page.reload();
  const message = await page.evaluate(() => M3.api('state').then(() => 'passed', (e) => e.message));
  assert.equal(message, 'Something went wrong (403)');
  assert.equal(srv.requests.length, 1, 'only the call before the reload passed the guard');
});

test('size and esc', async () => {
  await open();
  const sizes = [
    [undefined, '0 KB'], [null, '0 KB'], [0, '0 KB'], [-5, '0 KB'], [1, '1 bytes'], [1023, '1023 bytes'],
    [1024, '1.0 KB'], [1536, '1.5 KB'], [10 * 1024, '10 KB'], [1048576, '1.0 MB'], [5_452_595, '5.2 MB'],
    [734_003_200, '700 MB'], [1024 ** 3 * 2.25, '2.3 GB'], [1024 ** 4 * 3, '3.0 TB'], [1024 ** 5 * 2, '2048 TB'],
  ];
  const gotSizes = await page.evaluate((cases) => cases.map(([n]) => M3.size(n)), sizes);
  assert.deepEqual(gotSizes, sizes.map(([, text]) => text));

  const escapes = [
    [undefined, ''], [null, ''], ['', ''], [0, '0'], [false, 'false'], ['plain', 'plain'],
    [`<a href="x" title='y'>&amp;</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;'],
  ];
  const gotEscapes = await page.evaluate((cases) => cases.map(([v]) => M3.esc(v)), escapes);
  assert.deepEqual(gotEscapes, escapes.map(([, text]) => text));

  assert.equal(await page.evaluate(() => String(M3.icon('home'))), '<span class="ms" aria-hidden="true">home</span>');
  assert.equal(await page.evaluate(() => String(M3.icon('star', true))), '<span class="ms fill" aria-hidden="true">star</span>');
  assert.deepEqual(await page.evaluate(() => Object.keys(M3).sort()),
    ['api', 'dialog', 'esc', 'first', 'html', 'icon', 'on', 'rail', 'size', 'snack']);
});

test('html escapes every value unless it is markup itself', async () => {
  await open();
  const made = await page.evaluate(() => {
    const { html } = M3;
    const name = '<img src=x onerror="window.pwned=1">';
    const inner = html`<b>${name}</b>`;
    return [
      String(html`<p title="${'a"b'}">${name}</p>`),
      String(html`<div>${inner}${[html`<i>1</i>`, '<i>2</i>']}</div>`),
      String(html`<span>${0}${false}${null}${undefined}${''}${'x'}</span>`),
      String(html`<span>${{ text: '<b>not markup</b>' }}</span>`),
    ];
  });
  assert.deepEqual(made, [
    '<p title="a&quot;b">&lt;img src=x onerror=&quot;window.pwned=1&quot;&gt;</p>',
    '<div><b>&lt;img src=x onerror=&quot;window.pwned=1&quot;&gt;</b><i>1</i>&lt;i&gt;2&lt;/i&gt;</div>',
    '<span>0x</span>',
    '<span>[object Object]</span>',
  ]);
});

test('dialog answers', async () => {
  await open();
  const ask = (options) => page.evaluate((o) => { window.answer = M3.dialog(o); }, options);
  const answer = () => page.evaluate(() => window.answer);
  const scrims = () => page.locator('.scrim').count();

  // The text is text unless it was made with html``.
  await ask({ title: 'Plain', text: 'Gone <em>for good</em>.' });
  assert.equal(await page.locator('.dialog p').textContent(), 'Gone <em>for good</em>.');
  await page.keyboard.press('Escape');
  await page.evaluate(() => { window.answer = M3.dialog({ title: 'Remove <b>Notes</b>?', text: M3.html`Gone <em>${'for <good>'}</em>.`,
    icon: 'delete', ok: 'Remove', danger: true }); });
  const dialog = page.locator('.scrim .dialog[role="dialog"][aria-modal="true"]');
  assert.equal(await dialog.locator('h2').textContent(), 'Remove <b>Notes</b>?');
  assert.equal(await dialog.locator('p em').textContent(), 'for <good>');
  assert.equal(await dialog.getAttribute('aria-describedby'), await dialog.locator('p').getAttribute('id'));
  assert.equal(await dialog.locator('.ms.top').textContent(), 'delete');
  assert.deepEqual(await dialog.locator('.actions button').allTextContents(), ['Cancel', 'Remove']);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Remove');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'btn danger');
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  assert.equal(await scrims(), 0);

  await ask({ title: 'Outside' });
  await page.mouse.click(5, 5);
  assert.equal(await answer(), false);

  await ask({ title: 'Inside' });
  await page.locator('.dialog h2').click();
  assert.equal(await scrims(), 1, 'a click inside the dialog does not end it');
  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await answer(), false);

  await ask({ title: 'Confirm' });
  assert.equal(await page.locator('.dialog .btn').last().getAttribute('class'), 'btn');
  await page.getByRole('button', { name: 'OK' }).click();
  assert.equal(await answer(), true);
  assert.equal(await scrims(), 0);

  await ask({ title: 'Only one', cancel: '' });
  assert.deepEqual(await page.locator('.dialog button').allTextContents(), ['OK']);
  await page.keyboard.press('Enter');
  assert.equal(await answer(), true);

  // The key listener went with the dialog: a late Escape answers nothing new.
  await ask({ title: 'Again' });
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  assert.equal(await answer(), false);
  assert.equal(await scrims(), 0);
});

test('a second snack replaces the first and restarts its time', async () => {
  await open(srv.url, { clock: true });
  await page.clock.pauseAt(new Date('2026-12-16T10:00:00Z'));
  await page.evaluate(() => M3.snack('Opening…'));
  await page.clock.runFor(3000);
  await page.evaluate(() => M3.snack('<b>Notes</b> is installed'));
  const snacks = page.locator('.snack');
  assert.equal(await snacks.count(), 1);
  assert.equal(await snacks.textContent(), '<b>Notes</b> is installed');
  assert.equal(await snacks.getAttribute('role'), 'status');
  await page.clock.runFor(4400);
  assert.equal(await snacks.count(), 1, 'still shown 4400 ms after the second message');
  await page.clock.runFor(200);
  assert.equal(await snacks.count(), 0);
});

test('rail start page: fragment, then stored page, then first button', async () => {
  await open();
  const cases = [
    { hash: '', stored: null, want: 'home' },
    { hash: '', stored: 'files', want: 'files' },
    { hash: '', stored: 'nowhere', want: 'home' },
    { hash: '#about', stored: 'files', want: 'about' },
    { hash: '#nowhere', stored: 'files', want: 'files' },
    { hash: '#about', stored: null, want: 'about' },
  ];
  for (const c of cases) {
    const got = await page.evaluate(({ hash, stored }) => {
      if (stored === null) localStorage.removeItem('page');
      else localStorage.setItem('page', stored);
      history.replaceState(null, '', '/' + hash);
      const changes = [];
      M3.rail((p) => changes.push(p));
      return {
        on: [...document.querySelectorAll('.nav.on')].map((b) => b.dataset.page),
        changes,
        stored: localStorage.getItem('page'),
      };
    }, c);
    assert.deepEqual(got, { on: [c.want], changes: [c.want], stored: c.want }, JSON.stringify(c));
  }
});

test('rail switches on a click and plays the entrance for 600 ms', async () => {
  await open(srv.url, { clock: true });
  await page.clock.pauseAt(new Date('2026-12-16T10:00:00Z'));
  await page.evaluate(() => {
    localStorage.removeItem('page');
    window.changes = [];
    window.go = M3.rail((p) => window.changes.push(p));
  });
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(() => document.body.hasAttribute('data-enter')), false);

  await page.getByRole('button', { name: 'Files' }).click();
  const after = await page.evaluate(() => ({
    on: [...document.querySelectorAll('.nav.on')].map((b) => b.dataset.page),
    current: document.querySelector('[aria-current="page"]').dataset.page,
    stored: localStorage.getItem('page'),
    entering: document.body.hasAttribute('data-enter'),
    changes: window.changes,
  }));
  assert.deepEqual(after, { on: ['files'], current: 'files', stored: 'files', entering: true, changes: ['home', 'files'] });
  await page.clock.runFor(400);
  await page.evaluate(() => window.go('about'));
  await page.clock.runFor(400);
  assert.equal(await page.evaluate(() => document.body.hasAttribute('data-enter')), true, 'a newer switch restarts the 600 ms');
  await page.clock.runFor(250);
  assert.equal(await page.evaluate(() => document.body.hasAttribute('data-enter')), false);
});

test('wavy-progress: target read out at once, drawing eases toward it', async () => {
  await open();
  const result = await page.evaluate(async () => {
    const bar = document.createElement('wavy-progress');
    bar.setAttribute('value', '0.5');
    const ends = [];
    const observer = new MutationObserver(() => {
      const d = bar.querySelectorAll('path')[1].getAttribute('d') || '';
      const xs = [...d.matchAll(/[ML](-?[\d.]+) /g)].map((m) => Number(m[1]));
      if (xs.length) ends.push(xs[xs.length - 1]);
    });
    document.getElementById('bars').appendChild(bar);
    const now = { role: bar.getAttribute('role'), value: bar.getAttribute('aria-valuenow') };
    observer.observe(bar, { attributes: true, subtree: true, attributeFilter: ['d'] });
    await new Promise((resolve) => {
      const check = () => (ends.length > 0 && Math.abs(ends[ends.length - 1] - 202) < 0.5 ? resolve() : requestAnimationFrame(check));
      check();
    });
    observer.disconnect();
    const [track, active] = bar.querySelectorAll('path');
    const dot = bar.querySelector('circle');
    const points = active.getAttribute('d').match(/[ML]/g).length;
    const ys = [...active.getAttribute('d').matchAll(/[ML][\d.]+ (-?[\d.]+)/g)].map((m) => Number(m[1]));
    return {
      now,
      first: ends[0],
      increasing: ends.every((x, i) => i === 0 || x >= ends[i - 1] - 1e-9),
      frames: ends.length,
      points,
      yRange: [Math.min(...ys), Math.max(...ys)],
      track: track.getAttribute('d'),
      dot: [dot.getAttribute('cx'), dot.getAttribute('cy'), dot.style.display],
      strokes: [track.getAttribute('stroke-width'), active.getAttribute('stroke-linecap')],
    };
  });
  assert.deepEqual(result.now, { role: 'progressbar', value: '50' });
  assert.ok(result.first < 60, 'the first frame does not jump to the target: ' + result.first);
  assert.ok(result.frames > 5);
  assert.ok(result.increasing);
  assert.ok(result.points >= 100 && result.points <= 102, 'one point per 2 px: ' + result.points);
  assert.ok(result.yRange[0] >= 5 - 1e-9 && result.yRange[1] <= 11 + 1e-9, 'amplitude 3 around 8: ' + result.yRange);
  assert.match(result.track, /^M20[78]\.\d 8\.00L402\.0 8\.00$/);
  assert.deepEqual(result.dot, ['402', '8', '']);
  assert.deepEqual(result.strokes, ['4', 'round']);
});

test('wavy-progress: limits, indeterminate form and stopping when removed', async () => {
  await open();
  const result = await page.evaluate(async () => {
    const frames = (n) => new Promise((resolve) => {
      const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
      step();
    });
    const bar = document.createElement('wavy-progress');
    document.getElementById('bars').appendChild(bar);
    bar.setAttribute('value', '7');
    const above = bar.getAttribute('aria-valuenow');
    bar.setAttribute('value', '-1');
    const below = bar.getAttribute('aria-valuenow');
    bar.setAttribute('value', '');
    // The moving part is empty only at the very start and end of each cycle.
    let drawn = false;
    for (let i = 0; i < 60 && !drawn; i++) {
      await frames(1);
      drawn = (bar.querySelectorAll('path')[1].getAttribute('d') || '').length > 0;
    }
    const indeterminate = {
      valuenow: bar.hasAttribute('aria-valuenow'),
      dot: bar.querySelector('circle').style.display,
      active: drawn,
    };
    bar.remove();
    let changes = 0;
    new MutationObserver((list) => { changes += list.length; })
      .observe(bar, { attributes: true, subtree: true });
    await frames(10);
    return { above, below, indeterminate, changesAfterRemoval: changes };
  });
  assert.deepEqual(result, {
    above: '100',
    below: '0',
    indeterminate: { valuenow: false, dot: 'none', active: true },
    changesAfterRemoval: 0,
  });
});

test('event stream: token in the query, handlers by name, reconnect after 2 s', async () => {
  await open();
  await srv.waitForConnections(1);
  assert.equal(srv.connections[0].t, TOKEN);

  srv.broadcast('ping', { n: 1 });
  await page.waitForFunction(() => window.got.length === 1);
  await page.evaluate(() => {
    M3.on('ping', (data) => window.got.push(['replaced', data]));
    M3.on('late', (data) => window.got.push(['late', data]));
  });
  srv.broadcast('late', { n: 2 });
  srv.broadcast('ping', { n: 3 });
  await page.waitForFunction(() => window.got.length === 2);
  assert.deepEqual(await page.evaluate(() => window.got), [['ping', { n: 1 }], ['replaced', { n: 3 }]]);

  const dropped = Date.now();
  srv.dropStreams();
  await srv.waitForConnections(2);
  const waited = srv.connections[1].at - dropped;
  assert.ok(waited >= 1900, 'reconnects after about 2 s, not at once: ' + waited);
  srv.broadcast('late', { n: 4 });
  await page.waitForFunction(() => window.got.length === 3);
  assert.deepEqual(await page.evaluate(() => window.got[2]), ['late', { n: 4 }]);
});

test('icon font: served by the program, icons drawn as glyphs, fill and weight vary', async () => {
  await open(srv.url, { clock: true });
  await page.waitForFunction(() => document.fonts.check('24px "Material Symbols Rounded"', 'home')
    && [...document.fonts].some((f) => f.status === 'loaded'));
  await page.clock.runFor(4100);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('noicons')), false);
  assert.deepEqual(page.requests.filter((u) => u.includes('material-symbols')),
    [srv.origin + '/m3/material-symbols-rounded.css', srv.origin + '/m3/material-symbols-rounded.woff2']);

  // An icon's box is 1em wide whatever it holds; the width of its content tells a glyph (1em)
  // from a name spelled out in letters, as "home", which the subset lacks, is.
  await page.evaluate(() => {
    const bars = document.getElementById('bars');
    bars.insertAdjacentHTML('beforeend', M3.icon('home') + M3.icon('star') + M3.icon('star', true)
      + '<span class="ms" style="font-variation-settings: \'wght\' 500">star</span>');
  });
  const widths = await page.locator('.ms').evaluateAll((els) => els.map((e) =>
    [e.textContent, e.scrollWidth / parseFloat(getComputedStyle(e).fontSize)]));
  assert.deepEqual(widths, [['star', 1], ['apps', 1], ['download', 1], ['error', 1], ['home', 4],
    ['star', 1], ['star', 1], ['star', 1]]);

  const stars = page.locator('#bars .ms');
  const [outlined, filled, heavier] = [await stars.nth(1).screenshot(), await stars.nth(2).screenshot(),
    await stars.nth(3).screenshot()];
  assert.notDeepEqual(filled, outlined, 'the fill axis survived the subset');
  assert.notDeepEqual(heavier, outlined, 'the weight axis survived the subset');
});

test('icon font missing: icons are hidden rather than shown as words', async () => {
  await open(srv.url, { font: 'offline' });
  await page.waitForFunction(() => document.documentElement.classList.contains('noicons'));
  assert.equal(await page.locator('.nav .ms').first().isVisible(), false);
});

test('style sheet: colour roles per scheme, narrow windows, reduced motion', async () => {
  const look = () => page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const rail = document.querySelector('.rail').getBoundingClientRect();
    const main = document.querySelector('main').getBoundingClientRect();
    const spin = document.createElement('div');
    spin.className = 'spin';
    document.body.appendChild(spin);
    const nav = getComputedStyle(document.querySelector('.nav .pill'));
    return {
      primary: root.getPropertyValue('--primary').trim(),
      surface: root.getPropertyValue('--surface').trim(),
      spring: root.getPropertyValue('--spring').trim(),
      bodyBackground: getComputedStyle(document.body).backgroundColor,
      railBelow: rail.top >= main.bottom - 1,
      brandShown: getComputedStyle(document.querySelector('.rail .brand')).display !== 'none',
      spinAnimation: getComputedStyle(spin).animationName,
      navTransition: nav.transitionDuration,
    };
  });

  await open(srv.url, { colorScheme: 'light' });
  const light = await look();
  assert.deepEqual(light, {
    primary: '#0B57D0', surface: '#F8FAFD', spring: 'cubic-bezier(.34, 1.56, .64, 1)',
    bodyBackground: 'rgb(248, 250, 253)', railBelow: false, brandShown: true,
    spinAnimation: 'm3-spin', navTransition: '0.3s, 0.4s, 0.3s',
  });
  await closePage(page);

  await open(srv.url, { colorScheme: 'dark', viewport: { width: 600, height: 700 }, reducedMotion: 'reduce' });
  const dark = await look();
  assert.deepEqual(dark, {
    primary: '#A8C7FA', surface: '#131314', spring: 'cubic-bezier(.34, 1.56, .64, 1)',
    bodyBackground: 'rgb(19, 19, 20)', railBelow: true, brandShown: false,
    spinAnimation: 'none', navTransition: '0s',
  });
});
