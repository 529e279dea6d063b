// Shared page script: session token, API calls, the event stream that marks this window as
// open, and the small set of components every page builds from. Everything lives under M3.
(() => {
  'use strict';

  const root = document.documentElement;

  // ---- session token ----
  // The window address carries a one-time code, never the token: an address is on the browser's
  // command line, where other users of the computer can read it. The code is traded for the
  // token once; the token then lives in session storage (this tab and this origin, port
  // included), so a reload still works and the address bar shows neither.
  const code = new URLSearchParams(location.search).get('code');
  let token = '';
  if (code === null) {
    try { token = sessionStorage.getItem('t') || ''; } catch { token = ''; }
  }
  // Resolves to true once the page has a session; false when the code was refused, and the page
  // then shows why instead of its own content.
  const session = code === null && token ? Promise.resolve(true) : startSession(code || '');

  async function startSession(offered) {
    let reply = null;
    let data = null;
    try {
      reply = await fetch('/api/session', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code: offered }),
        cache: 'no-store',
      });
      data = await reply.json();
    } catch { data = null; }
    if (reply && reply.ok && data && typeof data.token === 'string' && data.token) {
      token = data.token;
      try { sessionStorage.setItem('t', token); } catch { /* private mode: the token lives in the page only */ }
      if (code !== null) {
        try { history.replaceState(history.state, '', '/' + location.hash); } catch { /* keep the address */ }
      }
      return true;
    }
    const text = data && typeof data === 'object' && typeof data.error === 'string' ? data.error : '';
    refused(text || 'Something went wrong (' + (reply ? reply.status : 'no connection') + ')');
    return false;
  }

  // The whole page gives way to the reason, once the page's own markup is there to replace.
  function refused(message) {
    const show = () => {
      const shell = document.createElement('div');
      shell.className = 'shell';
      const main = shell.appendChild(document.createElement('main'));
      main.className = 'empty';
      main.setAttribute('role', 'alert');
      main.appendChild(document.createElement('h2')).textContent = message;
      document.body.replaceChildren(shell);
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', show, { once: true });
    else show();
  }

  // ---- API ----
  // The reply to a call of a route, with its status checked; an error carries the route's message.
  async function call(path, post, body) {
    // Without a session no call is made, and none ends: the page shows why instead.
    if (!(await session)) return new Promise(() => {});
    const init = {
      method: post ? 'POST' : 'GET',
      headers: { 'X-Token': token, 'Content-Type': 'application/json' },
      cache: 'no-store',
    };
    if (post) init.body = JSON.stringify(body === undefined ? null : body);
    let reply;
    try {
      reply = await fetch('/api/' + path, init);
    } catch {
      // The program has gone away (or is restarting): there is no status to report.
      throw new Error('Something went wrong (no connection)');
    }
    if (reply.status < 200 || reply.status > 299) {
      let data = null;
      try { data = await reply.json(); } catch { data = null; }
      const text = data && typeof data === 'object' && typeof data.error === 'string' ? data.error : '';
      throw new Error(text || 'Something went wrong (' + reply.status + ')');
    }
    return reply;
  }

  async function api(path, body) {
    const reply = await call(path, arguments.length > 1, body);
    try { return await reply.json(); } catch { return null; }
  }

  // A GET route's reply as text, for a page that reads a long reply a piece at a time.
  async function apiText(path) {
    const reply = await call(path, false);
    try { return await reply.text(); } catch { throw new Error('Something went wrong (no connection)'); }
  }

  // A page may name the GET route whose reply it needs first, in data-first on this script's tag:
  // it is asked for the moment the session is there, while the page's own script still loads.
  const firstRoute = (document.currentScript && document.currentScript.dataset.first) || '';
  let firstReply = firstRoute ? apiText(firstRoute) : null;
  if (firstReply) firstReply.catch(() => { /* the page hears of it when it takes the reply */ });

  // The text of a GET route: the early reply the first time the page asks for its route, then fresh.
  function first(path) {
    const early = path === firstRoute ? firstReply : null;
    firstReply = null;
    return early || apiText(path);
  }

  // ---- event stream ----
  const handlers = new Map();

  function on(name, handler) {
    handlers.set(String(name), handler);
  }

  function connect() {
    const stream = new EventSource('/api/events?t=' + encodeURIComponent(token));
    // Listeners are bound to names, not handlers: a replaced handler takes effect at once,
    // while a name first registered now waits for the next connection.
    for (const name of handlers.keys()) {
      stream.addEventListener(name, (event) => {
        const handler = handlers.get(name);
        if (typeof handler !== 'function') return;
        let data;
        try { data = JSON.parse(event.data); } catch { return; }
        try { handler(data); } catch (err) { console.error(err); }
      });
    }
    stream.onerror = () => {
      stream.close();
      setTimeout(connect, 2000);
    };
  }

  // With a session, and after the page's own script has registered its handlers. A bare 0 ms
  // timer is not enough: it can fire while the parser still waits for the page's script to arrive.
  const firstConnect = () => session.then((ok) => { if (ok) setTimeout(connect, 0); });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', firstConnect, { once: true });
  else firstConnect();

  // ---- text helpers ----
  const entities = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function esc(value) {
    if (value === undefined || value === null || value === '') return '';
    return String(value).replace(/[&<>"']/g, (c) => entities[c]);
  }

  // Markup that html`` made, or that a caller vouches for; every other value is text.
  class Markup {
    constructor(text) { this.text = text; }
    toString() { return this.text; }
  }

  function piece(value) {
    if (value instanceof Markup) return value.text;
    if (Array.isArray(value)) return value.map(piece).join('');
    // So that ${condition && html`…`} leaves nothing when the condition is false.
    if (value === false || value === null || value === undefined) return '';
    return esc(value);
  }

  // A tagged template for markup: every value is escaped unless it is markup itself (or a list
  // of such), so a text from the store can never become part of the page's structure.
  function html(strings, ...values) {
    let out = strings[0];
    for (let i = 0; i < values.length; i++) out += piece(values[i]) + strings[i + 1];
    return new Markup(out);
  }

  function icon(name, fill) {
    return html`<span class="${fill ? 'ms fill' : 'ms'}" aria-hidden="true">${name}</span>`;
  }

  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];

  function size(bytes) {
    let value = Number(bytes);
    if (!(value > 0)) return '0 KB';
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit++;
    }
    if (unit === 0) return value + ' bytes';
    return (value < 10 ? value.toFixed(1) : String(Math.round(value))) + ' ' + units[unit];
  }

  // ---- dialog ----
  let dialogCount = 0;

  function dialog(options) {
    const o = options || {};
    const okLabel = o.ok === undefined || o.ok === null || o.ok === '' ? 'OK' : o.ok;
    const cancelLabel = o.cancel === undefined ? 'Cancel' : o.cancel;
    const id = 'm3-dialog-' + ++dialogCount;

    const scrim = document.createElement('div');
    scrim.className = 'scrim';
    // The text is shown as text unless the caller made it with html``.
    const described = o.text ? html` aria-describedby="${id}-text"` : '';
    const top = o.icon ? html`<span class="ms top" aria-hidden="true">${o.icon}</span>` : '';
    const text = o.text ? html`<p id="${id}-text">${o.text}</p>` : '';
    const cancel = cancelLabel ? html`<button type="button" class="btn text" data-answer="0">${cancelLabel}</button>` : '';
    scrim.innerHTML = html`<div class="dialog" role="dialog" aria-modal="true" aria-labelledby="${id}-title"${described}>${top}<h2 id="${id}-title">${o.title}</h2>${text}<div class="actions">${cancel}<button type="button" class="${o.danger ? 'btn danger' : 'btn'}" data-answer="1">${okLabel}</button></div></div>`.text;

    const previousFocus = document.activeElement;

    return new Promise((resolve) => {
      let ended = false;
      const end = (answer) => {
        if (ended) return;
        ended = true;
        document.removeEventListener('keydown', onKey, true);
        scrim.remove();
        if (previousFocus && previousFocus.isConnected && typeof previousFocus.focus === 'function') {
          previousFocus.focus({ preventScroll: true });
        }
        resolve(answer);
      };
      const onKey = (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          end(false);
        } else if (event.key === 'Tab') {
          // Keep the focus inside the modal dialog.
          const buttons = [...scrim.querySelectorAll('button')];
          const at = buttons.indexOf(document.activeElement);
          const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
          event.preventDefault();
          buttons[next].focus();
        }
      };
      scrim.addEventListener('click', (event) => {
        if (event.target === scrim) { end(false); return; }
        const button = event.target.closest('button[data-answer]');
        if (button && scrim.contains(button)) end(button.dataset.answer === '1');
      });
      document.addEventListener('keydown', onKey, true);
      document.body.appendChild(scrim);
      scrim.querySelector('button[data-answer="1"]').focus();
    });
  }

  // ---- snackbar ----
  let snackElement = null;
  let snackTimer = 0;

  function snack(message) {
    let element = snackElement && snackElement.isConnected ? snackElement : document.querySelector('.snack');
    if (!element) {
      element = document.createElement('div');
      element.className = 'snack';
      element.setAttribute('role', 'status');
      document.body.appendChild(element);
    } else {
      // Replay the entrance so a replacing message is noticed.
      element.style.animation = 'none';
      void element.offsetWidth;
      element.style.animation = '';
    }
    snackElement = element;
    element.textContent = message === undefined || message === null ? '' : String(message);
    clearTimeout(snackTimer);
    snackTimer = setTimeout(() => {
      element.remove();
      if (snackElement === element) snackElement = null;
    }, 4500);
  }

  // ---- navigation rail ----
  let enterTimer = 0;

  function rail(onChange) {
    const buttons = [...document.querySelectorAll('.nav')];
    const pages = buttons.map((button) => button.getAttribute('data-page'));

    function go(page) {
      for (const button of buttons) {
        const current = button.getAttribute('data-page') === page;
        button.classList.toggle('on', current);
        if (current) button.setAttribute('aria-current', 'page');
        else button.removeAttribute('aria-current');
      }
      try { localStorage.setItem('page', page); } catch { /* not kept across runs then */ }
      const body = document.body;
      // Drop and re-add so a quick second switch plays the entrance again.
      body.removeAttribute('data-enter');
      void body.offsetWidth;
      body.setAttribute('data-enter', '');
      clearTimeout(enterTimer);
      enterTimer = setTimeout(() => body.removeAttribute('data-enter'), 600);
      if (typeof onChange === 'function') onChange(page);
    }

    for (const button of buttons) {
      button.addEventListener('click', () => go(button.getAttribute('data-page')));
    }

    let start = pages[0];
    let stored = null;
    try { stored = localStorage.getItem('page'); } catch { stored = null; }
    if (stored !== null && pages.includes(stored)) start = stored;
    let fragment = location.hash.slice(1);
    try { fragment = decodeURIComponent(fragment); } catch { /* use it as written */ }
    if (pages.includes(fragment)) start = fragment;
    if (start !== undefined && start !== null) go(start);
    return go;
  }

  // ---- icon font ----
  // Icons are ligatures; without the font their names would show as words, so hide them.
  const iconFont = '24px "Material Symbols Rounded"';
  const iconFontLoaded = () => {
    if (!document.fonts) return false;
    let face = false;
    document.fonts.forEach((f) => {
      if (f.status === 'loaded' && f.family.replace(/["']/g, '') === 'Material Symbols Rounded') face = true;
    });
    return face && document.fonts.check(iconFont, 'home');
  };
  const loadIconFont = () => {
    if (!document.fonts || typeof document.fonts.load !== 'function') return;
    document.fonts.load(iconFont, 'home').then((faces) => {
      if (!faces || faces.length === 0) root.classList.add('noicons');
      else root.classList.remove('noicons'); // a slow font that arrived after all
    }, () => root.classList.add('noicons'));
  };
  // The font is known once its style sheet is: this script may run before the sheet's tag is read.
  const watchIconFont = () => {
    const sheet = document.getElementById('icon-font');
    if (sheet && !sheet.sheet) {
      sheet.addEventListener('load', loadIconFont, { once: true });
      sheet.addEventListener('error', () => root.classList.add('noicons'), { once: true });
    } else {
      loadIconFont();
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchIconFont, { once: true });
  else watchIconFont();
  setTimeout(() => {
    if (!iconFontLoaded()) root.classList.add('noicons');
  }, 4000);

  // ---- wavy progress bar ----
  const svgNS = 'http://www.w3.org/2000/svg';
  const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;

  function wave(x0, x1, cy, phase) {
    if (!(x1 > x0)) return '';
    let d = '';
    const point = (x) => {
      const edge = Math.min(x - x0, x1 - x);
      const damping = Math.min(1, 0.3 + edge / 10);
      const y = cy + 3 * damping * Math.sin((2 * Math.PI * (x - phase)) / 36);
      d += (d ? 'L' : 'M') + x.toFixed(1) + ' ' + y.toFixed(2);
    };
    let x = x0;
    for (; x < x1; x += 2) point(x);
    point(x1);
    return d;
  }

  const line = (x0, x1, cy) => 'M' + x0.toFixed(1) + ' ' + cy.toFixed(2) + 'L' + x1.toFixed(1) + ' ' + cy.toFixed(2);
  const easeOut = (x) => 1 - Math.pow(1 - x, 3);

  class WavyProgress extends HTMLElement {
    static get observedAttributes() { return ['value']; }

    constructor() {
      super();
      this.frame = this.frame.bind(this);
      this.raf = 0;
      this.shown = 0;
    }

    target() {
      const raw = this.getAttribute('value');
      if (raw === null || raw.trim() === '') return null;
      const value = Number(raw);
      if (!Number.isFinite(value)) return 0;
      return Math.min(1, Math.max(0, value));
    }

    connectedCallback() {
      const svg = document.createElementNS(svgNS, 'svg');
      svg.setAttribute('aria-hidden', 'true');
      svg.setAttribute('focusable', 'false');
      const path = (colour) => {
        const p = document.createElementNS(svgNS, 'path');
        p.setAttribute('fill', 'none');
        p.setAttribute('stroke-width', '4');
        p.setAttribute('stroke-linecap', 'round');
        p.setAttribute('stroke-linejoin', 'round');
        p.style.stroke = colour;
        svg.appendChild(p);
        return p;
      };
      this.track = path('var(--secondary-c)');
      this.active = path('var(--primary)');
      this.dot = document.createElementNS(svgNS, 'circle');
      this.dot.setAttribute('r', '2');
      this.dot.style.fill = 'var(--primary)';
      svg.appendChild(this.dot);
      this.replaceChildren(svg);
      this.setAttribute('role', 'progressbar');
      this.shown = 0;
      this.started = performance.now();
      this.describe();
      cancelAnimationFrame(this.raf);
      this.raf = requestAnimationFrame(this.frame);
    }

    disconnectedCallback() {
      cancelAnimationFrame(this.raf);
      this.raf = 0;
    }

    attributeChangedCallback() {
      if (this.isConnected) this.describe();
    }

    // Assistive technology hears the target, not the animated fraction.
    describe() {
      const p = this.target();
      if (p === null) {
        this.removeAttribute('aria-valuenow');
        this.removeAttribute('aria-valuemin');
        this.removeAttribute('aria-valuemax');
      } else {
        this.setAttribute('aria-valuemin', '0');
        this.setAttribute('aria-valuemax', '100');
        this.setAttribute('aria-valuenow', String(Math.round(100 * p)));
      }
    }

    frame(now) {
      if (!this.isConnected) return;
      this.raf = requestAnimationFrame(this.frame);
      const w = this.clientWidth;
      if (!w) return;
      const h = this.clientHeight || 16;
      const cy = h / 2;
      const t = Math.max(0, (now - this.started) / 1000);
      const phase = reducedMotion && reducedMotion.matches ? 0 : 40 * t;
      const p = this.target();

      if (p === null) {
        const c = (t % 1.8) / 1.8;
        const head = 2 + (w - 4) * easeOut(Math.min(1, 1.25 * c));
        const tail = 2 + (w - 4) * easeOut(Math.max(0, 1.25 * c - 0.25));
        this.active.setAttribute('d', wave(tail, head, cy, phase));
        let track = '';
        if (tail > 8) track += line(2, tail - 6, cy);
        if (head + 6 < w - 2) track += line(head + 6, w - 2, cy);
        this.track.setAttribute('d', track);
        this.dot.style.display = 'none';
        return;
      }

      this.shown += (p - this.shown) * 0.18;
      const end = 2 + (w - 4) * this.shown;
      this.active.setAttribute('d', wave(2, end, cy, phase));
      this.track.setAttribute('d', end + 6 < w - 2 ? line(end + 6, w - 2, cy) : '');
      this.dot.style.display = '';
      this.dot.setAttribute('cx', String(w - 2));
      this.dot.setAttribute('cy', String(cy));
    }
  }

  if (!customElements.get('wavy-progress')) customElements.define('wavy-progress', WavyProgress);

  window.M3 = Object.freeze({ api, first, on, esc, html, icon, size, dialog, snack, rail });
})();
