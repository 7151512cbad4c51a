// Times the Dictate page under live speech, run by hand on a built front end:
//   node scripts/dictate-bench.mjs DIST [CHROMIUM] [--display-rate]
// With `ql_trace` set, loads a 3,000-piece document into the main window's Dictate page, sends 20 full
// payloads that each repeat the document less its last word (as an undo does), then 200 aligned appends
// of one word each, one per animation frame, and reads the page's own trace lines ("trace: doc append
// +1p → paint N ms"). Prints the median and the 90th percentile of those paint times for the appends and
// for the full payloads; beside them the script time of each append (from the event to the end of its
// render, before the browser paints). Fails when the appends' median paint exceeds 8 ms.
// Chromium draws frames as soon as they are ready, so the figures are the page's own work; with
// --display-rate it keeps the display's 60 frames a second, and each figure then also holds the wait for
// the next frame (up to 16.7 ms), so the limit is not applied.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const displayRate = process.argv.includes('--display-rate');
const [dist] = positional;
const executablePath = positional[1] ?? process.env.QUILLON_CHROMIUM ?? '/usr/bin/chromium';
if (!dist) {
  console.error('usage: node scripts/dictate-bench.mjs DIST [CHROMIUM] [--display-rate]');
  process.exit(2);
}
const PIECES = 3000;
const APPENDS = 200;
const FULLS = 20;
const LIMIT_MS = 8;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const server = createServer(async (request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  try {
    const file = join(dist, path === '/' ? 'index.html' : path);
    const body = await readFile(file);
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/`;

function stubBridge({ pieces }) {
  localStorage.setItem('ql_trace', '1');
  const listeners = new Map();
  const words = Array.from({ length: pieces }, (_, i) => ({
    prefix: i === 0 ? '' : i % 40 === 0 ? '\n\n' : ' ', text: `word${i}`, provenance: { tok: { seq: i + 1 } },
  }));
  const doc = { mode: 'full', from: 0, pieces: words, raw: '', words: pieces, session_id: 'bench', listening: true };
  const answers = {
    get_doc: doc, mic_access_status: 'granted', model_setup_status: null, get_settings: { settings: { on_launch: 'resume' }, models: [] },
    account_status: { signed_in: false }, globals_list: [], templates_list: [], macros_list: [],
  };
  const api = {
    invoke: (name) => (name in answers ? Promise.resolve(JSON.parse(JSON.stringify(answers[name]))) : Promise.reject('unknown')),
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
  };
  Object.defineProperty(api, 'label', { value: 'main' });
  Object.defineProperty(window, 'quillon', { value: Object.freeze(api) });
  window.__emit = (event, payload) => {
    for (const fn of Array.from(listeners.get(event) ?? [])) fn({ event, payload });
  };
}

const args = displayRate ? [] : ['--disable-frame-rate-limit', '--disable-gpu-vsync'];
if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
let appendMedian = 0;
const browser = await chromium.launch({ executablePath, headless: true, args });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const traces = [];
  page.on('console', (message) => {
    const found = /^trace: doc (\w+) \+(\d+)p → paint ([\d.]+) ms$/.exec(message.text());
    if (found) traces.push({ mode: found[1], ms: Number(found[3]) });
  });
  await page.addInitScript(stubBridge, { pieces: PIECES });
  await page.goto(base + 'index.html', { waitUntil: 'networkidle' });
  await page.waitForFunction((n) => document.querySelectorAll('[data-pi]').length === n, PIECES, { timeout: 20000 });
  // Full payloads: the document sent whole again, each time less its last word (an undo).
  for (let i = 1; i <= FULLS; i += 1) {
    await page.evaluate((n) => new Promise((done) => {
      const words = Array.from({ length: n }, (_, k) => ({ prefix: k === 0 ? '' : k % 40 === 0 ? '\n\n' : ' ', text: `word${k}`, provenance: { tok: { seq: k + 1 } } }));
      window.__emit('doc', { mode: 'full', from: 0, pieces: words, raw: '', words: n, session_id: 'bench', listening: true });
      requestAnimationFrame(() => requestAnimationFrame(done));
    }), PIECES - i);
  }
  const held = PIECES - FULLS;
  const scripts = [];
  for (let i = 0; i < APPENDS; i += 1) {
    scripts.push(await page.evaluate((from) => new Promise((done) => {
      const start = performance.now();
      window.__emit('doc', {
        mode: 'append', from, pieces: [{ prefix: ' ', text: `new${from}`, provenance: { tok: { seq: from + 1 } } }],
        raw: ` new${from}`, words: from + 1, session_id: 'bench', listening: true,
      });
      // The page renders in a microtask queued by the event; a few microtasks later it is done (a task
      // would wait behind the frames the browser now draws back to back).
      Promise.resolve().then(() => undefined).then(() => undefined).then(() => {
        const script = performance.now() - start;
        requestAnimationFrame(() => requestAnimationFrame(() => done(script)));
      });
    }), held + i));
  }
  const stats = (mode) => {
    // The first full payload is the document's first load.
    const ms = traces.filter((t) => t.mode === mode).slice(mode === 'full' ? 1 : 0).map((t) => t.ms).sort((a, b) => a - b);
    const at = (q) => ms[Math.min(ms.length - 1, Math.floor(q * ms.length))];
    if (mode === 'append') appendMedian = at(0.5);
    return `${mode}: ${ms.length} payloads, median ${at(0.5)} ms, 90th percentile ${at(0.9)} ms`;
  };
  console.log(stats('append'));
  console.log(stats('full'));
  scripts.sort((a, b) => a - b);
  console.log(`append script time: median ${scripts[APPENDS >> 1].toFixed(1)} ms, 90th percentile ${scripts[Math.floor(APPENDS * 0.9)].toFixed(1)} ms`);
} finally {
  await browser.close();
  server.close();
}
if (!displayRate && !(appendMedian <= LIMIT_MS)) {
  console.error(`the appends' median paint is above ${LIMIT_MS} ms`);
  process.exit(1);
}
