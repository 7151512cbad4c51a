// The built front end in Debian's chromium: serves DIST on 127.0.0.1 under the shell's content policy,
// gives each page a stand-in bridge, and fails on any console error, page error, failed request or
// missing view. Usage: node scripts/browser-check.mjs DIST [CHROMIUM]
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const dist = process.argv[2];
const executablePath = process.argv[3] ?? process.env.QUILLON_CHROMIUM ?? '/usr/bin/chromium';
if (!dist) {
  console.error('usage: node scripts/browser-check.mjs DIST [CHROMIUM]');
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
function stubBridge({ label, settings }) {
  if (label === undefined) return;
  const listeners = new Map();
  const calls = [];
  const api = {
    invoke(name, args) {
      calls.push({ name, args: args ?? {} });
      if (name === 'get_settings') return Promise.resolve({ settings });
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

async function open(context, { label, settings = {}, hash = '' }) {
  const page = await context.newPage();
  const name = `${label ?? 'no label'}${hash}`;
  page.on('console', (message) => {
    if (message.type() === 'error') fail(`${name}: console error: ${message.text()}`);
  });
  page.on('pageerror', (error) => fail(`${name}: page error: ${error.message}`));
  page.on('requestfailed', (request) => fail(`${name}: request failed: ${request.url()} ${request.failure()?.errorText}`));
  page.on('response', (response) => {
    if (response.status() >= 400) fail(`${name}: ${response.status()} for ${response.url()}`);
  });
  await page.addInitScript(stubBridge, { label, settings });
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

  const bare = await open(context, { hash: '#pill' });
  await expectTrue(bare, 'outside the shell: "#pill" did not route to the pill',
    () => document.documentElement.classList.contains('ql-pill-window') && document.querySelector('.ql-pill') !== null);
  const region = await open(context, { label: 'region-inbox', hash: '#pill' });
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
} finally {
  await browser.close();
  server.close();
}

if (failures.length > 0) {
  for (const failure of failures) console.error('FAIL ' + failure);
  process.exit(1);
}
console.log('browser check passed');
