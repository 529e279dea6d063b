// The store page: draws the state the store sends, keeps it current from its "state", "job" and
// "card" events, and turns clicks into calls of the store's routes. All markup is made with html``,
// which escapes every value it is given. Of the list of apps only the cards in and near the
// window exist, placed where the whole list would put them; a change redraws only the cards
// whose data changed, found by id.
(() => {
  'use strict';

  const { api, first, on, html, icon, size, dialog, snack, rail } = M3;
  const main = document.getElementById('main');
  const announcer = document.getElementById('announce');

  // Everything the page knows and shows, in one place.
  const ui = {
    state: null, // the last state taken, with the job events since applied to it
    positions: new Map(), // app id -> its places in state.desktop (a catalog may repeat an id)
    page: 'apps', // the rail's page
    frame: '', // what #main holds: 'loading', 'unreachable', 'apps', 'phone' or 'restarting'
    query: '', // the search text as typed
    updatingAll: false,
    stateEvents: 0, // "state" events taken
    jobEvents: 0, // "job" events taken
    jobEventAt: new Map(), // app id -> jobEvents when the last job event about it came
    streams: 0, // event streams opened
    firstFailed: false, // the first state request failed
    partial: false, // ui.state holds only the first cards of a state still being read
    lateJobs: new Map(), // app id -> the job an event brought while its card was not read yet
  };

  // The list of desktop cards (all but the program's own). Only the cards near the window are
  // drawn; each stands at the height that the cards above it add up to, measured once drawn
  // and guessed before.
  const list = {
    element: null, // the box that the cards stand in; its height is the whole list's
    positions: [], // the places in state.desktop of the listed cards, in order
    shown: [], // those of them that the search lets through
    index: new Map(), // place in state.desktop -> index in shown
    tops: [], // the top of each shown card, and the list's height last
    heights: new Map(), // app id -> the measured height of its card, gap included
    views: new Map(), // place in state.desktop -> { element, card, shell } of a drawn card
    resizes: null, // tells when a drawn card changes height
    frame: 0, // a placing asked for the next frame
  };

  const GUESS = 188; // a card's height before it is measured, gap included
  const GAP = 12; // between two cards
  const AROUND = 2; // windows' heights drawn above and below the one in view
  const NEAR = 8; // cards drawn on each side of the focused one

  const working = (card) => !!card.job && card.job.phase !== 'done' && card.job.phase !== 'error';
  const desktopOf = (s) => (s && Array.isArray(s.desktop) ? s.desktop : []);
  const phoneOf = (s) => (s && Array.isArray(s.phone) ? s.phone : []);
  const safeLink = (url) => /^https?:\/\//i.test(String(url || ''));
  // A restart waits for every job, running or waiting: the store would only wait for them itself.
  const runningJobs = () => desktopOf(ui.state).filter(working).length;
  const waitingText = (count) => 'Waiting for ' + count + (count === 1 ? ' install…' : ' installs…');
  const part = (name) => main.querySelector('[data-part="' + name + '"]');

  // ---- search ----

  // Case and accents do not count: "écran" is found by "ecran" and "ECRAN".
  const fold = (text) => {
    const plain = String(text || '');
    // Most texts are ASCII, and the decomposition is the dear part.
    return (/[^\x00-\x7f]/.test(plain) ? plain.normalize('NFD').replace(/\p{M}/gu, '') : plain).toLowerCase();
  };
  const folded = new Map(); // app id -> { name, description, text } of the last fold

  function foldedText(card) {
    let seen = folded.get(card.id);
    if (!seen || seen.name !== card.name || seen.description !== card.description) {
      seen = { name: card.name, description: card.description, text: fold(card.name) + '\n' + fold(card.description) };
      folded.set(card.id, seen);
    }
    return seen.text;
  }

  function matches(card) {
    const query = fold(ui.query.trim());
    return !query || foldedText(card).includes(query);
  }

  // The texts are folded ahead, a little at a time while the page has nothing else to do, so
  // that the first key typed into the search finds them ready.
  let folding = 0;
  function foldAhead() {
    if (folding) return;
    let next = 0;
    const slice = (deadline) => {
      const cards = desktopOf(ui.state);
      while (next < cards.length && deadline.timeRemaining() > 1) foldedText(cards[next++]);
      folding = next < cards.length ? requestIdleCallback(slice) : 0;
    };
    folding = requestIdleCallback(slice);
  }

  // ---- pieces ----

  function iconBlock(app) {
    if (app.iconUrl) {
      // A picture that fails to load removes itself (see the error listener below).
      return html`<div class="appicon"><img src="${app.iconUrl}" alt="" loading="lazy"></div>`;
    }
    const first = Array.from(String(app.name || ''))[0];
    return html`<div class="appicon"><span aria-hidden="true">${first ? first.toUpperCase() : '?'}</span></div>`;
  }

  // Takes icon() markup, not a bare name: scripts/icon-font finds the names that the font must
  // hold in icon() calls and icon: options only.
  function chip(text, iconMarkup, style) {
    return html`<span class="${style ? 'chip ' + style : 'chip'}">${iconMarkup}<span>${text}</span></span>`;
  }

  // `app`: the name that tells a screen reader which card the button acts on.
  function button(label, o) {
    const id = o.id !== undefined ? html` data-id="${o.id}"` : '';
    const name = o.name !== undefined ? html` data-name="${o.name}"` : '';
    const spoken = o.app ? html` aria-label="${label + ' ' + o.app}"` : '';
    return html`<button type="button" class="${o.style ? 'btn ' + o.style : 'btn'}" data-act="${o.act}"${id}${name}${spoken}${o.disabled ? html` disabled` : ''}>${o.icon ? icon(o.icon, o.fill) : ''}<span>${label}</span></button>`;
  }

  // The bar and text of a running download, which change in place.
  function downloadFigures(job) {
    const done = Number(job.done) || 0;
    const total = Number(job.total) || 0;
    if (done <= 0) return { value: total > 0 ? 0 : null, text: 'Starting download…' };
    return {
      value: total > 0 ? done / total : null,
      text: 'Downloading… ' + size(done) + (total > 0 ? ' of ' + size(total) : ''),
    };
  }

  function progressBlock(card) {
    const job = card.job;
    if (!job || job.phase === 'done') return '';
    if (job.phase === 'error') return html`<div class="joberr" role="alert">${icon('error')}<span>${job.error}</span></div>`;
    // A download's figures are filled in by patchLive, so that they never redraw the card.
    if (job.phase === 'download') return html`<div class="progress"><wavy-progress></wavy-progress><div class="ptext"></div></div>`;
    if (job.phase === 'waiting') return html`<div class="progress"><div class="ptext">Waiting…</div></div>`;
    const text = job.phase === 'reconnect' ? 'Reconnecting…'
      : job.phase === 'verify' ? 'Checking the download…' : 'Installing ' + (card.name || '') + '…';
    return html`<div class="progress"><wavy-progress aria-label="${text}"></wavy-progress><div class="ptext">${text}</div></div>`;
  }

  function patchLive(element, card) {
    if (!card.job || card.job.phase !== 'download') return;
    const { value, text } = downloadFigures(card.job);
    const bar = element.querySelector('wavy-progress');
    if (bar) {
      if (value === null) bar.removeAttribute('value');
      else if (bar.getAttribute('value') !== String(value)) bar.setAttribute('value', String(value));
      if (bar.getAttribute('aria-label') !== text) bar.setAttribute('aria-label', text);
    }
    const line = element.querySelector('.ptext');
    if (line && line.textContent !== text) line.textContent = text;
  }

  function desktopCard(card) {
    const busy = working(card);
    const id = card.id;
    const app = card.name || '';
    const chips = [];
    const buttons = [];
    if (card.self) {
      chips.push(chip('This app', icon('star', true)));
      if (ui.state.selfReady) {
        const waiting = runningJobs();
        if (waiting) chips.push(chip(waitingText(waiting), icon('hourglass_top')));
        buttons.push(button('Restart', { act: 'restart', icon: 'restart_alt', disabled: waiting > 0, app }));
      } else if (card.status === 'self-update') {
        buttons.push(button('Update', { act: 'install', id, icon: 'download', disabled: busy, app }));
      } else {
        chips.push(chip('Up to date', icon('check_circle', true), 'good'));
      }
    } else if (card.status === 'install') {
      buttons.push(button('Install', { act: 'install', id, icon: 'download', disabled: busy, app }));
    } else if (card.status === 'update') {
      const known = card.installed && card.installed !== '?';
      chips.push(chip(known ? 'Version ' + card.installed + ' installed' : 'Update available', icon('upgrade'), 'warn'));
      buttons.push(button('Update', { act: 'install', id, icon: 'upgrade', disabled: busy, app }));
      buttons.push(button('Open', { act: 'open', id, style: 'text small', app }));
    } else {
      const fresh = card.job && card.job.phase === 'done';
      chips.push(chip(fresh ? 'Installed · ready' : 'Installed', icon('check_circle', true), 'good'));
      buttons.push(button('Open', { act: 'open', id, style: 'tonal', icon: 'open_in_new', app }));
      buttons.push(button('Remove', { act: 'remove', id, name: app, style: 'text small', app }));
    }

    const meta = ['Version ' + (card.self ? card.installed || '' : card.version || '')];
    if (Number(card.size)) meta.push(size(card.size));
    const changes = card.changes && card.status === 'update'
      ? html`<p class="changes"><b>What's new:</b> ${card.changes}</p>` : '';
    // tabindex -1: when the focused button goes (a job disables it), the card keeps the focus.
    return html`<article class="${card.self ? 'card app self' : 'card app'}" data-card="${id}" tabindex="-1">${iconBlock(card)}<div class="info"><h3>${card.name}</h3><div class="meta"><span>${meta.join(' · ')}</span>${chips}</div>${card.description ? html`<p class="desc">${card.description}</p>` : ''}${changes}${progressBlock(card)}</div>${buttons.length ? html`<div class="side">${buttons}</div>` : ''}</article>`;
  }

  function phoneCard(app) {
    let meta = 'Version ' + (app.versionName || '');
    if (Number(app.size)) meta += ' · ' + size(app.size);
    if (app.updated) meta += ' · updated ' + app.updated;
    // Only web addresses become links: anything else could run script in this page.
    const link = safeLink(app.url)
      ? html`<a class="btn tonal" href="${app.url}" target="_blank" rel="noopener noreferrer" download aria-label="${'Download APK of ' + (app.name || '')}">${icon('download')}<span>Download APK</span></a>`
      : html`<button type="button" class="btn tonal" disabled>${icon('download')}<span>Download APK</span></button>`;
    return html`<article class="card app phone">${iconBlock(app)}<div class="info"><h3>${app.name}</h3><div class="meta"><span>${meta}</span></div>${app.description ? html`<p class="desc">${app.description}</p>` : ''}</div><div class="side">${link}</div></article>`;
  }

  function emptyCard(iconMarkup, heading, text) {
    return html`<div class="card empty">${iconMarkup}<h2>${heading}</h2>${text ? html`<p>${text}</p>` : ''}</div>`;
  }

  function spinner(heading, text) {
    return html`<div class="page"><div class="empty"><div class="spin" aria-hidden="true"></div><h2>${heading}</h2>${text ? html`<p>${text}</p>` : ''}</div></div>`;
  }

  // The store refused the server's app list (its signature did not verify): it says so in
  // state.warning and goes on with the last list it trusted, if any.
  function warningBanner() {
    if (!ui.state || !ui.state.warning) return '';
    return html`<div class="card warn banner" role="status">${icon('error')}<div class="grow">${ui.state.warning}</div><button type="button" class="btn text" data-act="refresh">Try again</button></div>`;
  }

  function header(title, withRefresh) {
    const refresh = withRefresh
      ? html`<button type="button" class="iconbtn" data-act="refresh" title="Refresh" aria-label="Refresh">${icon('refresh')}</button>` : '';
    return html`<header class="head"><h1>${title}</h1>${refresh}</header>`;
  }

  // ---- banners ----

  function offlineBanner() {
    if (ui.state.online) return '';
    return html`<div class="card warn banner" role="status">${icon('wifi_off')}<div class="grow"><b>Offline</b> · showing the last list</div><button type="button" class="btn text" data-act="refresh">Try again</button></div>`;
  }

  function appsBanner() {
    if (ui.state.selfReady) {
      const waiting = runningJobs();
      return html`<div class="card primary banner">${icon('new_releases', true)}<div class="grow"><b>A new version of Lorvex is ready.</b> ${waiting ? waitingText(waiting) : 'It starts the next time you open Lorvex.'}</div><button type="button" class="btn" data-act="restart"${waiting ? html` disabled` : ''}>Restart now</button></div>`;
    }
    // The whole list counts, whatever the search shows.
    const updates = desktopOf(ui.state).filter((c) => !c.self && c.status === 'update').length;
    if (!updates) return '';
    return html`<div class="card primary banner">${icon('upgrade')}<div class="grow"><b>${updates} ${updates === 1 ? 'update' : 'updates'}</b> ready</div><button type="button" class="btn" data-act="all">Update all</button></div>`;
  }

  // The banners above a page's list, in order; a notice about the whole page is one more entry.
  function banners(page) {
    return [warningBanner() || offlineBanner(), page === 'apps' ? appsBanner() : ''];
  }

  // ---- screens ----

  function appsFrame() {
    return html`<div class="page">${header('Apps for this computer', true)}<p class="sub">Install an app with one click. Updates come here too.</p><div data-part="banners"></div><div class="search" role="search">${icon('search')}<input id="search" type="search" placeholder="Search apps" aria-label="Search apps" aria-describedby="search-count" aria-keyshortcuts="/ Control+F" autocomplete="off" spellcheck="false"></div><p class="count" id="search-count" role="status" data-part="count"></p><div class="stack cards" role="list" aria-label="Apps" data-part="list"></div><div data-part="empty"></div><div data-part="own"></div></div>`;
  }

  function phoneFrame() {
    return html`<div class="page">${header('Phone apps', false)}<p class="sub">These apps are for Android phones. On the phone, the Lorvex app installs and updates them. Here you can download the files.</p><div data-part="banners"></div><div data-part="phones"></div></div>`;
  }

  function unreachableScreen() {
    return html`<div class="page"><div class="empty">${icon('cloud_off')}<h2>Can't reach the app server</h2><p>Check that the computer is online, then try again.</p>${button('Try again', { act: 'refresh', icon: 'refresh' })}</div></div>`;
  }

  // ---- drawing ----

  // Puts a new screen into #main when it is not the one shown.
  function mount(frame, markup) {
    if (ui.frame === frame) return false;
    list.element = null;
    list.views = new Map();
    list.positions = [];
    list.shown = [];
    main.innerHTML = markup.text;
    ui.frame = frame;
    return true;
  }

  // A control that has the focus, as what it does and to which app.
  function focusedControl(within) {
    const active = document.activeElement;
    if (!active || !within.contains(active)) return null;
    if (active.hasAttribute('data-act')) return { act: active.getAttribute('data-act'), id: active.getAttribute('data-id') };
    if (active.hasAttribute('data-card')) return { card: active.getAttribute('data-card') };
    return null;
  }

  // Puts the focus back on the same action, or on its card when the action is gone or disabled.
  function refocus(within, focus) {
    if (!focus || (document.activeElement && document.activeElement !== document.body)) return;
    for (const control of within.querySelectorAll('[data-act]')) {
      if (control.getAttribute('data-act') === focus.act && control.getAttribute('data-id') === focus.id && !control.disabled) {
        control.focus({ preventScroll: true });
        return;
      }
    }
    const id = focus.card ?? focus.id;
    for (const card of within.querySelectorAll('[data-card]')) {
      if (card.getAttribute('data-card') === id) {
        card.focus({ preventScroll: true });
        return;
      }
    }
  }

  function keepingFocus(within, change) {
    const focus = focusedControl(within);
    change();
    refocus(within, focus);
  }

  // Sets an element's markup when it differs from what it shows.
  function setPart(element, markup) {
    const text = markup.text ?? html`${markup}`.text;
    if (!element || element.shown === text) return;
    keepingFocus(element, () => { element.innerHTML = text; });
    element.shown = text;
  }

  function render() {
    if (ui.frame === 'restarting') return;
    updateBadge();
    const s = ui.state;
    if (!s || !s.loaded) {
      // A refused list with none trusted before: the warning says why nothing is shown.
      if (s && s.warning) mount('warning', html`<div class="page">${warningBanner()}</div>`);
      else if (s && !s.online) mount('unreachable', unreachableScreen());
      else mount('loading', spinner('Getting the list of apps…'));
      return;
    }
    if (ui.page === 'phone') {
      mount('phone', phoneFrame());
      setPart(part('banners'), banners('phone'));
      const apps = phoneOf(s);
      setPart(part('phones'), apps.length ? html`<div class="stack">${apps.map(phoneCard)}</div>`
        : emptyCard(icon('smartphone'), 'No phone apps yet'));
      return;
    }
    if (mount('apps', appsFrame())) {
      list.element = part('list');
      list.resizes ||= new ResizeObserver(measured);
      const field = document.getElementById('search');
      field.value = ui.query;
      field.addEventListener('input', () => search(field.value));
    }
    drawList();
    drawRest();
    foldAhead();
  }

  // What depends on the whole list rather than on one card: the own card (its restart waits for
  // every job), the banners, the match count and the empty states.
  function drawRest() {
    if (ui.frame !== 'apps') return;
    setPart(part('banners'), banners('apps'));
    const cards = desktopOf(ui.state);
    const own = cards.find((c) => c.self);
    const ownPart = part('own');
    setPart(ownPart, own ? html`<h2 class="section">Lorvex</h2><div class="stack">${desktopCard(own)}</div>` : '');
    if (own) patchLive(ownPart, own);
    ownPart.hidden = !!own && !matches(own);

    const query = ui.query.trim();
    const shown = query ? cards.filter(matches).length : cards.length;
    const count = part('count');
    const text = !query ? '' : shown ? shown + (shown === 1 ? ' app matches' : ' apps match') : 'No app matches "' + query + '"';
    if (count.textContent !== text) count.textContent = text;
    // Without matches the line is only heard: the empty state below says the same.
    count.classList.toggle('vh', !!query && !shown);
    let empty = '';
    if (query && !shown) {
      empty = emptyCard(icon('search_off'), 'No app matches "' + query + '"', 'Check the spelling, or try fewer letters.');
    } else if (!cards.some((c) => !c.self)) {
      const os = ui.state.os === 'windows' ? 'Windows' : 'Linux';
      empty = emptyCard(icon('apps'), 'No apps yet', 'When new apps for ' + os + ' are added, they show up here.');
    }
    setPart(part('empty'), empty);
  }

  // Brings the list in line with the state: cards whose data changed are drawn again, and a
  // download's figures move in place so that its bar keeps running.
  function drawList() {
    const cards = desktopOf(ui.state);
    const positions = [];
    for (let i = 0; i < cards.length; i++) if (!cards[i].self) positions.push(i);
    // A list that only grew at its end (the rest of a state that is read in parts) keeps its cards.
    const grew = positions.length >= list.positions.length && list.positions.every((p, i) => p === positions[i]);
    if (!grew) {
      for (const view of list.views.values()) view.element.remove();
      list.views = new Map();
    }
    list.positions = positions;
    for (const [position, view] of list.views) patchCard(view, cards[position]);
    filter();
  }

  // Which cards the search lets through, where each stands, and the ones to draw.
  function filter() {
    const cards = desktopOf(ui.state);
    list.shown = ui.query.trim() ? list.positions.filter((p) => matches(cards[p])) : list.positions;
    list.index = new Map(list.shown.map((p, i) => [p, i]));
    measure();
    place();
  }

  function measure() {
    const cards = desktopOf(ui.state);
    const tops = new Array(list.shown.length + 1);
    let top = 0;
    for (let i = 0; i < list.shown.length; i++) {
      tops[i] = top;
      top += list.heights.get(cards[list.shown[i]].id) ?? GUESS;
    }
    tops[list.shown.length] = top;
    list.tops = tops;
    list.element.style.height = Math.max(0, top - GAP) + 'px';
  }

  // The first shown card whose bottom lies below `y`.
  function cardAt(y) {
    let low = 0;
    let high = list.shown.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (list.tops[middle + 1] <= y) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // Draws the cards in and near the window and takes away the others.
  function place() {
    if (!list.element || ui.frame !== 'apps') return;
    const cards = desktopOf(ui.state);
    const start = list.element.getBoundingClientRect().top - main.getBoundingClientRect().top;
    const view = main.clientHeight || innerHeight;
    const from = cardAt(-start - AROUND * view);
    const to = Math.min(list.shown.length, cardAt(-start + (1 + AROUND) * view) + 1);
    const wanted = new Map();
    // The focused card stays, wherever it is, and the cards around it are there before the
    // keyboard moves on to them.
    const focused = document.activeElement && list.element.contains(document.activeElement)
      ? document.activeElement.closest('[data-card]') : null;
    for (const [position, drawn] of list.views) {
      if (drawn.element !== focused || !list.index.has(position)) continue;
      const index = list.index.get(position);
      for (let i = Math.max(0, index - NEAR); i < Math.min(list.shown.length, index + NEAR + 1); i++) wanted.set(list.shown[i], i);
    }
    for (let i = from; i < to; i++) wanted.set(list.shown[i], i);
    for (const [position, drawn] of list.views) {
      if (wanted.has(position)) continue;
      list.resizes.unobserve(drawn.element);
      drawn.element.remove();
      list.views.delete(position);
    }
    // New cards go in the list's order, so that the keyboard meets them as the eye does.
    const order = [...wanted.entries()].sort((a, b) => a[1] - b[1]);
    let next = list.element.firstElementChild;
    for (const [position, index] of order) {
      let drawn = list.views.get(position);
      if (drawn) {
        next = drawn.element.nextElementSibling;
      } else {
        drawn = draw(cards[position]);
        list.views.set(position, drawn);
        list.element.insertBefore(drawn.element, next);
        list.resizes.observe(drawn.element);
      }
      const element = drawn.element;
      element.style.top = list.tops[index] + 'px';
      element.setAttribute('aria-posinset', String(index + 1));
      element.setAttribute('aria-setsize', String(list.shown.length));
    }
  }

  function schedulePlace() {
    if (list.frame) return;
    list.frame = requestAnimationFrame(() => {
      list.frame = 0;
      place();
    });
  }

  // Drawn cards whose height differs from what was guessed or measured before move the cards
  // below them; a change above the window scrolls along, so that what is in view stays put.
  function measured(entries) {
    const cards = desktopOf(ui.state);
    const start = list.element ? list.element.getBoundingClientRect().top - main.getBoundingClientRect().top : 0;
    let moved = false;
    let above = 0;
    for (const entry of entries) {
      const element = entry.target;
      if (!element.isConnected) continue;
      const id = element.getAttribute('data-card');
      const height = element.offsetHeight + GAP;
      const before = list.heights.get(id) ?? GUESS;
      if (height === before) continue;
      list.heights.set(id, height);
      moved = true;
      if (start + element.offsetTop + before <= 0) above += height - before;
    }
    if (!moved || !cards.length) return;
    measure();
    for (const [position, drawn] of list.views) {
      if (list.index.has(position)) drawn.element.style.top = list.tops[list.index.get(position)] + 'px';
    }
    if (above) main.scrollTo({ top: main.scrollTop + above, behavior: 'instant' });
    schedulePlace();
  }

  function draw(card) {
    const shell = desktopCard(card).text;
    const template = document.createElement('template');
    template.innerHTML = shell;
    const element = template.content.firstElementChild;
    element.setAttribute('role', 'listitem');
    patchLive(element, card);
    return { element, card, shell };
  }

  // Deep equality of two values from the store: any field that differs counts, so a new field
  // needs no code here.
  function same(a, b) {
    if (a === b) return true;
    if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (const key of keys) if (!same(a[key], b[key])) return false;
    return true;
  }

  function patchCard(drawn, card) {
    if (drawn.card === card || same(drawn.card, card)) {
      drawn.card = card;
      return;
    }
    drawn.card = card;
    const shell = desktopCard(card).text;
    if (shell !== drawn.shell) {
      const fresh = draw(card).element;
      const focus = focusedControl(drawn.element);
      for (const name of ['style', 'aria-posinset', 'aria-setsize']) {
        if (drawn.element.hasAttribute(name)) fresh.setAttribute(name, drawn.element.getAttribute(name));
      }
      list.resizes.unobserve(drawn.element);
      drawn.element.replaceWith(fresh);
      list.resizes.observe(fresh);
      refocus(fresh, focus);
      drawn.element = fresh;
      drawn.shell = shell;
    }
    patchLive(drawn.element, card);
  }

  function search(text) {
    if (text === ui.query) return;
    ui.query = text;
    filter();
    drawRest();
  }

  main.addEventListener('scroll', schedulePlace, { passive: true });
  // The keyboard can move faster than frames: the cards after a focused one are there at once.
  main.addEventListener('focusin', (event) => {
    if (list.element && list.element.contains(event.target)) place();
  });
  addEventListener('resize', schedulePlace);

  function updateBadge() {
    const nav = document.querySelector('.nav[data-page="apps"] .pill');
    if (!nav) return;
    const count = desktopOf(ui.state).filter((c) => !c.self && c.status === 'update').length;
    let badge = nav.querySelector('.badge');
    if (!count || !ui.state || !ui.state.loaded) {
      if (badge) badge.remove();
      return;
    }
    if (!badge) {
      badge = document.createElement('span');
      badge.className = 'badge';
      nav.appendChild(badge);
    }
    if (badge.textContent !== String(count)) {
      badge.textContent = String(count);
      badge.setAttribute('aria-label', count === 1 ? '1 update' : count + ' updates');
    }
  }

  // ---- telling what happened ----

  // Phases are read out politely and at most once a second, several changes as one sentence;
  // the figures of a download are never read out.
  const spoken = { pending: [], timer: 0 };

  function announce(text) {
    spoken.pending.push(text);
    if (!spoken.timer) spoken.timer = setTimeout(speak, 1000);
  }

  function speak() {
    spoken.timer = 0;
    const texts = spoken.pending.splice(0);
    if (!announcer || !texts.length) return;
    if (texts.length > 3) {
      const cards = desktopOf(ui.state).filter(working);
      const waiting = cards.filter((c) => c.job.phase === 'waiting').length;
      announcer.textContent = (cards.length - waiting) + ' installing, ' + waiting + ' waiting.';
    } else {
      announcer.textContent = texts.join('. ') + '.';
    }
  }

  const phaseWords = {
    waiting: (name) => name + ' is waiting to install',
    download: (name) => 'Downloading ' + name,
    reconnect: (name) => 'Reconnecting the download of ' + name,
    verify: (name) => 'Checking the download of ' + name,
    install: (name) => 'Installing ' + name,
  };

  // What a change of one card's job tells the user: a snack when it is installed, a spoken
  // line for each new phase (an error line speaks for itself).
  function tell(before, after) {
    const was = before && before.job ? before.job.phase : null;
    const now = after.job ? after.job.phase : null;
    if (!now || was === now) return;
    if (now === 'done' && was !== null) {
      snack(after.self ? 'Lorvex is updated' : (after.name || '') + ' is installed');
    } else if (phaseWords[now]) {
      announce(phaseWords[now](after.self ? 'Lorvex' : after.name || ''));
    }
  }

  // ---- taking a new state ----

  function index(s) {
    ui.positions = new Map();
    desktopOf(s).forEach((card, i) => {
      const seen = ui.positions.get(card.id);
      if (seen) seen.push(i);
      else ui.positions.set(card.id, [i]);
    });
  }

  // `partial`: the state's first cards only, while the rest are read.
  function take(next, partial = false) {
    if (!next || typeof next !== 'object' || ui.frame === 'restarting') return;
    const previous = ui.state;
    ui.state = next;
    ui.partial = partial;
    if (!partial) ui.lateJobs.clear();
    index(next);
    if (previous && previous.loaded) {
      const before = new Map(desktopOf(previous).map((c) => [c.id, c]));
      for (const card of desktopOf(next)) tell(before.get(card.id), card);
    }
    render();
  }

  // A "job" event: the one app's job, drawn into its card alone.
  function takeJob(event) {
    const s = ui.state;
    if (!s || !s.loaded || ui.frame === 'restarting') return;
    if (ui.partial && !ui.positions.has(event.id)) ui.lateJobs.set(event.id, event.job);
    for (const position of ui.positions.get(event.id) || []) {
      const before = s.desktop[position];
      const card = { ...before, job: event.job };
      s.desktop[position] = card;
      tell(before, card);
      if (ui.frame !== 'apps' || card.self) continue;
      const drawn = list.views.get(position);
      if (drawn) patchCard(drawn, card);
    }
    updateBadge();
    drawRest();
  }

  // A "card" event at a job's end: the app's new cards, drawn into their places alone. When the
  // page's list no longer matches the store's, the whole state is asked for instead.
  function takeCards(event) {
    const s = ui.state;
    // While a state is still read, the reader drops it and asks for a fresh one, which has this.
    if (!s || !s.loaded || ui.frame === 'restarting' || ui.partial) return;
    const positions = ui.positions.get(event.id) || [];
    if (positions.length !== event.desktop.length || event.desktop.some((c) => !c || c.id !== event.id || c.self)) {
      takeReply(api('state')).catch(() => {});
      return;
    }
    positions.forEach((position, i) => {
      const before = s.desktop[position];
      const card = event.desktop[i];
      s.desktop[position] = card;
      tell(before, card);
      const drawn = ui.frame === 'apps' ? list.views.get(position) : null;
      if (drawn) patchCard(drawn, card);
    });
    updateBadge();
    drawRest();
  }

  // Replies and events come over different connections, so an event built after a reply can
  // arrive before it: a reply that a "state" event overtook may be older than the page, and is
  // dropped (what a state or install reply shows is pushed as well). A reply that only "job"
  // events overtook is taken, but those apps keep the jobs the events brought.
  function withNewerJobs(reply, jobsBefore) {
    if (!reply || !Array.isArray(reply.desktop) || ui.jobEvents === jobsBefore || !ui.state) return reply;
    const current = desktopOf(ui.state);
    const desktop = reply.desktop.map((card) => {
      if (!((ui.jobEventAt.get(card.id) || 0) > jobsBefore)) return card;
      const seen = ui.positions.get(card.id);
      if (seen) return { ...card, job: current[seen[0]].job };
      return ui.lateJobs.has(card.id) ? { ...card, job: ui.lateJobs.get(card.id) } : card;
    });
    return { ...reply, desktop };
  }

  async function takeReply(request) {
    const states = ui.stateEvents;
    const jobs = ui.jobEvents;
    const reply = await request;
    if (ui.stateEvents === states) take(withNewerJobs(reply, jobs));
    return reply;
  }

  // The first state, read a few cards at a time: the store puts each desktop card on a line of its
  // own, so the first screen is drawn from the first lines, and the rest are read in slices short
  // enough to keep the page answering. Any other text is read whole.
  const FIRST_CARDS = 40;
  const SLICE_MS = 8;
  // A task of the ordinary kind, after which the browser draws when a frame is due (a yield of
  // higher rank would keep the first screen from being drawn).
  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(0);
  });
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => nextTask().then(resolve)));

  async function takeFirst() {
    const states = ui.stateEvents;
    const jobs = ui.jobEvents;
    const text = await first('state');
    if (ui.stateEvents !== states) return;
    const lines = text.split('\n');
    while (lines.length && lines[lines.length - 1] === '') lines.pop();
    if (lines.length < 3 || !lines[0].endsWith('"desktop":[')) {
      take(withNewerJobs(JSON.parse(text), jobs));
      return;
    }
    const whole = JSON.parse(lines[0] + lines[lines.length - 1]);
    const cards = [];
    const end = lines.length - 1;
    let next = 1;
    const read = (count) => {
      for (const stop = Math.min(end, next + count); next < stop; next++) {
        const line = lines[next];
        cards.push(JSON.parse(line.charCodeAt(0) === 44 /* , */ ? line.slice(1) : line));
      }
    };
    read(FIRST_CARDS);
    if (next < end) {
      take(withNewerJobs({ ...whole, desktop: cards.slice() }, jobs), true);
      await nextFrame();
    }
    while (next < end) {
      await nextTask();
      // A pushed state is newer than this one; a card event changed a card that may be unread.
      if (ui.stateEvents !== states) {
        if (ui.partial) await takeReply(api('state'));
        return;
      }
      const until = performance.now() + SLICE_MS;
      while (next < end && performance.now() < until) read(50);
    }
    take(withNewerJobs({ ...whole, desktop: cards }, jobs));
  }

  // A refresh pushes nothing, and a removal's push may arrive on either side of its reply, so an
  // overtaken reply of theirs is replaced by a fresh state, which is built after their change.
  async function takeChange(request) {
    const states = ui.stateEvents;
    const jobs = ui.jobEvents;
    const reply = await request;
    if (ui.stateEvents === states) take(withNewerJobs(reply, jobs));
    else await takeReply(api('state'));
    return reply;
  }

  // ---- actions ----

  async function act(control) {
    const action = control.getAttribute('data-act');
    const id = control.getAttribute('data-id') || '';
    const name = control.getAttribute('data-name') || '';
    switch (action) {
      case 'refresh': {
        control.disabled = true;
        try {
          const reply = await takeChange(api('refresh', {}));
          snack(reply && reply.error ? reply.error : 'The list is up to date');
        } finally {
          // A redraw replaces the control; when nothing it shows changed it is still this one.
          if (control.isConnected) control.disabled = false;
        }
        return;
      }
      case 'install':
        control.disabled = true;
        await takeReply(api('install', { id }));
        return;
      case 'all': {
        // The reply redraws the banner, so its fresh button must not start a second round.
        if (ui.updatingAll) return;
        ui.updatingAll = true;
        control.disabled = true;
        try {
          // One request for all: the store starts a few at a time and queues the rest.
          const ids = desktopOf(ui.state).filter((c) => !c.self && c.status === 'update').map((c) => c.id);
          if (ids.length) await takeReply(api('install', { ids }));
        } finally {
          ui.updatingAll = false;
          if (control.isConnected) control.disabled = false;
        }
        return;
      }
      case 'open':
        await api('open', { id });
        snack('Opening…');
        return;
      case 'remove': {
        const yes = await dialog({
          icon: 'delete',
          title: 'Remove ' + name + '?',
          text: 'The app is taken off this computer. You can install it again any time.',
          ok: 'Remove',
          danger: true,
        });
        // The dialog gives the focus back to its control, or to its card when that was redrawn.
        refocus(main, { act: 'remove', id });
        if (!yes) return;
        control.disabled = true;
        await takeChange(api('remove', { id }));
        snack(name + ' is removed');
        return;
      }
      case 'restart':
        control.disabled = true;
        await api('restart', {});
        ui.frame = '';
        mount('restarting', spinner('Restarting Lorvex…', 'A new window opens in a moment. You can close this one.'));
        setTimeout(() => window.close(), 2500);
        return;
      default:
    }
  }

  document.addEventListener('click', (event) => {
    const control = event.target.closest('[data-act]');
    if (!control || control.disabled) return;
    act(control).catch((err) => {
      snack(err && err.message ? err.message : String(err));
      // The control may have been redrawn meanwhile; its fresh copy is enabled already.
      control.disabled = false;
    });
  });

  // "/" and Ctrl+F go to the search field; Escape empties it.
  document.addEventListener('keydown', (event) => {
    const field = document.getElementById('search');
    if (!field || event.defaultPrevented || document.querySelector('.scrim')) return;
    const target = event.target;
    const typing = target instanceof HTMLElement
      && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
    const find = (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'f';
    const slash = event.key === '/' && !typing && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (find || slash) {
      event.preventDefault();
      field.focus();
      field.select();
    } else if (event.key === 'Escape' && field.value && (target === field || !typing)) {
      event.preventDefault();
      field.value = '';
      search('');
    }
  });

  // Broken pictures: an app icon leaves its block empty, the brand becomes a plain tile.
  function brandTile(image) {
    const tile = document.createElement('div');
    tile.className = 'brand';
    tile.setAttribute('role', 'img');
    tile.setAttribute('aria-label', 'Lorvex');
    tile.innerHTML = icon('apps', true).text;
    image.replaceWith(tile);
  }
  document.addEventListener('error', (event) => {
    const target = event.target;
    if (!(target instanceof HTMLImageElement)) return;
    if (target.closest('.appicon')) target.remove();
    else if (target.classList.contains('brand')) brandTile(target);
  }, true);
  // The brand picture may have failed before this script ran.
  for (const image of document.querySelectorAll('img.brand')) {
    if (image.complete && image.naturalWidth === 0) brandTile(image);
  }

  // ---- start ----

  // Events sent while the stream was down are lost; a reconnected stream (or a first request
  // that failed) asks for the current state.
  on('hello', () => {
    ui.streams++;
    if (ui.streams > 1 || ui.firstFailed) takeReply(api('state')).catch(() => {});
  });
  on('state', (next) => {
    ui.stateEvents++;
    take(next);
  });
  // Like a state, a card event makes the replies it overtook too old to take.
  on('card', (event) => {
    if (!event || typeof event !== 'object' || typeof event.id !== 'string' || !Array.isArray(event.desktop)) return;
    ui.stateEvents++;
    takeCards(event);
  });
  on('job', (event) => {
    if (!event || typeof event !== 'object' || typeof event.id !== 'string') return;
    ui.jobEvents++;
    ui.jobEventAt.set(event.id, ui.jobEvents);
    takeJob(event);
  });
  rail((p) => {
    const switched = p !== ui.page;
    ui.page = p;
    if (switched) main.scrollTo({ top: 0, behavior: 'instant' });
    render();
  });
  takeFirst().catch((err) => {
    ui.firstFailed = true;
    snack(err.message);
  });
})();
