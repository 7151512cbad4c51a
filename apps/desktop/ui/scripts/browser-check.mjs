// The built front end in Debian's chromium: serves DIST on 127.0.0.1 under the shell's content policy,
// gives each page a stand-in bridge, and fails on any console error, page error, failed request or
// missing view. With --shots DIR it leaves a screenshot of each region card form and of the cheat-sheet
// window in each theme in DIR.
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

// The stand-in bridge, defined before the page's scripts as the shell's own is.
// Region cards are answered from `cards` by slug; a region action and guide_dock are recorded and
// answered with null.
function stubBridge({ label, settings, cards, theme }) {
  if (theme !== undefined) localStorage.setItem('ql_theme', theme);
  if (label === undefined) return;
  const listeners = new Map();
  const calls = [];
  const api = {
    invoke(name, args) {
      calls.push({ name, args: args ?? {} });
      if (name === 'get_settings') return Promise.resolve({ settings });
      if (name === 'region_card_state') return Promise.resolve(cards[args?.slug] ?? null);
      if (name === 'region_action' || name === 'guide_dock') return Promise.resolve(null);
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

async function open(context, { label, settings = {}, cards = {}, theme, hash = '', viewport }) {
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
  await page.addInitScript(stubBridge, { label, settings, cards, theme });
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
  await expectTrue(main, 'main: the main view did not render', () => document.querySelector('#root .ql-standin') !== null);
  await expectTrue(main, 'main: html carries ql-pill-window', () => !document.documentElement.classList.contains('ql-pill-window'));
  await expectTrue(main, 'main: not dark by default', () => document.documentElement.dataset.theme === 'dark');
  await expectTrue(main, 'main: the stylesheet did not apply',
    () => getComputedStyle(document.body).backgroundColor === 'rgb(14, 16, 19)');

  const pill = await open(context, { label: 'pill' });
  await expectTrue(pill, 'pill: no ql-pill-window on html', () => document.documentElement.classList.contains('ql-pill-window'));
  await expectTrue(pill, 'pill: the page around the card is not transparent',
    () => getComputedStyle(document.body).backgroundColor === 'rgba(0, 0, 0, 0)');
  await expectTrue(pill, 'pill: no pill rendered', () => document.querySelector('.ql-pill') !== null);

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
      if (shotsDir && viewport.width === 430) await page.screenshot({ path: join(shotsDir, `guide-${theme}.png`) });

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
} finally {
  await browser.close();
  server.close();
}

if (failures.length > 0) {
  for (const failure of failures) console.error('FAIL ' + failure);
  process.exit(1);
}
console.log('browser check passed');
