// The built front end in Debian's chromium: serves DIST on 127.0.0.1 under the shell's content policy,
// gives each page a stand-in bridge, and fails on any console error, page error, failed request or
// missing view. The main window's pages, keys, panels, toasts and diff overlay are checked too. With
// --shots DIR it leaves the screenshots in DIR as `<view>-<theme>.png`: each region card form, the
// cheat-sheet window, and the main window's pages, panels, a do card, toasts and the diff overlay.
// Usage: node scripts/browser-check.mjs DIST [CHROMIUM] [--shots DIR]
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const positional = [];
let shotsDir = null;
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] === '--shots') shotsDir = process.argv[++i] ?? null;
  else positional.push(process.argv[i]);
}
const [dist, chromiumArg] = positional;
const executablePath = chromiumArg ?? process.env.QUILLON_CHROMIUM ?? '/usr/bin/chromium';
if (!dist || (process.argv.includes('--shots') && !shotsDir)) {
  console.error('usage: node scripts/browser-check.mjs DIST [CHROMIUM] [--shots DIR]');
  process.exit(2);
}

// The shell's policy with its one origin as 'self': inline scripts are refused here as they are there.
const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json', '.woff2': 'font/woff2',
};

const server = createServer(async (request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  const file = join(dist, path === '/' ? 'index.html' : path);
  try {
    const body = await readFile(file);
    response.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': POLICY,
      'X-Content-Type-Options': 'nosniff',
    });
    response.end(body);
  } catch {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found');
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/`;

// The stand-in bridge, defined before the page's scripts as the shell's own is: region cards are
// answered from `cards` by slug, a region action and guide_dock are recorded and answered with null,
// other commands get canned answers by name (a name listed in `refused` rejects); every call is recorded.
function stubBridge({ label, settings, cards, theme, answers, refused }) {
  if (theme !== undefined) localStorage.setItem('ql_theme', theme);
  if (label === undefined) return;
  const listeners = new Map();
  const calls = [];
  const api = {
    invoke(name, args) {
      calls.push({ name, args: args ?? {} });
      if (name === 'get_settings') return Promise.resolve({ settings, models: [] });
      if (name === 'region_card_state') return Promise.resolve(cards[args?.slug] ?? null);
      if (name === 'region_action' || name === 'guide_dock') return Promise.resolve(null);
      if (refused.includes(name)) return Promise.reject(name + ' refused by the check');
      if (Object.prototype.hasOwnProperty.call(answers, name)) return Promise.resolve(JSON.parse(JSON.stringify(answers[name])));
      return Promise.reject('unknown command: ' + name);
    },
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
  };
  Object.defineProperty(api, 'label', { value: label, enumerable: true });
  Object.defineProperty(window, 'quillon', { value: Object.freeze(api) });
  Object.defineProperty(window, '__bridge', {
    value: {
      calls,
      emit(event, payload) {
        for (const fn of Array.from(listeners.get(event) ?? [])) fn({ event, payload: JSON.parse(JSON.stringify(payload)) });
      },
    },
  });
}

const failures = [];
const fail = (what) => failures.push(what);

const args = typeof process.getuid === 'function' && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath, headless: true, args });

// What the main window's frame asks for as it starts, answered with a small session.
const FRAME_ANSWERS = {
  model_setup_status: { tier: 'dictation', phase: 'ready', pct: -1, detail: '' },
  mic_access_status: 'granted',
  get_doc: {
    mode: 'full', from: 0, raw: 'hello from the browser check', words: 5, session_id: 's-1', listening: false,
    variables: [{ name: 'intro', kind: 'region', at_tok: 1, end_tok: 2 }],
    pieces: [
      { prefix: '', text: 'Hello', provenance: { tok: { seq: 1 } } },
      { prefix: ' ', text: 'from', provenance: { tok: { seq: 2 } } },
      { prefix: ' ', text: 'the tidy', provenance: { event: { seq: 7 } } },
      { prefix: ' ', text: 'browser check.', provenance: { tok: { seq: 4 } } },
      { prefix: '\n\n', text: 'A second paragraph <b>stays text</b>.', provenance: { tok: { seq: 5 } } },
    ],
  },
  event_info: { function: 'fix_grammar', tier: 3, scope: 'last paragraph', diff: { before: 'the tidy', after: 'the tidied' } },
  docard_apply: null,
  docard_cancel: null,
  account_status: { signed_in: false },
  globals_list: [],
  templates_list: [],
  macros_list: [],
  provider_status: {},
  command: null,
  retry_t3: null,
};

async function open(context, { label, settings = {}, cards = {}, theme, hash = '', viewport, answers = {}, refused = [] }) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const name = `${label ?? 'no label'}${hash}`;
  page.on('console', (message) => {
    if (message.type() === 'error') fail(`${name}: console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => fail(`${name}: page error: ${error.message}`));
  page.on('requestfailed', (request) => fail(`${name}: request failed: ${request.url()} ${request.failure()?.errorText}`));
  page.on('response', (response) => {
    if (response.status() >= 400) fail(`${name}: ${response.status()} for ${response.url()}`);
  });
  await page.addInitScript(stubBridge, { label, settings, cards, theme, answers, refused });
  await page.goto(base + 'index.html' + hash, { waitUntil: 'networkidle' });
  return page;
}

async function expectTrue(page, what, fn, arg) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 5000 });
  } catch {
    fail(what);
  }
}

try {
  const context = await browser.newContext();

  // Routes: the label wins over the hash; without a label the hash decides.
  const main = await open(context, { label: 'main', hash: '#pill' });
  await expectTrue(main, 'main: the main view did not render', () => document.querySelector('#root .ql-navrail') !== null);
  await expectTrue(main, 'main: html carries ql-pill-window', () => !document.documentElement.classList.contains('ql-pill-window'));
  await expectTrue(main, 'main: not dark by default', () => document.documentElement.dataset.theme === 'dark');
  await expectTrue(main, 'main: the stylesheet did not apply',
    () => getComputedStyle(document.body).backgroundColor === 'rgb(14, 16, 19)');

  const pill = await open(context, { label: 'pill' });
  await expectTrue(pill, 'pill: no ql-pill-window on html', () => document.documentElement.classList.contains('ql-pill-window'));
  await expectTrue(pill, 'pill: the page around the card is not transparent',
    () => getComputedStyle(document.body).backgroundColor === 'rgba(0, 0, 0, 0)');
  await expectTrue(pill, 'pill: no pill rendered', () => document.querySelector('.ql-pill') !== null);
  // Only the main window loads the main window's module.
  const loadsApp = () => performance.getEntriesByType('resource').some((entry) => /\/assets\/App-[^/]*\.js$/.test(entry.name));
  if (!(await main.evaluate(loadsApp))) fail('main: the main window module was not loaded');
  if (await pill.evaluate(loadsApp)) fail('pill: the main window module was loaded');

  const bare = await open(context, { hash: '#pill' });
  await expectTrue(bare, 'outside the shell: "#pill" did not route to the pill',
    () => document.documentElement.classList.contains('ql-pill-window') && document.querySelector('.ql-pill') !== null);
  const inbox = { app: null, attached: false, md: '', name: 'Inbox', slug: 'inbox', text: '', tier: 'c' };
  const region = await open(context, { label: 'region-inbox', hash: '#pill', cards: { inbox } });
  await expectTrue(region, 'region: the label did not win over the hash',
    () => document.documentElement.classList.contains('ql-pill-window') && document.querySelector('[data-region="inbox"]') !== null);

  // The theme chosen in one window reaches the others of the same storage.
  const steps = [['light', 'light'], ['auto', null], ['dark', 'dark']];
  for (const [value, expected] of steps) {
    await main.evaluate((v) => localStorage.setItem('ql_theme', v), value);
    await expectTrue(pill, `theme ${value}: the pill window did not follow`, (e) => (document.documentElement.getAttribute('data-theme') ?? null) === e, expected);
  }

  // The pill's four forms, each from the setting the native side gives.
  for (const form of ['cardhud', 'card', 'capsule', 'bar']) {
    const page = await open(context, { label: 'pill', settings: { pill_style: form } });
    await expectTrue(page, `pill form ${form}: not rendered`, (f) => document.querySelector(`.ql-pill[data-form="${f}"]`) !== null, form);
    await page.evaluate(() =>
      window.__bridge.emit('pill', { kind: 'doc', gen: 1, formed: 'Hello from the browser check.', words: 5, listening: true, hold: true }));
    await expectTrue(page, `pill form ${form}: the formed text is not shown`,
      () => document.querySelector('.ql-pill')?.textContent?.includes('Hello from the browser check.') === true);
    await page.close();
  }
  await context.close();

  // Region cards in their window's size: live, parked and attached, in both themes. The text comes
  // from other applications, so markup in it must stay text (an image would also break the policy).
  const foreign = 'Call <b>Ana</b> <img src=x onerror="document.title=1"> at 5';
  const cardForms = {
    live: { app: 'gedit', attached: false, md: '', name: 'Meeting Notes', slug: 'meeting-notes', tier: 'a',
            text: 'Agenda\n- budget review\n- ' + foreign },
    card: { app: 'Text Editor', attached: false, md: '', name: 'Q3 plan!', slug: 'q3-plan', tier: 'c', text: '' },
    attached: { app: null, attached: true, md: '', name: 'Café', slug: 'cafe', tier: 'c', text: foreign },
  };
  const themeColours = {
    dark: { float: 'rgba(26, 29, 34, 0.92)', strong: 'rgb(185, 211, 238)' },
    light: { float: 'rgba(250, 250, 252, 0.94)', strong: 'rgb(43, 80, 121)' },
  };
  if (shotsDir) await mkdir(shotsDir, { recursive: true });
  for (const [theme, colours] of Object.entries(themeColours)) {
    const cardsContext = await browser.newContext();
    for (const [form, card] of Object.entries(cardForms)) {
      const what = `region card ${form} (${theme})`;
      const page = await open(cardsContext, {
        label: `region-${card.slug}`, cards: { [card.slug]: card }, theme, viewport: { width: 340, height: 230 },
      });
      const shown = (selector) => `document.querySelector('section[data-region="${card.slug}"]')${selector}`;
      await expectTrue(page, `${what}: not rendered in its theme`, ([slug, t]) =>
        document.querySelector(`section[data-region="${slug}"]`) !== null && document.documentElement.dataset.theme === t,
        [card.slug, theme]);
      const look = await page.evaluate((slug) => {
        const root = document.querySelector(`section[data-region="${slug}"]`);
        const dot = root?.querySelector('[role="img"]');
        const body = root?.querySelector('[role="region"]');
        const buttons = Array.from(root?.querySelectorAll('button') ?? []);
        return {
          page: getComputedStyle(document.body).backgroundColor,
          background: root && getComputedStyle(root).backgroundColor,
          radius: root && getComputedStyle(root).borderRadius,
          height: root?.getBoundingClientRect().height,
          dot: dot && getComputedStyle(dot).backgroundColor,
          body: body?.textContent,
          buttons: buttons.map((b) => `${b.textContent}${b.disabled ? ' (disabled)' : ''}`),
          markup: root?.querySelector('b, img') !== null,
          title: document.title,
        };
      }, card.slug);
      const expected = {
        page: 'rgba(0, 0, 0, 0)',
        background: colours.float,
        radius: '13px',
        height: 230,
        dot: card.tier === 'a' ? 'rgb(207, 169, 107)' : colours.strong,
        body: card.text === '' ? `region pinned — say “quill region ${card.name}”, then dictate` : card.text,
        buttons: card.attached ? ['Unpin ✓ (disabled)'] : ['Dictate here', 'Unpin ✓'],
        markup: false,
        title: 'Quillon',
      };
      if (JSON.stringify(look) !== JSON.stringify(expected))
        fail(`${what}: shows ${JSON.stringify(look)}, expected ${JSON.stringify(expected)}`);
      if (shotsDir) await page.screenshot({ path: join(shotsDir, `region-${form}-${theme}.png`), omitBackground: true });
      await page.close();
    }
    await cardsContext.close();
  }

  // A card follows the events of its own slug and sends its actions under the region's name.
  const cardsContext = await browser.newContext();
  const live = cardForms.live;
  const page = await open(cardsContext, { label: `region-${live.slug}`, cards: { [live.slug]: live } });
  await expectTrue(page, 'region card: not rendered', () => document.querySelector('section[data-region]') !== null);
  await page.evaluate((card) => {
    window.__bridge.emit('region_card', { ...card, slug: 'other', text: 'not for this card' });
    window.__bridge.emit('region_card', { ...card, text: 'Fresh words.' });
  }, live);
  await expectTrue(page, 'region card: the event of its slug did not replace the text',
    () => document.querySelector('[role="region"]')?.textContent === 'Fresh words.');
  await page.getByRole('button', { name: 'Dictate here' }).click({ timeout: 5000 }).catch(() => fail('region card: no "Dictate here" button'));
  await expectTrue(page, 'region card: "Dictate here" did not send the action',
    () => window.__bridge.calls.some((c) => c.name === 'region_action' && c.args.name === 'Meeting Notes' && c.args.action === 'dictate'));
  await cardsContext.close();

  // The cheat-sheet window at its opening size and at its smallest, in both themes: the dense sheet fits
  // the width, the search takes typed keys and filters, Control+f returns to it, and "Dock into the app"
  // asks to dock once.
  const surfaces = { dark: 'rgb(14, 16, 19)', light: 'rgb(228, 230, 233)' };
  for (const [theme, surface] of Object.entries(surfaces)) {
    const guideContext = await browser.newContext();
    for (const viewport of [{ width: 430, height: 580 }, { width: 340, height: 420 }]) {
      const what = `guide window ${viewport.width}x${viewport.height} (${theme})`;
      const page = await open(guideContext, { label: 'guide', theme, viewport });
      await expectTrue(page, `${what}: not rendered in its theme`, (t) =>
        document.querySelectorAll('.ql-cheat.dense .ql-cheat-row').length === 53 && document.documentElement.dataset.theme === t, theme);
      const look = await page.evaluate(() => {
        const main = document.querySelector('main');
        const scroller = main?.querySelector('[role="region"]');
        const rows = Array.from(document.querySelectorAll('.ql-cheat-row'));
        return {
          background: main && getComputedStyle(main).backgroundColor,
          title: document.querySelector('h1')?.textContent,
          focused: document.activeElement?.getAttribute('aria-label'),
          pageScrolls: document.scrollingElement.scrollHeight > innerHeight || document.scrollingElement.scrollWidth > innerWidth,
          sheetScrolls: scroller ? scroller.scrollHeight > scroller.clientHeight : false,
          rowsWider: rows.filter((row) => row.scrollWidth > row.clientWidth + 1).length,
          commandFont: rows[0] && getComputedStyle(rows[0].querySelector('code')).fontWeight,
        };
      });
      const expected = { background: surface, title: 'Cheat sheet', focused: 'Search commands', pageScrolls: false,
                         sheetScrolls: true, rowsWider: 0, commandFont: '600' };
      if (JSON.stringify(look) !== JSON.stringify(expected))
        fail(`${what}: shows ${JSON.stringify(look)}, expected ${JSON.stringify(expected)}`);
      if (shotsDir && viewport.width === 430) await page.screenshot({ path: join(shotsDir, `guide-window-${theme}.png`) });

      await page.keyboard.type(' UNDO ');
      await expectTrue(page, `${what}: typing " UNDO " did not keep the four undo rows`, () =>
        Array.from(document.querySelectorAll('.ql-cheat-row code')).map((c) => c.textContent).join('|') ===
          'quill undo|quill move intro to the start|quill delete each sentence containing basically|quill trim fillers then capitalize sentences');
      await page.getByRole('searchbox', { name: 'Search commands' }).fill(' zzz');
      await expectTrue(page, `${what}: no note quoting a search that matches nothing`, () =>
        document.querySelectorAll('.ql-cheat-group').length === 0 &&
          document.querySelector('.ql-cheat > .ql-cheat-note')?.textContent?.startsWith('Nothing matches “ zzz”.') === true);
      await page.getByRole('region', { name: 'Commands' }).focus();
      await page.keyboard.press('Control+f');
      await expectTrue(page, `${what}: Control+f did not take the keyboard back to the search, its text selected`, () => {
        const field = document.activeElement;
        return field?.getAttribute('aria-label') === 'Search commands' && field.selectionStart === 0 && field.selectionEnd === field.value.length;
      });
      await page.getByRole('button', { name: 'Dock into the app' }).click({ timeout: 5000 })
        .catch(() => fail(`${what}: no "Dock into the app" button`));
      await expectTrue(page, `${what}: "Dock into the app" did not call guide_dock once`, () =>
        window.__bridge.calls.map((c) => `${c.name} ${JSON.stringify(c.args)}`).join('|') === 'guide_dock {}');
      await page.close();
    }
    await guideContext.close();
  }

  await checkMainWindow();
} finally {
  await browser.close();
  server.close();
}

// The main window: its pages, keys, panels, toasts and diff overlay, photographed in both themes.
async function checkMainWindow() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await open(context, { label: 'main', answers: FRAME_ANSWERS, refused: ['guide_popout'] });
  const shoot = async (view, theme) => {
    if (shotsDir) await page.screenshot({ path: join(shotsDir, `${view}-${theme}.png`) });
  };
  const rail = (label) => page.locator('.ql-nav-item', { has: page.locator('.ql-nav-label', { hasText: new RegExp(`^${label}$`) }) });
  const title = () => page.locator('.ql-page-head h1').textContent();
  const calls = () => page.evaluate(() => window.__bridge.calls.map((c) => c.name));
  const emit = (event, payload) => page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);

  await expectTrue(page, 'main: the rail did not render', () => document.querySelector('nav.ql-navrail[aria-label="navigation"]') !== null);
  for (const name of ['model_setup_status', 'mic_access_status', 'get_doc', 'get_settings', 'globals_list', 'templates_list', 'macros_list']) {
    if (!(await calls()).includes(name)) fail(`main: ${name} was not invoked at start`);
  }

  // Keys pressed through the browser.
  await page.keyboard.press('Control+Comma');
  if ((await title()) !== 'Settings') fail('main: Control+Comma did not show Settings');
  if (!(await calls()).includes('provider_status')) fail('main: Control+Comma did not load the provider key sources');
  await page.evaluate(() => document.querySelector('.ql-nav-item')?.focus());
  await page.keyboard.press('Enter');
  if ((await title()) === 'Settings') fail('main: Enter on the focused Home item did not leave Settings');

  // The rail's Cheat sheet falls back to the docked panel when the detached window cannot be shown.
  // Escape in its search clears the text first, the next Escape closes the panel.
  const docked = '.ql-fpanel[data-panel="guide"]';
  await rail('Cheat sheet').click();
  await expectTrue(page, 'main: the docked cheat sheet did not open',
    (p) => document.querySelectorAll(`${p} .ql-cheat.dense .ql-cheat-row`).length === 53, docked);
  await page.locator(`${docked} input[type="search"]`).fill('redact');
  await expectTrue(page, 'main: the docked search did not filter',
    (p) => document.querySelectorAll(`${p} .ql-cheat-row`).length === 1, docked);
  await page.keyboard.press('Escape');
  await expectTrue(page, 'main: Escape in the docked search did not clear it, or closed the panel',
    (p) => document.querySelector(`${p} input[type="search"]`)?.value === '' && document.querySelectorAll(`${p} .ql-cheat-row`).length === 53, docked);
  await page.keyboard.press('Escape');
  await expectTrue(page, 'main: Escape did not close the docked cheat sheet', (p) => document.querySelector(p) === null, docked);

  // guide_dock opens the panel; a detach the native side refuses leaves it open with an error toast;
  // "Open the full Guide" closes it and shows the wide sheet on the Guide page.
  await emit('guide_dock', null);
  await expectTrue(page, 'main: guide_dock did not open the docked cheat sheet', (p) => document.querySelector(p) !== null, docked);
  await page.locator(`${docked} button[aria-label="Detach into an always-on-top window"]`).click();
  await expectTrue(page, 'main: a refused detach did not leave the panel open with an error toast',
    (p) => document.querySelector(p) !== null &&
      document.querySelector('.ql-toast[data-kind="err"]')?.textContent?.includes('guide_popout refused by the check') === true, docked);
  await page.locator(`${docked} .ql-fpanel-foot .ql-chip-act`, { hasText: 'Open the full Guide' }).click();
  await expectTrue(page, 'main: "Open the full Guide" did not show the Guide page with the wide sheet',
    (p) => document.querySelector(p) === null && document.querySelector('.ql-page-head h1')?.textContent === 'Guide' &&
      document.querySelectorAll('.ql-content .ql-cheat.page .ql-cheat-row').length === 53, docked);

  // Text from outside renders as text.
  await emit('app_error', '<img src=x> stays text');
  await expectTrue(page, 'main: an error text was not shown as text',
    () => document.querySelector('.ql-toasts img') === null && document.querySelector('.ql-toasts')?.textContent?.includes('<img src=x> stays text') === true);

  // The Dictate page: the document, the command bar and a do card, with their keys.
  await rail('Dictate').click();
  await expectTrue(page, 'main: the Dictate page does not show the document',
    () => document.querySelector('.ql-doc')?.textContent?.includes('A second paragraph <b>stays text</b>.') === true &&
      document.querySelector('.ql-doc b') === null);
  await page.locator('.ql-palette').fill('  trim fillers ');
  await page.locator('.ql-palette').press('Enter');
  await expectTrue(page, 'main: Enter in the command bar did not run the command',
    () => window.__bridge.calls.some((c) => c.name === 'command' && c.args.text === 'trim fillers'));
  await emit('do_card', { id: 'c1', state: 'ready', intent: 'tidy the intro', program: 'trim fillers',
    preview: { formed_before: 'Hello um from', formed_after: 'Hello from', changes_nothing: false, steps: [] } });
  await expectTrue(page, 'main: the do card did not show', () => document.querySelector('.ql-docard') !== null);

  // Every control carries an accessible name.
  const unnamed = await page.evaluate(() =>
    Array.from(document.querySelectorAll('button, input, select, textarea'))
      .filter((el) => !(el.getAttribute('aria-label') || el.textContent?.trim() || el.getAttribute('placeholder')))
      .map((el) => el.outerHTML.slice(0, 80)));
  for (const el of unnamed) fail(`main: a control without an accessible name: ${el}`);
  await page.keyboard.press('Control+Enter');
  await expectTrue(page, 'main: Control+Enter did not apply the do card', () => window.__bridge.calls.some((c) => c.name === 'docard_apply'));
  await emit('do_card', { id: 'c1', state: 'applied' });
  await expectTrue(page, 'main: an applied do card stayed', () => document.querySelector('.ql-docard') === null);

  for (const theme of ['dark', 'light']) {
    // Closing the shown toasts brings the older ones up: close until none is left.
    await page.evaluate(async () => {
      for (let i = 0; i < 10 && document.querySelector('.ql-toast-x'); i += 1) {
        document.querySelectorAll('.ql-toast-x').forEach((b) => b.click());
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    });
    for (const [label, view] of [['Home', 'home'], ['Dictate', 'dictate'], ['Sessions', 'sessions'], ['Variables', 'variables'],
      ['Macros', 'macros'], ['Templates', 'templates'], ['Settings', 'settings'], ['Guide', 'guide'], ['Account', 'account']]) {
      await rail(label).click();
      await expectTrue(page, `main: ${label} is not marked current`,
        (l) => Array.from(document.querySelectorAll('.ql-nav-item[aria-current="true"] .ql-nav-label')).some((e) => e.textContent === l), label);
      await page.waitForTimeout(400);
      await shoot(view, theme);
    }
    await rail('Notices').click();
    await expectTrue(page, 'main: the Notices panel did not open',
      () => document.querySelector('.ql-fpanel[data-panel="notices"] .ql-notices-empty')?.textContent === 'Nothing needs your attention.');
    await page.waitForTimeout(400);
    await shoot('notices', theme);
    await rail('Notices').click();
    await rail('Cheat sheet').click();
    await expectTrue(page, 'main: the docked cheat sheet did not open', () => document.querySelector('.ql-fpanel[data-panel="guide"]') !== null);
    await page.waitForTimeout(400);
    await shoot('cheatsheet-panel', theme);
    await page.locator('.ql-fpanel[data-panel="guide"] button[aria-label="Close"]').click();

    await rail('Dictate').click();
    await emit('do_card', { id: 'c2', state: 'ready', intent: 'tidy the intro', program: 'trim fillers',
      preview: { formed_before: 'Hello um from', formed_after: 'Hello from', changes_nothing: false, steps: [] } });
    await page.waitForTimeout(400);
    await shoot('docard', theme);
    await emit('do_card', { id: 'c2', state: 'cancelled' });
    await page.locator('.ql-edited').first().click();
    await expectTrue(page, 'main: the edit details did not show', () => document.querySelector('.ql-popover')?.textContent?.includes('fix grammar') === true);
    await page.waitForTimeout(300);
    await shoot('popover', theme);
    await page.mouse.click(640, 700);
    await emit('notices', ['undone', { flushed: { tokens: ['um'] } }, { confirm_required: {} }]);
    await emit('t3_result', { ok: true, event_seq: 3, before: 'the quick brown fox', after: 'the quick red fox jumps' });
    await expectTrue(page, 'main: the toasts did not show', () => document.querySelectorAll('.ql-toast').length === 3);
    await page.waitForTimeout(450);
    await shoot('toasts', theme);
    await page.locator('.ql-chip-act', { hasText: /^diff$/ }).click();
    await expectTrue(page, 'main: the diff overlay did not open', () => document.querySelector('.ql-modal .ql-diff-add') !== null);
    await page.waitForTimeout(350);
    await shoot('diff', theme);
    await page.mouse.click(5, 5);
    await expectTrue(page, 'main: a click on the scrim did not close the diff', () => document.querySelector('.ql-modal') === null);

    if (theme === 'dark') {
      await rail('Dark').click();
      await expectTrue(page, 'main: the theme item did not switch to light', () => document.documentElement.dataset.theme === 'light');
    }
  }
  await context.close();
}

if (failures.length > 0) {
  for (const failure of failures) console.error('FAIL ' + failure);
  process.exit(1);
}
console.log('browser check passed');
