import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { click, mountApp, type Mounted } from '../testing';
import { ActivityLog } from './activity';
import { SEEN_CAP, ToastList } from './toasts';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const texts = (list: ToastList) => list.toasts().map((t) => t.text);

describe('toast list', () => {
  it('keeps the newest six and shows the newest three, oldest of them first', () => {
    const list = new ToastList(new ActivityLog());
    for (let i = 1; i <= 7; i += 1) list.add('info', `t${i}`);
    expect(texts(list)).toEqual(['t2', 't3', 't4', 't5', 't6', 't7']);
    expect(list.shown().map((t) => t.text)).toEqual(['t5', 't6', 't7']);
  });

  it.each([
    ['ok', 4600], ['info', 4600], ['hint', 4600], ['warn', 7000], ['err', 7000], ['flush', 7000],
  ] as const)('a %s toast expires after %i ms', (kind, life) => {
    const list = new ToastList(new ActivityLog());
    list.add(kind, 'x');
    vi.advanceTimersByTime(life - 1);
    expect(texts(list)).toEqual(['x']);
    vi.advanceTimersByTime(1);
    expect(texts(list)).toEqual([]);
  });

  it.each([
    ['confirm', { confirm: true }],
    ['diff', { diff: { before: 'a', after: 'b' } }],
    ['retry seq 0', { retrySeq: 0 }],
    ['lesson', { lesson: 'first-words' }],
  ])('a %s toast is sticky', (_, extra) => {
    const list = new ToastList(new ActivityLog());
    list.add('err', 'stays', extra);
    vi.advanceTimersByTime(60_000);
    expect(texts(list)).toEqual(['stays']);
  });

  it('shows a confirm again once the three infos in front of it expire', () => {
    const list = new ToastList(new ActivityLog());
    list.add('warn', 'confirm?', { confirm: true });
    for (const text of ['a', 'b', 'c']) list.add('info', text);
    expect(list.shown().map((t) => t.text)).toEqual(['a', 'b', 'c']);
    vi.advanceTimersByTime(4600);
    expect(list.shown().map((t) => t.text)).toEqual(['confirm?']);
  });

  it('logs a flush as a warning and every toast once, handing each new one on', () => {
    const log = new ActivityLog();
    const handed: string[] = [];
    const list = new ToastList(log, (toast) => handed.push(toast.kind));
    list.add('flush', 'f');
    list.add('err', 'e');
    list.add('ok', 'o');
    list.remove(list.toasts()[0].id);
    expect(log.entries().map((e) => [e.text, e.kind])).toEqual([['o', ''], ['e', 'err'], ['f', 'warn']]);
    expect(handed).toEqual(['flush', 'err', 'ok']);
  });

  it('rebuilds its seen set once it holds more than 512 ids, without logging a toast twice', () => {
    const log = new ActivityLog();
    const list = new ToastList(log);
    for (let i = 0; i <= SEEN_CAP; i += 1) list.add('info', `t${i}`);
    expect(list.seenCount()).toBe(SEEN_CAP + 1);
    list.add('info', 'next');
    expect(list.seenCount()).toBe(6);
    expect(log.entries().slice(0, 7).map((e) => e.text)).toEqual(['next', 't512', 't511', 't510', 't509', 't508', 't507']);
  });
});

describe('activity log', () => {
  it('keeps the newest 200, newest first, with the local time as HH:MM', () => {
    const log = new ActivityLog(() => new Date(2026, 0, 5, 9, 5, 59));
    for (let i = 1; i <= 201; i += 1) log.add(`e${i}`, '');
    const entries = log.entries();
    expect([entries.length, entries[0].text, entries[0].id, entries[199].text, entries[0].time]).toEqual([200, 'e201', 201, 'e2', '09:05']);
  });
});

describe('toast stack', () => {
  let app: Mounted;
  afterEach(() => app.unmount());

  const stack = () =>
    Array.from(app.root.querySelectorAll('.ql-toast')).map((el) => ({
      cls: el.className,
      text: el.querySelector('.ql-toast-text')?.textContent,
      buttons: Array.from(el.querySelectorAll('.ql-chip-act')).map((b) => b.textContent),
    }));

  it('draws kinds, sticky buttons and the diff overlay; text stays text', async () => {
    app = await mountApp({ command: () => null, retry_t3: () => null });
    act(() => {
      app.bridge.emit('notices', [{ flushed: { tokens: ['alpha', 'beta'] } }, { confirm_required: {} }]);
      app.bridge.emit('t3_result', { ok: true, event_seq: 4, before: 'old <b>words</b>', after: 'new <b>words</b>' });
    });
    expect(stack()).toEqual([
      { cls: 'ql-toast err', text: '“alpha beta” added as text', buttons: [] },
      { cls: 'ql-toast warn sticky', text: 'destructive on the entire session', buttons: ['confirm', 'cancel'] },
      { cls: 'ql-toast sticky', text: 'AI rewrite applied', buttons: ['diff', 'undo'] },
    ]);
    click(Array.from(app.root.querySelectorAll('.ql-chip-act')).find((b) => b.textContent === 'diff'));
    const modal = app.root.querySelector('.ql-modal')!;
    expect(modal.querySelector('h2')?.textContent).toBe('AI rewrite diff');
    expect(modal.querySelector('b')).toBeNull();
    expect(modal.querySelector('.ql-diff-del')?.textContent).toBe('old');
    click(modal);
    expect(app.root.querySelector('.ql-modal')).not.toBeNull();
    click(Array.from(modal.querySelectorAll('button')).find((b) => b.textContent === 'revert'));
    expect(app.root.querySelector('.ql-modal')).toBeNull();
    click(Array.from(app.root.querySelectorAll('.ql-chip-act')).find((b) => b.textContent === 'confirm'));
    expect(app.bridge.calls.filter((c) => c.name === 'command').map((c) => c.args.text)).toEqual(['undo', 'confirm']);
    expect(stack().map((t) => t.text)).toEqual(['“alpha beta” added as text']);
  });

  it('is neither logged again nor given a new timer when the window redraws', async () => {
    app = await mountApp();
    act(() => app.frame.addToast('ok', 'saved'));
    vi.advanceTimersByTime(4000);
    for (const label of ['Guide', 'Home', 'Dictate']) act(() => app.frame.showPage(label.toLowerCase() as 'home'));
    act(() => app.frame.openPanel('activity'));
    vi.advanceTimersByTime(600);
    await act(async () => {});
    expect(stack()).toEqual([]);
    expect(Array.from(app.root.querySelectorAll('.ql-act-row')).map((r) => r.textContent?.slice(5))).toEqual(['saved']);
  });

  it.each([
    [{ ok: false, event_seq: 0, error: 'timeout' }, 'retry', ['retry_t3', { seq: 0 }]],
    [{ ok: true, event_seq: 2, before: 'a', after: 'b' }, 'undo', ['command', { text: 'undo' }]],
  ])('t3_result %o: its %s button sends the command and removes the toast', async (payload, label, call) => {
    app = await mountApp({ retry_t3: () => null, command: () => null });
    act(() => app.bridge.emit('t3_result', payload));
    click(Array.from(app.root.querySelectorAll('.ql-chip-act')).find((b) => b.textContent === label));
    expect(app.bridge.calls.slice(-1).map((c) => [c.name, c.args])).toEqual([call]);
    expect(stack()).toEqual([]);
  });

  it('closes any toast at once with its close button', async () => {
    app = await mountApp();
    act(() => app.frame.addToast('err', 'boom'));
    click(app.root.querySelector('.ql-toast-x'));
    expect(stack()).toEqual([]);
  });

  it('lists the activity log in the Activity panel, or says what lands there', async () => {
    app = await mountApp();
    act(() => app.frame.openPanel('activity'));
    expect(app.root.querySelector('[data-panel="activity"] .ql-notices-empty')?.textContent).toBe(
      'Everything the app does lands here: exports, macro runs, engine notes.');
    act(() => {
      app.bridge.emit('app_error', 'disk full');
      app.bridge.emit('cloud_fallback', 'cloud engine unreachable — using the local one');
    });
    expect(Array.from(app.root.querySelectorAll('.ql-act-row')).map((r) => [r.className, r.querySelector('span')?.textContent])).toEqual([
      ['ql-act-row err', 'cloud engine unreachable — using the local one'],
      ['ql-act-row err', 'disk full'],
    ]);
  });
});
