// The store page: draws the state the store sends, keeps it current from "state" events and
// turns clicks into calls of the store's routes.
(() => {
  'use strict';

  const { api, on, esc, icon, size, dialog, snack, rail } = M3;
  const main = document.getElementById('main');

  let state = null; // last state received
  let page = 'apps'; // current rail page
  let restarting = false;
  let updatingAll = false;

  const working = (card) => !!card.job && card.job.phase !== 'done' && card.job.phase !== 'error';
  // A restart waits for every running job: the store would only wait for them itself.
  const runningJobs = () => desktopOf(state).filter(working).length;
  const waitingText = (count) => 'Waiting for ' + count + (count === 1 ? ' install…' : ' installs…');
  const phaseOf = (card) => (card.job ? card.job.phase : null);
  const desktopOf = (s) => (s && Array.isArray(s.desktop) ? s.desktop : []);
  const phoneOf = (s) => (s && Array.isArray(s.phone) ? s.phone : []);
  const safeLink = (url) => /^https?:\/\//i.test(String(url || ''));

  // ---- pieces ----

  function iconBlock(app) {
    if (app.iconUrl) {
      // A picture that fails to load removes itself (see the error listener below).
      return '<div class="appicon"><img src="' + esc(app.iconUrl) + '" alt="" loading="lazy"></div>';
    }
    const first = Array.from(String(app.name || ''))[0];
    return '<div class="appicon"><span aria-hidden="true">' + esc(first ? first.toUpperCase() : '?') + '</span></div>';
  }

  // Takes icon() markup, not a bare name: scripts/icon-font finds the names that the font must
  // hold in icon() calls and icon: options only.
  function chip(text, iconMarkup, style) {
    return '<span class="chip' + (style ? ' ' + style : '') + '">' + iconMarkup
      + '<span>' + esc(text) + '</span></span>';
  }

  function button(label, options) {
    const o = options || {};
    let attrs = ' data-act="' + o.act + '"';
    if (o.id !== undefined) attrs += ' data-id="' + esc(o.id) + '"';
    if (o.name !== undefined) attrs += ' data-name="' + esc(o.name) + '"';
    if (o.disabled) attrs += ' disabled';
    return '<button type="button" class="btn' + (o.style ? ' ' + o.style : '') + '"' + attrs + '>'
      + (o.icon ? icon(o.icon, o.fill) : '') + '<span>' + esc(label) + '</span></button>';
  }

  function downloadText(job) {
    const done = Number(job.done) || 0;
    const total = Number(job.total) || 0;
    if (done <= 0) return 'Starting download…';
    return 'Downloading… ' + size(done) + (total > 0 ? ' of ' + size(total) : '');
  }

  function progressBlock(card) {
    const job = card.job;
    if (!job || job.phase === 'done') return '';
    if (job.phase === 'error') {
      return '<div class="joberr" role="alert">' + icon('error') + '<span>' + esc(job.error) + '</span></div>';
    }
    let value = null;
    let text;
    if (job.phase === 'download') {
      const done = Number(job.done) || 0;
      const total = Number(job.total) || 0;
      if (done <= 0) value = total > 0 ? 0 : null;
      else if (total > 0) value = done / total;
      text = downloadText(job);
    } else if (job.phase === 'reconnect') {
      text = 'Reconnecting…';
    } else if (job.phase === 'verify') {
      text = 'Checking the download…';
    } else {
      text = 'Installing ' + (card.name || '') + '…';
    }
    return '<div class="progress"><wavy-progress' + (value === null ? '' : ' value="' + value + '"')
      + ' aria-label="' + esc(text) + '"></wavy-progress><div class="ptext">' + esc(text) + '</div></div>';
  }

  function desktopCard(card) {
    const busy = working(card);
    const id = card.id;
    const chips = [];
    const buttons = [];
    if (card.self) {
      chips.push(chip('This app', icon('star', true)));
      if (state.selfReady) {
        const waiting = runningJobs();
        if (waiting) chips.push(chip(waitingText(waiting), icon('hourglass_top')));
        buttons.push(button('Restart', { act: 'restart', icon: 'restart_alt', disabled: waiting > 0 }));
      } else if (card.status === 'self-update') {
        buttons.push(button('Update', { act: 'install', id, icon: 'download', disabled: busy }));
      } else {
        chips.push(chip('Up to date', icon('check_circle', true), 'good'));
      }
    } else if (card.status === 'install') {
      buttons.push(button('Install', { act: 'install', id, icon: 'download', disabled: busy }));
    } else if (card.status === 'update') {
      const known = card.installed && card.installed !== '?';
      chips.push(chip(known ? 'Version ' + card.installed + ' installed' : 'Update available', icon('upgrade'), 'warn'));
      buttons.push(button('Update', { act: 'install', id, icon: 'upgrade', disabled: busy }));
      buttons.push(button('Open', { act: 'open', id, style: 'text small' }));
    } else {
      const fresh = card.job && card.job.phase === 'done';
      chips.push(chip(fresh ? 'Installed · ready' : 'Installed', icon('check_circle', true), 'good'));
      buttons.push(button('Open', { act: 'open', id, style: 'tonal', icon: 'open_in_new' }));
      buttons.push(button('Remove', { act: 'remove', id, name: card.name || '', style: 'text small' }));
    }

    const meta = ['Version ' + (card.self ? card.installed || '' : card.version || '')];
    if (Number(card.size)) meta.push(size(card.size));

    let html = '<article class="card app' + (card.self ? ' self' : '') + '" data-card="' + esc(id) + '">';
    html += iconBlock(card);
    html += '<div class="info"><h3>' + esc(card.name) + '</h3>';
    html += '<div class="meta"><span>' + esc(meta.join(' · ')) + '</span>' + chips.join('') + '</div>';
    if (card.description) html += '<p class="desc">' + esc(card.description) + '</p>';
    if (card.changes && card.status === 'update') {
      html += '<p class="changes"><b>What\'s new:</b> ' + esc(card.changes) + '</p>';
    }
    html += progressBlock(card);
    html += '</div>';
    if (buttons.length) html += '<div class="side">' + buttons.join('') + '</div>';
    html += '</article>';
    return html;
  }

  function phoneCard(app) {
    let meta = 'Version ' + (app.versionName || '');
    if (Number(app.size)) meta += ' · ' + size(app.size);
    if (app.updated) meta += ' · updated ' + app.updated;
    let html = '<article class="card app phone">' + iconBlock(app);
    html += '<div class="info"><h3>' + esc(app.name) + '</h3>';
    html += '<div class="meta"><span>' + esc(meta) + '</span></div>';
    if (app.description) html += '<p class="desc">' + esc(app.description) + '</p>';
    html += '</div><div class="side">';
    // Only web addresses become links: anything else could run script in this page.
    if (safeLink(app.url)) {
      html += '<a class="btn tonal" href="' + esc(app.url) + '" target="_blank" rel="noopener noreferrer" download>'
        + icon('download') + '<span>Download APK</span></a>';
    } else {
      html += '<button type="button" class="btn tonal" disabled>' + icon('download') + '<span>Download APK</span></button>';
    }
    html += '</div></article>';
    return html;
  }

  function emptyCard(iconMarkup, heading, text) {
    return '<div class="card empty">' + iconMarkup + '<h2>' + esc(heading) + '</h2>'
      + (text ? '<p>' + esc(text) + '</p>' : '') + '</div>';
  }

  function spinner(heading, text) {
    return '<div class="page"><div class="empty"><div class="spin" aria-hidden="true"></div>'
      + '<h2>' + esc(heading) + '</h2>' + (text ? '<p>' + esc(text) + '</p>' : '') + '</div></div>';
  }

  function offlineBanner() {
    if (state.online) return '';
    return '<div class="card warn banner" role="status">' + icon('wifi_off')
      + '<div class="grow"><b>Offline</b> · showing the last list</div>'
      + '<button type="button" class="btn text" data-act="refresh">Try again</button></div>';
  }

  // The store refused the server's app list (its signature did not verify): it says so in
  // state.warning and goes on with the last list it trusted, if any.
  function warningBanner() {
    if (!state || !state.warning) return '';
    return '<div class="card warn banner" role="status">' + icon('error')
      + '<div class="grow">' + esc(state.warning) + '</div>'
      + '<button type="button" class="btn text" data-act="refresh">Try again</button></div>';
  }

  function header(title, withRefresh) {
    return '<header class="head"><h1>' + esc(title) + '</h1>'
      + (withRefresh ? '<button type="button" class="iconbtn" data-act="refresh" title="Refresh" aria-label="Refresh">'
        + icon('refresh') + '</button>' : '')
      + '</header>';
  }

  // ---- pages ----

  function appsPage() {
    const cards = desktopOf(state);
    const own = cards.find((c) => c.self);
    const others = cards.filter((c) => !c.self);
    const updates = others.filter((c) => c.status === 'update').length;

    let html = '<div class="page">' + header('Apps for this computer', true);
    html += '<p class="sub">Install an app with one click. Updates come here too.</p>';
    html += warningBanner() || offlineBanner();
    if (state.selfReady) {
      const waiting = runningJobs();
      html += '<div class="card primary banner">' + icon('new_releases', true)
        + '<div class="grow"><b>A new version of Lorvex is ready.</b> '
        + (waiting ? esc(waitingText(waiting)) : 'It starts the next time you open Lorvex.') + '</div>'
        + '<button type="button" class="btn" data-act="restart"' + (waiting ? ' disabled' : '')
        + '>Restart now</button></div>';
    } else if (updates > 0) {
      html += '<div class="card primary banner">' + icon('upgrade')
        + '<div class="grow"><b>' + updates + ' ' + (updates === 1 ? 'update' : 'updates') + '</b> ready</div>'
        + '<button type="button" class="btn" data-act="all">Update all</button></div>';
    }
    if (others.length) {
      html += '<div class="stack">' + others.map(desktopCard).join('') + '</div>';
    } else {
      const os = state.os === 'windows' ? 'Windows' : 'Linux';
      html += emptyCard(icon('apps'), 'No apps yet', 'When new apps for ' + os + ' are added, they show up here.');
    }
    if (own) {
      html += '<h2 class="section">Lorvex</h2><div class="stack">' + desktopCard(own) + '</div>';
    }
    return html + '</div>';
  }

  function phonePage() {
    const apps = phoneOf(state);
    let html = '<div class="page">' + header('Phone apps', false);
    html += '<p class="sub">These apps are for Android phones. On the phone, the Lorvex app installs and updates them. Here you can download the files.</p>';
    html += warningBanner() || offlineBanner();
    html += apps.length ? '<div class="stack">' + apps.map(phoneCard).join('') + '</div>'
      : emptyCard(icon('smartphone'), 'No phone apps yet');
    return html + '</div>';
  }

  function updateBadge() {
    const nav = document.querySelector('.nav[data-page="apps"] .pill');
    if (!nav) return;
    const count = desktopOf(state).filter((c) => !c.self && c.status === 'update').length;
    let badge = nav.querySelector('.badge');
    if (!count || !state || !state.loaded) {
      if (badge) badge.remove();
      return;
    }
    if (!badge) {
      badge = document.createElement('span');
      badge.className = 'badge';
      nav.appendChild(badge);
    }
    badge.textContent = String(count);
    badge.setAttribute('aria-label', count === 1 ? '1 update' : count + ' updates');
  }

  function draw() {
    if (restarting) return;
    updateBadge();
    if (!state || !state.loaded) {
      if (state && state.warning) {
        main.innerHTML = '<div class="page">' + warningBanner() + '</div>';
      } else if (state && !state.online) {
        main.innerHTML = '<div class="page"><div class="empty">' + icon('cloud_off')
          + '<h2>Can\'t reach the app server</h2><p>Check that the computer is online, then try again.</p>'
          + button('Try again', { act: 'refresh', icon: 'refresh' }) + '</div></div>';
      } else {
        main.innerHTML = spinner('Getting the list of apps…');
      }
      return;
    }
    const top = main.scrollTop;
    const focus = focusedControl();
    main.innerHTML = page === 'phone' ? phonePage() : appsPage();
    // "instant": the main area scrolls smoothly, which must not replay on a redraw.
    main.scrollTo({ top, behavior: 'instant' });
    if (focus) refocus(focus);
  }

  // A redraw replaces every control; keyboard users keep their place on the same action.
  function focusedControl() {
    const active = document.activeElement;
    if (!active || !main.contains(active) || !active.hasAttribute('data-act')) return null;
    return { act: active.getAttribute('data-act'), id: active.getAttribute('data-id') };
  }

  function refocus(focus) {
    for (const control of main.querySelectorAll('[data-act]')) {
      if (control.getAttribute('data-act') === focus.act && control.getAttribute('data-id') === focus.id) {
        control.focus({ preventScroll: true });
        return;
      }
    }
  }

  // ---- taking a new state ----

  // Everything a card shows except download progress: when only progress moved, the bars are
  // updated in place so their waves keep running.
  function sameShape(a, b) {
    return a.id === b.id && a.status === b.status && phaseOf(a) === phaseOf(b) && a.version === b.version
      && a.name === b.name && a.description === b.description && a.changes === b.changes
      && a.size === b.size && a.installed === b.installed && a.iconUrl === b.iconUrl && a.self === b.self
      && (a.job ? a.job.error : undefined) === (b.job ? b.job.error : undefined);
  }

  function lightPath(previous, next) {
    if (page !== 'apps' || !previous || !next || !previous.loaded || !next.loaded) return false;
    const a = desktopOf(previous);
    const b = desktopOf(next);
    if (a.length !== b.length) return false;
    if (!previous.selfReady !== !next.selfReady) return false;
    if (previous.online !== next.online) return false;
    if (previous.warning !== next.warning) return false;
    for (let i = 0; i < a.length; i++) if (!sameShape(a[i], b[i])) return false;
    return true;
  }

  function findCard(id) {
    for (const element of main.querySelectorAll('[data-card]')) {
      if (element.getAttribute('data-card') === id) return element;
    }
    return null;
  }

  function patchProgress(next) {
    for (const card of desktopOf(next)) {
      if (!card.job || card.job.phase !== 'download') continue;
      const element = findCard(card.id);
      if (!element) continue;
      const total = Number(card.job.total) || 0;
      const text = downloadText(card.job);
      const bar = element.querySelector('wavy-progress');
      if (bar) {
        if (total > 0) bar.setAttribute('value', String((Number(card.job.done) || 0) / total));
        bar.setAttribute('aria-label', text);
      }
      const line = element.querySelector('.ptext');
      if (line) line.textContent = text;
    }
  }

  function take(next) {
    if (!next || typeof next !== 'object' || restarting) return;
    const previous = state;
    state = next;
    if (lightPath(previous, next)) {
      patchProgress(next);
      return;
    }
    const before = new Map(desktopOf(previous).map((c) => [c.id, c]));
    for (const card of desktopOf(next)) {
      const old = before.get(card.id);
      if (old && old.job && old.job.phase !== 'done' && card.job && card.job.phase === 'done') {
        snack(card.self ? 'Lorvex is updated' : (card.name || '') + ' is installed');
      }
    }
    draw();
  }

  // Replies and "state" events come over different connections, so an event built after a reply
  // can arrive before it (a short job's pushes often do): a reply that an event overtook may be
  // older than the page, and taking it would bring back a job's earlier phase for good. What a
  // state or install reply shows is pushed as well (a job pushes each of its phases), so such a
  // reply is dropped.
  let events = 0; // "state" events taken
  async function takeReply(request) {
    const before = events;
    const reply = await request;
    if (events === before) take(reply);
    return reply;
  }

  // Refresh and remove push nothing, so an overtaken reply of theirs is replaced by a fresh state,
  // which is built after their change.
  async function takeChange(request) {
    const before = events;
    const reply = await request;
    if (events === before) take(reply);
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
          // A redraw replaces the control; when only progress moved it is still this one.
          if (control.isConnected) control.disabled = false;
        }
        return;
      }
      case 'install':
        control.disabled = true;
        await takeReply(api('install', { id }));
        return;
      case 'all': {
        // The replies redraw the banner, so its fresh button must not start a second round.
        if (updatingAll) return;
        updatingAll = true;
        control.disabled = true;
        try {
          const ids = desktopOf(state).filter((c) => c.status === 'update').map((c) => c.id);
          for (const appId of ids) await takeReply(api('install', { id: appId }));
          await takeReply(api('state'));
        } finally {
          updatingAll = false;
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
        if (!yes) return;
        control.disabled = true;
        await takeChange(api('remove', { id }));
        snack(name + ' is removed');
        return;
      }
      case 'restart':
        control.disabled = true;
        await api('restart', {});
        restarting = true;
        main.innerHTML = spinner('Restarting Lorvex…', 'A new window opens in a moment. You can close this one.');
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
      control.disabled = false;
    });
  });

  // Broken pictures: an app icon leaves its block empty, the brand becomes a plain tile.
  function brandTile(image) {
    const tile = document.createElement('div');
    tile.className = 'brand';
    tile.innerHTML = icon('apps', true);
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

  // States pushed while the stream was down are lost; a reconnected stream (or a first request
  // that failed) asks for the current one.
  let streams = 0;
  let firstFailed = false;
  on('hello', () => {
    streams++;
    if (streams > 1 || firstFailed) takeReply(api('state')).catch(() => {});
  });
  on('state', (next) => {
    events++;
    take(next);
  });
  rail((p) => {
    const switched = p !== page;
    page = p;
    if (switched) main.scrollTo({ top: 0, behavior: 'instant' });
    draw();
  });
  takeReply(api('state')).catch((err) => {
    firstFailed = true;
    snack(err.message);
  });
})();
