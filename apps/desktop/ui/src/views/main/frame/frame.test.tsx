import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { SetupItem } from './context';
import { dragPlace } from './FloatingPanel';
import { click, installMainBridge, mountApp, navButton, press, settle, type Mounted } from '../testing';

let app: Mounted | undefined;
afterEach(() => {
  app?.unmount();
  app = undefined;
});

const names = () => app!.bridge.calls.map((c) => c.name);
const panel = (id: string) => app!.root.querySelector<HTMLElement>(`.ql-fpanel[data-panel="${id}"]`);

describe('main window start', () => {
  it('listens before it asks, in the start order, and loads settings, library and macros', async () => {
    const bridge = installMainBridge();
    const listening: Record<string, string[]> = {};
    const events = ['model_setup', 'mic_access', 'doc', 'notices', 'app_error', 'do_card', 't3_result', 'guide_dock', 'cloud_fallback'];
    for (const name of ['model_setup_status', 'mic_access_status', 'get_doc']) {
      bridge.answer(name, () => {
        listening[name] = events.filter((e) => bridge.listeners(e) > 0);
        return null;
      });
    }
    app = await mountApp({}, {}, bridge);
    expect(names()).toEqual(['model_setup_status', 'mic_access_status', 'get_doc', 'get_settings', 'globals_list',
      'templates_list', 'macros_list', 'account_status']);
    expect(listening).toEqual({
      model_setup_status: ['model_setup', 'cloud_fallback'],
      mic_access_status: ['model_setup', 'cloud_fallback'],
      get_doc: ['model_setup', 'mic_access', 'doc', 'notices', 'app_error', 'do_card', 't3_result', 'cloud_fallback'],
    });
    expect(bridge.listeners('guide_dock')).toBe(1);
  });

  it('drops a model_setup_status answer that comes after a model_setup event', async () => {
    let answer: (value: unknown) => void = () => {};
    app = await mountApp({ model_setup_status: () => new Promise((resolve) => (answer = resolve)) });
    act(() => app!.bridge.emit('model_setup', { tier: 'dictation', phase: 'download', pct: 40 }));
    answer({ tier: 'dictation', phase: 'ready', pct: -1 });
    await settle();
    expect(app.frame.store.get().modelSetup).toEqual({ tier: 'dictation', phase: 'download', pct: 40 });
  });

  it('asks for the microphone permission again when the window gains focus, and follows mic_access', async () => {
    let status = 'undetermined';
    app = await mountApp({ mic_access_status: () => status });
    expect(app.frame.store.get().mic).toBe('undetermined');
    status = 'granted';
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await settle();
    expect(names().filter((n) => n === 'mic_access_status')).toHaveLength(2);
    expect(app.frame.store.get().mic).toBe('granted');
    act(() => app!.bridge.emit('mic_access', 'denied'));
    expect(app.frame.store.get().mic).toBe('denied');
  });

  it.each([
    ['resume', 'dictate', 0],
    ['new', 'dictate', 1],
    ['home', 'home', 0],
    [undefined, 'home', 0],
    ['anything', 'home', 0],
  ])('on_launch %s shows %s and makes %i new session, once per window', async (onLaunch, page, made) => {
    app = await mountApp({ get_settings: () => ({ settings: { on_launch: onLaunch }, models: [] }) });
    expect(app.frame.store.get().page).toBe(page);
    act(() => app!.frame.showPage('guide'));
    await act(() => app!.frame.loadSettings());
    await settle();
    expect(app.frame.store.get().page).toBe('guide');
    expect(names().filter((n) => n === 'new_session')).toHaveLength(made);
  });

  it('takes the account status after each settings load and marks the sign-in stage', async () => {
    app = await mountApp({ account_status: () => ({ signed_in: true, email: 'ada@example.org' }) });
    expect(app.frame.store.get().signIn).toBe('in');
    expect(navButton(app.root, 'ada@example.org').getAttribute('aria-current')).toBeNull();
  });
});

describe('main window keyboard', () => {
  it.each([
    [{ ctrlKey: true }],
    [{ metaKey: true }],
  ])('%o with comma shows Settings with fresh settings, macros and provider key sources', async (modifiers) => {
    app = await mountApp();
    const before = app.bridge.calls.length;
    const event = press(',', modifiers);
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(app.frame.store.get().page).toBe('settings');
    expect(app.bridge.calls.slice(before).map((c) => c.name)).toEqual(['get_settings', 'macros_list', 'provider_status', 'account_status']);
  });

  it('Escape closes one overlay at a time, in order, and none while a do card is shown', async () => {
    app = await mountApp();
    const { frame } = app;
    act(() => {
      frame.store.set({ enginePicker: true });
      for (const id of ['guide', 'activity', 'vars', 'notices'] as const) frame.openPanel(id);
      frame.openDiff('a', 'b');
    });
    const open = () => {
      const s = frame.store.get();
      return [s.enginePicker && 'picker', ...Object.entries(s.panels).filter(([, v]) => v).map(([k]) => k), s.diff && 'diff'].filter(Boolean);
    };
    act(() => app!.bridge.emit('do_card', { id: 'c1', state: 'compiling', intent: 'tidy' }));
    press('Escape');
    expect(open()).toEqual(['picker', 'notices', 'guide', 'activity', 'vars', 'diff']);
    act(() => app!.bridge.emit('do_card', { id: 'c1', state: 'cancelled' }));
    const steps = [
      ['notices', 'guide', 'activity', 'vars', 'diff'],
      ['notices', 'guide', 'activity', 'diff'],
      ['notices', 'guide', 'diff'],
      ['notices', 'diff'],
      ['notices', 'diff'],
    ];
    for (const expected of steps) {
      press('Escape');
      expect(open()).toEqual(expected);
    }
  });
});

describe('floating panel', () => {
  it.each([
    [{ x: 5000, y: 5000 }, { x: 1024 - 80, y: 768 - 60 }],
    [{ x: -50, y: -50 }, { x: 8, y: 8 }],
    [{ x: 300, y: 200 }, { x: 290, y: 195 }],
  ])('a drag to %o places the panel at %o', (pointer, expected) => {
    expect(dragPlace(pointer.x, pointer.y, { x: 10, y: 5 }, { w: 1024, h: 768 })).toEqual(expected);
  });

  it('is dragged by its head, not by its close button, and reopens where and how large it was', async () => {
    app = await mountApp();
    act(() => app!.frame.openPanel('activity'));
    const head = () => panel('activity')!.querySelector('.ql-fpanel-head')!;
    const pointer = (target: Element, type: string, x: number, y: number) =>
      act(() => {
        target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y }));
      });
    pointer(panel('activity')!.querySelector('button[aria-label="Close"]')!, 'pointerdown', 10, 10);
    pointer(head(), 'pointermove', 5000, 5000);
    expect(panel('activity')!.style.left).toBe('360px');
    pointer(head(), 'pointerdown', 10, 10);
    pointer(head(), 'pointermove', 5000, 5000);
    expect(panel('activity')!.classList.contains('dragging')).toBe(true);
    pointer(head(), 'pointerup', 5000, 5000);
    expect(panel('activity')!.classList.contains('dragging')).toBe(false);
    expect(panel('activity')!.style.left).toBe(`${window.innerWidth - 80}px`);
    app.frame.panelSizes.set('activity', { w: 410, h: 300 });
    click(panel('activity')!.querySelector('button[aria-label="Close"]'));
    expect(panel('activity')).toBeNull();
    act(() => app!.frame.openPanel('activity'));
    expect([panel('activity')!.style.left, panel('activity')!.style.width, panel('activity')!.style.height]).toEqual([
      `${window.innerWidth - 80}px`, '410px', '300px']);
    app.unmount();
    app = await mountApp();
    act(() => app!.frame.openPanel('activity'));
    expect([panel('activity')!.style.left, panel('activity')!.style.width]).toEqual(['360px', '330px']);
  });
});

describe('docked cheat sheet', () => {
  it.each([
    ['shows', () => null, null, null],
    ['cannot show', () => { throw 'no guide window'; }, 'Cheat sheet', 'no guide window'],
  ])('detaching when the window %s: panel %s, error toast %s', async (_, popout, stays, toast) => {
    app = await mountApp({ guide_popout: popout });
    act(() => app!.bridge.emit('guide_dock', null));
    expect(panel('guide')!.querySelectorAll('.ql-cheat.dense .ql-cheat-row')).toHaveLength(53);
    click(panel('guide')!.querySelector('button[aria-label="Detach into an always-on-top window"]'));
    await settle();
    expect(panel('guide')?.getAttribute('aria-label') ?? null).toBe(stays);
    expect(app.root.querySelector('.ql-toast[data-kind="err"] .ql-toast-body')?.textContent ?? null).toBe(toast);
  });

  it('Escape in its search clears the text before it closes the panel; "Open the full Guide" shows the wide sheet', async () => {
    app = await mountApp();
    act(() => app!.frame.openPanel('guide'));
    const search = panel('guide')!.querySelector<HTMLInputElement>('input[type="search"]')!;
    search.value = 'undo';
    act(() => {
      search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    });
    expect(panel('guide')).not.toBeNull();
    search.value = '';
    act(() => {
      search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    });
    expect(panel('guide')).toBeNull();
    act(() => app!.frame.openPanel('guide'));
    click(Array.from(panel('guide')!.querySelectorAll('.ql-fpanel-foot .ql-chip-act')).find((b) => b.textContent === 'Open the full Guide'));
    expect([panel('guide'), app.frame.store.get().page]).toEqual([null, 'guide']);
    expect(app.root.querySelectorAll('.ql-content .ql-cheat.page .ql-cheat-row')).toHaveLength(53);
  });
});

describe('rail', () => {
  it('opens the docked cheat sheet when guide_popout fails, and closes it on the next press', async () => {
    app = await mountApp({ guide_popout: () => { throw 'no guide window'; } });
    const item = () => navButton(app!.root, 'Cheat sheet');
    click(item());
    await settle();
    expect(panel('guide')?.getAttribute('aria-label')).toBe('Cheat sheet');
    expect(item().getAttribute('aria-current')).toBe('true');
    click(item());
    await settle();
    expect(panel('guide')).toBeNull();
  });

  it('leaves the docked panel closed when the cheat-sheet window shows, and docks it on guide_dock', async () => {
    app = await mountApp({ guide_popout: () => null });
    click(navButton(app.root, 'Cheat sheet'));
    await settle();
    expect(panel('guide')).toBeNull();
    act(() => app!.bridge.emit('guide_dock', null));
    expect(panel('guide')).not.toBeNull();
  });

  it('cycles the theme dark, light, auto, dark', async () => {
    app = await mountApp();
    const seen: Array<[string | null, string | null]> = [];
    for (const label of ['Dark', 'Light', 'Auto theme', 'Dark']) {
      const item = navButton(app.root, label);
      expect(item.getAttribute('aria-current')).toBeNull();
      click(item);
      seen.push([localStorage.getItem('ql_theme'), document.documentElement.getAttribute('data-theme')]);
    }
    expect(seen).toEqual([['light', 'light'], ['auto', null], ['dark', 'dark'], ['light', 'light']]);
  });

  it('collapses and expands, remembering the choice', async () => {
    app = await mountApp();
    click(app.root.querySelector('.ql-rail-toggle'));
    expect([app.root.querySelector('.ql-navrail.slim') !== null, localStorage.getItem('ql_rail')]).toEqual([true, 'slim']);
    expect(app.root.querySelector('.ql-rail-toggle')?.getAttribute('aria-label')).toBe('Expand sidebar');
    click(app.root.querySelector('.ql-rail-toggle'));
    expect([app.root.querySelector('.ql-navrail.slim') !== null, localStorage.getItem('ql_rail')]).toEqual([false, 'open']);
  });

  it.each([
    ['Variables', 'variables', ['globals_list', 'templates_list']],
    ['Macros', 'macros', ['macros_list']],
    ['Templates', 'templates', ['globals_list', 'templates_list']],
    ['Settings', 'settings', ['get_settings', 'macros_list', 'provider_status', 'account_status']],
    ['Account', 'account', ['get_settings', 'account_status']],
    ['Guide', 'guide', []],
  ])('%s shows its page, marked current, and loads what it needs', async (label, page, loads) => {
    app = await mountApp();
    const before = app.bridge.calls.length;
    click(navButton(app.root, label));
    await settle();
    expect(app.frame.store.get().page).toBe(page);
    expect(navButton(app.root, label).getAttribute('aria-current')).toBe('true');
    expect(app.bridge.calls.slice(before).map((c) => c.name)).toEqual(loads);
  });
});

describe('notices panel', () => {
  const item = (id: string, done: boolean): SetupItem => ({
    id, label: `Label ${id}`, desc: `About ${id}`, done, action: { label: `do ${id}`, run: () => {} },
  });
  it.each([
    { items: [], dismissed: false, blocked: false, hidden: true, name: 'Notices' },
    { items: [item('a', true), item('b', true)], dismissed: false, blocked: false, hidden: true, name: 'Notices' },
    { items: [item('a', true), item('b', false)], dismissed: false, blocked: false, hidden: false, name: 'Notices, 1 setup step remaining' },
    { items: [item('a', false), item('b', false)], dismissed: false, blocked: false, hidden: false, name: 'Notices, 2 setup steps remaining' },
    { items: [item('a', false)], dismissed: true, blocked: false, hidden: true, name: 'Notices' },
    { items: [item('a', false)], dismissed: true, blocked: true, hidden: false, name: 'Notices, 1 setup step remaining' },
  ])('$items.length items, dismissed $dismissed, key blocked $blocked: hidden $hidden, "$name"', async (c) => {
    if (c.dismissed) localStorage.setItem('ql_setup_hide', '1');
    app = await mountApp({}, { slots: { checklist: () => c.items } });
    if (c.blocked) act(() => app!.frame.store.set({ modkey: { required: true, ready: false } }));
    const bell = app.root.querySelector('.ql-bell')!.closest('button')!;
    expect(bell.getAttribute('aria-label')).toBe(c.name);
    expect(bell.querySelector('.ql-bell-dot') !== null).toBe(c.name !== 'Notices');
    click(bell);
    expect(bell.getAttribute('aria-current')).toBe('true');
    const body = panel('notices')!;
    expect(body.querySelector('.ql-notices-empty')?.textContent ?? null).toBe(c.hidden ? 'Nothing needs your attention.' : null);
    if (!c.hidden) {
      expect(body.querySelector('.ql-setup-row.active strong')?.textContent).toBe(c.items.find((i) => !i.done)!.label);
      expect(body.querySelector('.ql-setup-foot')?.textContent).toBe(
        c.blocked ? 'your dictation key needs this step' : 'finish these and this card retires itselfdismiss');
    }
  });

  it('dismiss hides the card and clears the dot', async () => {
    app = await mountApp({}, { slots: { checklist: () => [item('a', false)] } });
    click(navButton(app.root, 'Notices'));
    click(Array.from(panel('notices')!.querySelectorAll('button')).find((b) => b.textContent === 'dismiss'));
    expect(localStorage.getItem('ql_setup_hide')).toBe('1');
    expect(panel('notices')!.querySelector('.ql-notices-empty')).not.toBeNull();
    expect(app.root.querySelector('.ql-bell-dot')).toBeNull();
  });
});
