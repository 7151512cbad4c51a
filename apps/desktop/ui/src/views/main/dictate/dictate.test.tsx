import { options } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reduceDoCard, type DoCard } from '../frame/docCard';
import { click, mountApp, navButton, press, settle, type Mounted } from '../testing';
import { ParagraphViewInner } from './DocView';
import { banners, listenLabel } from './listen';

let app: Mounted | undefined;
afterEach(() => {
  app?.unmount();
  app = undefined;
});

const tok = (text: string, seq: number, prefix = ' ') => ({ prefix, text, provenance: { tok: { seq } } });
const edited = (text: string, seq: number) => ({ prefix: ' ', text, provenance: { event: { seq } } });
const doc = (pieces: unknown[], extra: Record<string, unknown> = {}) => ({
  mode: 'full', from: 0, pieces, raw: 'raw text', words: pieces.length, session_id: 's', ...extra,
});

async function dictate(commands = {}, first: unknown = doc([tok('Hello', 1, ''), tok('world.', 2)])) {
  app = await mountApp({ get_doc: () => first, ...commands });
  click(navButton(app.root, 'Dictate'));
  return app;
}

const button = (label: string) =>
  Array.from(app!.root.querySelectorAll('button')).find((b) => b.textContent === label || b.getAttribute('aria-label') === label || b.title === label);
const toastTexts = () => app!.frame.toasts.toasts().map((t) => t.text);

describe('listen bar', () => {
  it.each([
    [true, false, null, '…'],
    [false, true, { tier: 'dictation', phase: 'download', pct: 42 }, 'Listening'],
    [false, false, { tier: 'dictation', phase: 'download', pct: 42 }, 'Downloading model… 42%'],
    [false, false, { tier: 'dictation', phase: 'download', pct: 0 }, 'Downloading model… 0%'],
    [false, false, { tier: 'dictation', phase: 'download', pct: -1 }, 'Downloading model…'],
    [false, false, { tier: 'dictation', phase: 'stage' }, 'Verifying model…'],
    [false, false, { tier: 'dictation', phase: 'load' }, 'Loading model…'],
    [false, false, { tier: 'dictation', phase: 'warmup' }, 'Warming up…'],
    [false, false, { tier: 'preview', phase: 'download', pct: 3 }, 'Start listening'],
    [false, false, { tier: 'dictation', phase: 'error' }, 'Start listening'],
    [false, false, null, 'Start listening'],
    [true, true, null, '…'],
  ])('toggling %s, listening %s, setup %o: "%s"', (toggling, listening, setup, label) => {
    expect(listenLabel(toggling, listening, setup)).toBe(label);
  });

  it.each([
    ['undetermined', null, ['mic-ask']],
    ['denied', null, ['mic-denied']],
    ['granted', { tier: 'dictation', phase: 'download', pct: 10, detail: '' }, ['download:downloading the speech model · everything runs on this computer — audio never leaves it']],
    ['granted', { tier: 'dictation', phase: 'warmup', detail: 'compiling kernels' }, ['warmup:compiling kernels']],
    ['granted', { tier: 'dictation', phase: 'warmup', detail: '' }, []],
    ['granted', { tier: 'preview', phase: 'error', detail: '' }, ['error:model setup failed: network error — check your connection, then press Start listening to retry.']],
    ['granted', { tier: 'preview', phase: 'download', pct: 7 }, ['preview:downloading the fast preview model in the background (7%) — dictation already works']],
    ['granted', { tier: 'preview', phase: 'download', pct: -1 }, ['preview:downloading the fast preview model in the background — dictation already works']],
  ])('microphone %s, setup %o: banners %o', (mic, setup, expected) => {
    expect(banners(mic, setup).map((b) => ('line' in b ? `${b.kind}:${b.line}` : 'detail' in b ? `${b.kind}:${b.detail}` : 'text' in b ? `${b.kind}:${b.text}` : b.kind))).toEqual(expected);
  });

  it('counts the listening time and reports a failed toggle', async () => {
    vi.useFakeTimers();
    try {
      await dictate({ toggle_listening: () => { throw 'no microphone'; } });
      act(() => app!.bridge.emit('doc', doc([tok('Hi', 1, '')], { listening: true })));
      act(() => {
        vi.advanceTimersByTime(65_000);
      });
      expect(app!.root.querySelector('.ql-listen-time')?.textContent).toBe('1:05');
      click(app!.root.querySelector('.ql-listen'));
      await settle();
      expect(toastTexts()).toContain('no microphone');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('banners', () => {
  it('asks for the microphone, waiting while it asks, and takes the answer', async () => {
    let answer: (value: unknown) => void = () => {};
    await dictate({ mic_access_status: () => 'undetermined', request_mic_access: () => new Promise((resolve) => (answer = resolve)) });
    click(button('Enable microphone'));
    expect(button('waiting…')?.disabled).toBe(true);
    answer('granted');
    await settle();
    expect([app!.frame.store.get().mic, app!.root.querySelector('.ql-banner')]).toEqual(['granted', null]);
  });

  it.each([
    ['New', 'new_session'],
    ['Enable microphone', 'request_mic_access'],
  ])('%s reports a failure of %s as an error toast', async (label, command) => {
    await dictate({ mic_access_status: () => 'undetermined', [command]: () => { throw `${command} refused`; } });
    click(button(label));
    await settle();
    expect(toastTexts()).toEqual([`${command} refused`]);
  });

  it('fills the download bar, or shimmers it full when the percentage is unknown', async () => {
    await dictate({ model_setup_status: () => ({ tier: 'dictation', phase: 'download', pct: 42, detail: '' }) });
    const bar = () => app!.root.querySelector<HTMLElement>('.ql-progress');
    expect([bar()?.className, (bar()?.firstElementChild as HTMLElement).style.width, app!.root.querySelector<HTMLButtonElement>('.ql-listen')?.disabled])
      .toEqual(['ql-progress', '42%', true]);
    act(() => app!.bridge.emit('model_setup', { tier: 'dictation', phase: 'download', pct: -1 }));
    expect([bar()?.className, (bar()?.firstElementChild as HTMLElement).style.width]).toEqual(['ql-progress ql-shimmer', '100%']);
  });
});

// The starts of the paragraph views drawn while `payload` is handled.
function paragraphsDrawnBy(payload: unknown): number[] {
  const drawn: number[] = [];
  const previous = options.diffed;
  options.diffed = (vnode) => {
    if (vnode.type === ParagraphViewInner) drawn.push((vnode.props as unknown as { block: { start: number } }).block.start);
    previous?.(vnode);
  };
  try {
    act(() => app!.bridge.emit('doc', payload));
  } finally {
    options.diffed = previous;
  }
  return drawn;
}

describe('document', () => {
  it('re-renders only the last paragraph view on an aligned append', async () => {
    await dictate({}, doc([tok('One', 1, ''), tok('Two', 2, '\n\n'), tok('Three', 3, '\n\n')]));
    act(() => app!.bridge.emit('doc', { mode: 'append', from: 3, pieces: [tok('and', 4)], raw: ' and', words: 4, session_id: 's' }));
    const drawn = paragraphsDrawnBy({ mode: 'append', from: 4, pieces: [tok('more', 5)], raw: ' more', words: 5, session_id: 's' });
    expect(drawn).toEqual([2]);
    expect(app!.root.querySelector('.ql-doc')?.textContent).toBe('One\n\nTwo\n\nThree and more');
    expect(Array.from(app!.root.querySelectorAll('.ql-fresh')).map((e) => e.getAttribute('data-pi'))).toEqual(['4']);
  });

  it('re-renders only the changed paragraph view on a full payload', async () => {
    const first = doc([tok('One', 1, ''), tok('Two', 2, '\n\n'), tok('Three', 3, '\n\n')]);
    await dictate({}, first);
    // The same document again ends the first one's fresh marks.
    act(() => app!.bridge.emit('doc', first));
    expect(paragraphsDrawnBy(doc([tok('One', 1, ''), tok('2', 2, '\n\n'), tok('Three', 3, '\n\n')]))).toEqual([1]);
    expect(app!.root.querySelector('.ql-doc')?.textContent).toBe('One\n\n2\n\nThree');
  });

  it.each([
    ['tags', ['intro'], 2],
    ['quiet', [], 2],
    ['off', [], 0],
  ])('region display %s: tags %o, %i underlined pieces', async (mode, tags, underlined) => {
    localStorage.setItem('ql_var_tags', mode);
    await dictate({}, doc([tok('One', 1, ''), tok('two', 2), tok('three', 3)], { variables: [{ name: 'intro', kind: 'region', at_tok: 2, end_tok: 3 }] }));
    expect(Array.from(app!.root.querySelectorAll('.ql-vartag')).map((t) => t.textContent)).toEqual(tags);
    expect(app!.root.querySelectorAll('.ql-region')).toHaveLength(underlined);
  });

  it('shows the region-tag hint with the first region only, and raw text in the raw view', async () => {
    await dictate();
    const withRegion = doc([tok('One', 1, '')], { variables: [{ name: 'a', kind: 'region', at_tok: 1 }] });
    act(() => app!.bridge.emit('doc', withRegion));
    act(() => app!.bridge.emit('doc', withRegion));
    expect(toastTexts().filter((t) => t.startsWith('region tags are on'))).toHaveLength(1);
    expect([localStorage.getItem('ql_var_hint'), localStorage.getItem('ql_fam_used_variables')]).toEqual(['1', '1']);
    click(button('Raw'));
    expect(app!.root.querySelector('.ql-doc-raw')?.textContent).toBe('raw text');
  });

  it.each([
    ['an empty listening document', doc([], { listening: true, raw: '' }), 'copied 0 words to the clipboard'],
    ['two words', doc([tok('Hello', 1, ''), tok('world.', 2)]), 'copied 2 words to the clipboard'],
  ])('copy of %s', async (_, first, text) => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    try {
      await dictate({}, first);
      click(button('Copy the formed text'));
      await settle();
      expect(toastTexts()).toEqual([text]);
    } finally {
      delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });

  it('reports a failed clipboard write, and copies nothing without clipboard access', async () => {
    const writeText = vi.fn(() => Promise.reject(new Error('denied')));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await dictate();
    click(button('Copy the formed text'));
    await settle();
    delete (navigator as { clipboard?: unknown }).clipboard;
    click(button('Copy the formed text'));
    await settle();
    expect([writeText.mock.calls.length, toastTexts()]).toEqual([1, ['denied']]);
  });

  it.each([
    [() => '/home/ada/Downloads/x.md', 'exported → ~/Downloads/x.md'],
    [() => { throw 'disk full'; }, 'disk full'],
  ])('export reports %#', async (answer, text) => {
    await dictate({ export_markdown: answer });
    click(button('Export markdown'));
    await settle();
    expect(toastTexts()).toEqual([text]);
  });

  it('runs the command bar text trimmed, and ignores an empty one', async () => {
    await dictate({ command: () => null });
    const input = app!.root.querySelector<HTMLInputElement>('.ql-palette')!;
    for (const value of ['   ', '  trim fillers  ']) {
      act(() => {
        input.value = value;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
      act(() => {
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      });
    }
    expect(app!.bridge.calls.filter((c) => c.name === 'command').map((c) => c.args.text)).toEqual(['trim fillers']);
    expect(input.value).toBe('');
  });

  it('scrolls to the first piece at or after a token, and does nothing in the raw view', async () => {
    await dictate({}, doc([tok('One', 1, ''), tok('two', 5), tok('three', 9)]));
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('data-pi') ?? '');
    };
    act(() => app!.frame.scrollToToken(4));
    expect([scrolled, app!.root.querySelector('.ql-flash')?.getAttribute('data-pi')]).toEqual([['1'], '1']);
    click(button('Raw'));
    act(() => app!.frame.scrollToToken(1));
    expect(scrolled).toEqual(['1']);
  });
});

describe('tutorial hook and trace', () => {
  it('checks missions on notices and on document changes, counts new toasts and marks an applied do card', async () => {
    const seen: string[] = [];
    const tutorial = {
      missionCheck: (notices: readonly unknown[]) => seen.push(`check ${JSON.stringify(notices)}`),
      countMiss: (toast: { kind: string }) => seen.push(`toast ${toast.kind}`),
      startChapter: (id: string) => seen.push(`chapter ${id}`),
      markDoCardApplied: () => seen.push('applied'),
    };
    app = await mountApp({ get_doc: () => doc([tok('One', 1, '')]) }, { tutorial });
    act(() => app!.bridge.emit('doc', doc([tok('One', 1, '')])));
    act(() => app!.bridge.emit('notices', ['undone']));
    act(() => app!.bridge.emit('do_card', { id: 'c', state: 'applied' }));
    expect(seen).toEqual(['check []', 'check ["undone"]', 'toast info', 'applied', 'toast ok']);
  });

  it('logs the paint time of each payload while ql_trace is set', async () => {
    localStorage.setItem('ql_trace', '1');
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await dictate();
    act(() => app!.bridge.emit('doc', { mode: 'append', from: 2, pieces: [tok('again', 3)], raw: ' again', words: 3, session_id: 's' }));
    await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
    expect(log.mock.calls.map(([line]) => String(line).replace(/[\d.]+ ms$/, 'N ms'))).toEqual([
      'trace: doc full +2p → paint N ms', 'trace: doc append +1p → paint N ms']);
  });
});

describe('provenance popover', () => {
  it('is placed inside the window and drops a stale event_info answer', async () => {
    const answers: Record<number, (value: unknown) => void> = {};
    await dictate({ event_info: ({ seq }: Record<string, unknown>) => new Promise((resolve) => (answers[seq as number] = resolve)) },
      doc([tok('One', 1, ''), edited('tidy', 7), edited('neat', 8)]));
    const edits = app!.root.querySelectorAll<HTMLElement>('.ql-edited');
    act(() => {
      edits[0].dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 5000, clientY: 5000 }));
    });
    const pop = () => app!.root.querySelector<HTMLElement>('.ql-popover');
    expect([pop()?.style.left, pop()?.style.top, pop()?.textContent]).toEqual([
      `${window.innerWidth - 280}px`, `${window.innerHeight - 180}px`, '…']);
    act(() => {
      edits[1].dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 10, clientY: 10 }));
    });
    answers[7]({ function: 'trim_fillers', tier: 1, scope: 'whole', diff: { before: 'a', after: 'b' } });
    await settle();
    expect(pop()?.textContent).toBe('…');
    answers[8]({ function: 'fix_grammar', tier: 3, scope: 'last paragraph', diff: { before: 'a', after: 'b' } });
    await settle();
    expect(pop()?.textContent).toBe('fix grammar · T3scope: last paragraphview diffundo last');
    click(app!.root.querySelector('.ql-popover strong'));
    expect(pop()).not.toBeNull();
    click(button('view diff'));
    expect([pop(), app!.frame.store.get().diff]).toEqual([null, { before: 'a', after: 'b' }]);
    act(() => {
      edits[1].dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 10, clientY: 10 }));
    });
    click(app!.root.querySelector('.ql-listenbar'));
    expect(pop()).toBeNull();
  });
});

describe('do card', () => {
  const ready = { id: 'c1', state: 'ready', intent: 'tidy up', program: 'trim fillers', preview: { formed_before: 'a um b', formed_after: 'a b' } };
  it.each<[string, DoCard | null, Record<string, unknown>, Partial<DoCard> | null]>([
    ['compiling', null, { id: 'c1', state: 'compiling', intent: 'x' }, { id: 'c1', state: 'compiling', intent: 'x' }],
    ['ready keeps the intent', { id: 'c1', state: 'compiling', intent: 'x' }, { id: 'c1', state: 'ready', program: 'p' }, { state: 'ready', intent: 'x', program: 'p' }],
    ['stale of another id', { id: 'c1', state: 'ready', intent: 'x' }, { id: 'c2', state: 'stale' }, { id: 'c1', state: 'ready' }],
    ['stale of the same id', { id: 'c1', state: 'ready', intent: 'x', program: 'p' }, { id: 'c1', state: 'stale', message: 'm' }, { state: 'stale', program: 'p', message: 'm' }],
    ['error of another id', { id: 'c1', state: 'ready', intent: 'x' }, { id: 'c2', state: 'error', message: 'bad' }, { id: 'c1', state: 'ready' }],
    ['error of the same id', { id: 'c1', state: 'ready', intent: 'x' }, { id: 'c1', state: 'error', message: 'bad', retryable: true }, { state: 'error', intent: 'x', message: 'bad', retryable: true }],
    ['cancelled of another id', { id: 'c1', state: 'ready', intent: 'x' }, { id: 'c2', state: 'cancelled' }, { id: 'c1' }],
    ['superseded', { id: 'c1', state: 'ready', intent: 'x' }, { id: 'c1', state: 'superseded' }, null],
    ['from the pill', null, { id: 'c1', state: 'compiling', surface: 'pill' }, null],
    ['unknown state', { id: 'c1', state: 'ready', intent: 'x' }, { id: 'c1', state: 'weird' }, { id: 'c1', state: 'ready' }],
  ])('%s', (_, held, payload, expected) => {
    const card = reduceDoCard(held, payload);
    if (expected === null) expect(card).toBeNull();
    else expect(card).toMatchObject(expected);
  });

  it.each([
    ['compiling', { id: 'c1', state: 'compiling', intent: 'x' }, [['Control+Enter', []], ['Escape', ['docard_cancel']]]],
    ['ready', ready, [['Control+Enter', ['docard_apply']], ['Meta+Enter', ['docard_apply']], ['Escape', ['docard_cancel']]]],
  ] as const)('keys on a %s card', async (_, card, keys) => {
    await dictate({ docard_apply: () => null, docard_cancel: () => null });
    act(() => app!.bridge.emit('do_card', card));
    act(() => app!.frame.openPanel('activity'));
    for (const [key, sent] of keys) {
      const before = app!.bridge.calls.length;
      const [mod, name] = key.includes('+') ? key.split('+') : ['', key];
      const event = press(name, { ctrlKey: mod === 'Control', metaKey: mod === 'Meta' });
      expect([event.defaultPrevented, app!.bridge.calls.slice(before).map((c) => c.name)]).toEqual([true, sent]);
    }
    expect(app!.frame.store.get().panels.activity).toBe(true);
  });

  it('shows the program, its diff and the buttons; a plan of two lines cannot be saved as a macro', async () => {
    await dictate({ docard_save_macro: () => null, docard_cancel: () => null });
    act(() => app!.bridge.emit('do_card', ready));
    const sheet = () => app!.root.querySelector('.ql-docard')!;
    expect(sheet().querySelector('.ql-docard-program')?.textContent).toBe('quill trim fillers');
    expect(sheet().querySelector('.ql-diff-del')?.textContent).toBe('um');
    click(button('Save as macro…'));
    const name = sheet().querySelector<HTMLInputElement>('input[aria-label="macro name"]')!;
    act(() => {
      name.value = ' tidy ';
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => {
      name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect([sheet().querySelector('input[aria-label="macro name"]'), app!.bridge.calls.some((c) => c.name === 'docard_cancel')]).toEqual([null, false]);
    act(() => app!.bridge.emit('do_card', { ...ready, programs: ['trim fillers', 'capitalize sentences'] }));
    expect(sheet().querySelector('.ql-docard-program')?.textContent).toBe('1. quill trim fillers2. quill capitalize sentences');
    expect(button('Save as macro…')).toBeUndefined();
  });

  it('on applied: toasts, the flag, and the card cleared', async () => {
    await dictate();
    act(() => app!.bridge.emit('do_card', ready));
    act(() => app!.bridge.emit('do_card', { id: 'c1', state: 'applied', macro_hint: true }));
    expect([app!.frame.store.get().docCard, localStorage.getItem('ql_fam_used_do'), toastTexts()]).toEqual([null, '1', [
      'program applied. “quill undo” reverts',
      '3rd time running this program — save it as a macro? “quill define ⟨name⟩ as that”',
    ]]);
  });
});

beforeEach(() => {
  localStorage.clear();
});
