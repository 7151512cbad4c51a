import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pillPartial } from '../../lib/indicators';
import { installBridgeDouble, type BridgeDouble } from '../../shell/bridge_double';
import { PillView } from './PillView';

let root: HTMLElement;
let bridge: BridgeDouble;

beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  act(() => render(null, root));
  pillPartial.set('');
  vi.useRealTimers();
});

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

// The native side as it is: no get_settings, no do-card commands (they reject), unless a test answers.
async function mount(settings?: Record<string, unknown>) {
  bridge = installBridgeDouble({ label: 'pill', commands: settings ? { get_settings: () => ({ settings }) } : {} });
  act(() => render(<PillView />, root));
  await flush();
}

const pill = (payload: Record<string, unknown>) => act(() => bridge.emit('pill', payload));
const doCard = (payload: Record<string, unknown>) => act(() => bridge.emit('do_card', { surface: 'pill', ...payload }));
const doc = (fields: Record<string, unknown> = {}) => pill({ kind: 'doc', listening: true, ...fields });
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

const $ = (selector: string) => root.querySelector<HTMLElement>(selector);
const texts = (selector: string) => Array.from(root.querySelectorAll(selector)).map((el) => el.textContent);
const lane = () => $('.ql-lane-msg')?.textContent ?? '';
const bodyParagraphs = () => texts('.ql-pill-body > p');
const button = (label: string) => Array.from(root.querySelectorAll('button')).find((b) => b.textContent === label);

describe('pill snapshots and generations', () => {
  it.each([
    ['an older take is dropped', [{ gen: 9, formed: 'nine' }, { gen: 7, formed: 'seven' }], 'nine'],
    ['the same take is applied', [{ gen: 9, formed: 'nine' }, { gen: 9, formed: 'nine more' }], 'nine more'],
    ['closed accepts any take', [{ gen: 9, formed: 'nine' }, 'closed', { gen: 3, formed: 'three' }], 'three'],
    [
      'no gen: applied, stored generation kept',
      [{ gen: 5, formed: 'five' }, { formed: 'plain' }, { gen: 4, formed: 'four' }],
      'plain',
    ],
  ])('%s', async (_, events, shown) => {
    await mount();
    for (const event of events) {
      if (event === 'closed') pill({ kind: 'closed' });
      else doc(event as Record<string, unknown>);
    }
    expect(bodyParagraphs()).toEqual([shown]);
  });

  it('keeps the last text after closed and empties the words not yet final', async () => {
    await mount();
    doc({ gen: 2, formed: 'kept', words: 1, target: 'Mail' });
    pill({ kind: 'partial', text: 'going' });
    expect($('.ql-partial')?.textContent).toBe(' going');
    doc({ gen: 2, formed: 'kept', words: 1, target: 'Mail' });
    expect($('.ql-partial')).toBeNull();
    expect(pillPartial.get()).toBe('');
    pill({ kind: 'partial', text: 'again' });
    pill({ kind: 'closed' });
    expect(pillPartial.get()).toBe('');
    expect(bodyParagraphs()).toEqual(['kept']);
    expect($('.ql-pill-time')?.textContent).toBe('1w');
    expect($('.ql-partial')).toBeNull();
  });

  it('shows text from elsewhere as text, never as markup', async () => {
    await mount();
    doc({ formed: '<b>bold</b>', target: '<i>App</i>' });
    pill({ kind: 'hint', message: '<img src=x>' });
    expect(bodyParagraphs()).toEqual(['<b>bold</b>']);
    expect(lane()).toBe('<img src=x>');
    expect(root.querySelector('b, img, .ql-pill-dest i')).toBeNull();
  });

  it('a snapshot with listening false closes the card and clears the lane but keeps the toasts', async () => {
    await mount();
    doc({ formed: 'x' });
    pill({ kind: 'notices', notices: [{ undone: {} }] });
    pill({ kind: 'nudge' });
    doCard({ id: 1, state: 'compiling', intent: 'shorter' });
    pill({ kind: 'error', message: 'boom' });
    expect(lane()).toBe('boom');
    doc({ formed: 'x', listening: false });
    expect($('.ql-pill-card')).toBeNull();
    expect(button('getting long — open in Quillon?')).toBeUndefined();
    expect(lane()).toBe('undone');
  });
});

describe('status lane', () => {
  it.each([
    [{ kind: 'grace' }, 'committing paragraph in 2s — “quill cancel” holds it', 2400],
    [{ kind: 'grace', seconds: 5 }, 'committing paragraph in 5s — “quill cancel” holds it', 5400],
    [{ kind: 'hint', message: 'selection too large' }, 'selection too large', 4000],
    [{ kind: 'target_changed' }, 'focus moved — send again to confirm', null],
    [{ kind: 'target_changed', message: 'selection changed in Mail' }, 'selection changed in Mail', null],
    [{ kind: 'blocked', message: 'secure field — dictation disabled here' }, 'secure field — dictation disabled here', null],
    [{ kind: 'error' }, 'error', null],
    [{ kind: 'landing' }, 'landing…', null],
  ])('%j shows %j, cleared after %s ms', async (payload, shown, clearAfter) => {
    await mount();
    pill(payload);
    expect(lane()).toBe(shown);
    expect($('.ql-lane-msg')?.title).toBe(shown);
    expect($('.ql-pill')?.classList.contains('resting')).toBe(false);
    advance((clearAfter ?? 60000) - 1);
    expect(lane()).toBe(shown);
    advance(1);
    expect(lane()).toBe(clearAfter === null ? shown : '');
    if (clearAfter !== null) expect($('.ql-pill')?.classList.contains('resting')).toBe(true);
  });

  it('a lane timer clears whatever message shows when it fires', async () => {
    await mount();
    pill({ kind: 'hint', message: 'first' });
    advance(3000);
    pill({ kind: 'landing' });
    advance(1000);
    expect(lane()).toBe('');
  });

  it('shows the newest of the toasts for 6000 ms, under any lane message', async () => {
    await mount();
    pill({ kind: 'notices', notices: ['nothing_to_undo', { undone: {} }, { flushed: { tokens: ['quill', 'bold'] } }] });
    expect(lane()).toBe('“quill bold” added as text');
    expect($('.ql-lane-msg')?.classList.contains('warn')).toBe(true);
    pill({ kind: 'landing' });
    expect(lane()).toBe('landing…');
    expect($('.ql-lane-msg')?.classList.contains('warn')).toBe(false);
    pill({ kind: 'hint', message: '' });
    expect(lane()).toBe('“quill bold” added as text');
    advance(5999);
    pill({ kind: 'notices', notices: ['flow_changed'] });
    expect(lane()).toBe('“quill bold” added as text');
    advance(1);
    expect(lane()).toBe('');
  });

  it.each([
    [{ kind: 't3', ok: true }, 'AI rewrite applied', false],
    [{ kind: 't3', ok: false, error: 'timeout' }, 'AI rewrite failed', true],
    [{ kind: 'precommit_macro', name: 'tidy' }, 'ran “tidy” before commit', false],
    [{ kind: 'notices', notices: [{ resolve: 'nothing_to_act_on' }] }, 'nothing to act on', true],
  ])('%j toasts %j (warn %s)', async (payload, shown, warn) => {
    await mount();
    pill(payload);
    expect(lane()).toBe(shown);
    expect($('.ql-lane-msg')?.classList.contains('warn')).toBe(warn);
    advance(6000);
    expect(lane()).toBe('');
  });

  it('closed empties the toasts and the lane', async () => {
    await mount();
    pill({ kind: 'notices', notices: ['nothing_to_undo'] });
    pill({ kind: 'closed' });
    expect(lane()).toBe('');
  });
});

describe('do card', () => {
  const card = () => $('.ql-pill-card');
  type Step = Record<string, unknown>;
  it.each<[string, Step[], string | null, string]>([
    ['compiling', [{ id: 1, state: 'compiling', intent: 'shorter' }], '“shorter”compiling…', ''],
    [
      'ready keeps the intent, numbers several lines',
      [
        { id: 1, state: 'compiling', intent: 'shorter' },
        { id: 1, state: 'ready', programs: ['trim', 'bold last'] },
      ],
      '“shorter”1. quill trim2. quill bold lastapply Super+⏎cancel esc',
      '',
    ],
    [
      'ready with one program and a preview',
      [{ id: 2, state: 'ready', intent: 'x', program: 'cap', preview: { formed_before: 'a b', formed_after: 'A b' } }],
      '“x”quill capa A bapply Super+⏎cancel esc',
      '',
    ],
    [
      'a preview that changes nothing is not shown',
      [{ id: 2, state: 'ready', preview: { formed_before: 'a', formed_after: 'a', changes_nothing: true } }],
      '“”quill apply Super+⏎cancel esc',
      '',
    ],
    [
      'stale keeps the program and preview',
      [
        { id: 3, state: 'ready', intent: 'x', program: 'cap', preview: { formed_before: 'a', formed_after: 'b' } },
        { id: 3, state: 'stale' },
      ],
      '“x”quill capbuffer changed — review againa bapply Super+⏎cancel esc',
      '',
    ],
    [
      'stale with its message and a new preview',
      [
        { id: 3, state: 'ready', intent: 'x', program: 'cap', preview: { formed_before: 'a', formed_after: 'b' } },
        { id: 3, state: 'stale', message: 'text moved', preview: { formed_before: 'c', formed_after: 'c d' } },
      ],
      '“x”quill captext movedc dapply Super+⏎cancel esc',
      '',
    ],
    [
      'stale for another card changes nothing',
      [
        { id: 3, state: 'ready', intent: 'x', program: 'cap' },
        { id: 4, state: 'stale', message: 'other' },
      ],
      '“x”quill capapply Super+⏎cancel esc',
      '',
    ],
    ['applied closes its card', [{ id: 5, state: 'ready', program: 'p' }, { id: 5, state: 'applied' }], null, 'program applied'],
    [
      'applied for another card keeps the open one',
      [
        { id: 5, state: 'ready', program: 'p' },
        { id: 6, state: 'applied' },
      ],
      '“”quill papply Super+⏎cancel esc',
      'program applied',
    ],
    ['error with its message', [{ id: 7, state: 'compiling' }, { id: 7, state: 'error', message: 'no' }], null, 'no'],
    ['error without a message', [{ id: 7, state: 'compiling' }, { id: 7, state: 'error' }], null, "couldn't compile"],
    ['cancelled closes its card', [{ id: 8, state: 'compiling' }, { id: 8, state: 'cancelled' }], null, ''],
    ['superseded for another card', [{ id: 8, state: 'compiling' }, { id: 9, state: 'superseded' }], '“”compiling…', ''],
    ['surface main is ignored', [{ id: 1, state: 'compiling', surface: 'main' }], null, ''],
  ])('%s', async (_, steps, shown, toast) => {
    await mount();
    steps.forEach(doCard);
    expect(card()?.textContent ?? null).toBe(shown);
    expect(lane()).toBe(toast);
  });

  it('marks the preview words by kind', async () => {
    await mount();
    doCard({ id: 2, state: 'ready', program: 'p', preview: { formed_before: 'a b c', formed_after: 'a x c' } });
    expect(texts('.ql-pill-card .ql-diff-del')).toEqual(['b']);
    expect(texts('.ql-pill-card .ql-diff-add')).toEqual(['x']);
  });

  it('apply and cancel send the card id; their refusals change nothing', async () => {
    await mount();
    doCard({ id: 12, state: 'ready', program: 'p' });
    act(() => button('apply Super+⏎')!.click());
    act(() => button('cancel esc')!.click());
    await flush();
    expect(bridge.calls.slice(1)).toEqual([
      { name: 'docard_apply', args: { id: 12 } },
      { name: 'docard_cancel', args: { id: 12 } },
    ]);
    expect(card()).not.toBeNull();
  });
});

describe('header and variables', () => {
  it.each([
    [{ words: 12, hold: true }, '12w'],
    [{ words: 0, hold: true }, 'hold'],
    [{ words: 0, hold: false }, ''],
  ])('time of %j reads %j', async (fields, time) => {
    await mount();
    doc(fields);
    expect($('.ql-pill-time')?.textContent).toBe(time);
  });

  it.each([
    [{ target: 'Safari' }, '→ Safari'],
    [{ target: null }, null],
    [{ target: 'Mail', lens: true }, '⊙ editing in Mail'],
    [{ lens: true }, '⊙ editing in app'],
  ])('destination of %j reads %j', async (fields, shown) => {
    await mount();
    doc(fields);
    expect($('.ql-pill-dest')?.textContent ?? null).toBe(shown);
  });

  it('shows the region, flow and engine chips', async () => {
    await mount({ model: 'parakeet-tdt-0.6b-v2', pill_style: 'card' });
    doc({ region: 'notes', flow: { breaks: 'spoken', literal: false, numbers: 'digits' } });
    expect(texts('.ql-pill-chip')).toEqual(['◉ notes', '¶ spoken · 123']);
    expect($('.ql-pill-chip')?.title).toBe('dictation is bound to the “notes” region');
    expect($('.ql-pill-eng')?.textContent).toBe('parakeet');
    expect($('.ql-pill')?.dataset.form).toBe('card');
  });

  it('keeps the defaults when get_settings is refused', async () => {
    await mount();
    expect(bridge.calls).toEqual([{ name: 'get_settings', args: {} }]);
    expect($('.ql-pill')?.dataset.form).toBe('cardhud');
    expect($('.ql-pill-eng')).toBeNull();
  });

  it.each([
    ['cardhud', 5, ['a·set', 'b·open', 'c·value', '+2'], 1],
    ['cardhud', 0, null, 0],
    ['card', 5, [], 0],
    ['bar', 5, [], 0],
  ] as const)('%s with %i variables shows %j', async (style, n, chips, open) => {
    await mount({ pill_style: style });
    const variables = [
      { name: 'a', kind: 'region', at_tok: 1, end_tok: 4 },
      { name: 'b', kind: 'region', at_tok: 5 },
      { name: 'c', kind: 'value' },
      { name: 'd', kind: 'point' },
      { name: 'e', kind: 'derived' },
    ].slice(0, n);
    doc({ variables });
    const row = $('.ql-pill-vars');
    if (style !== 'cardhud') return expect(row).toBeNull();
    expect(row?.querySelector('.vlabel')?.textContent).toBe('variables');
    if (chips === null) {
      expect($('.ql-pill-ghost')?.title).toBe('say: “quill begin ⟨name⟩”');
      return;
    }
    const chip = (el: Element) => {
      const varName = el.querySelector('.ql-hud-var-name');
      return varName ? `${varName.textContent}·${el.querySelector('.vstate')!.textContent}` : el.textContent;
    };
    expect(Array.from(row!.querySelectorAll('.ql-hud-var')).map(chip)).toEqual(chips);
    expect(row!.querySelectorAll('.ql-hud-var.open')).toHaveLength(open);
  });
});

describe('body', () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ['cardhud', {}, true],
    ['card', {}, true],
    ['capsule', {}, false],
    ['bar', {}, false],
    ['capsule', { hold: true }, true],
    ['bar', { card: true }, true],
    ['capsule', { lensDiff: true }, true],
    ['capsule', { lens: true }, false],
  ])('%s with %j shows the body: %s', async (style, extra, shown) => {
    await mount({ pill_style: style });
    doc({ formed: 'new', hold: extra.hold === true, lens: extra.lens === true || extra.lensDiff === true });
    if (extra.lensDiff) pill({ kind: 'lens', original_formed: 'old' });
    if (extra.lens) pill({ kind: 'lens', original_formed: 'new' });
    if (extra.card) doCard({ id: 1, state: 'compiling' });
    expect($('.ql-pill-body') !== null).toBe(shown);
  });

  it.each([
    [{ hold: true }, 'speak, release to send…'],
    [{ hold: false }, 'speak — every quill command works here'],
    [{ formed: '  \n\n ' }, 'speak — every quill command works here'],
  ])('placeholder for %j', async (fields, shown) => {
    await mount();
    doc(fields);
    expect(bodyParagraphs()).toEqual([shown]);
  });

  it.each<[string, string, { text: string; fresh_para?: boolean } | null, (string | null)[]]>([
    ['paragraphs split at blank lines', 'one\n\ntwo\n\n\nthree', null, ['one', 'two', '\nthree']],
    ['partial words continue the last paragraph', 'one\n\ntwo', { text: 'more' }, ['one', 'two more']],
    ['a fresh paragraph of partial words', 'one', { text: 'more', fresh_para: true }, ['one', 'more']],
    ['partial words alone', '', { text: 'more' }, ['more']],
  ])('%s', async (_, formed, partial, shown) => {
    await mount();
    doc({ formed });
    if (partial) pill({ kind: 'partial', ...partial });
    expect(bodyParagraphs()).toEqual(shown);
  });

  it('dims committed paragraphs', async () => {
    await mount();
    doc({ formed: 'a\n\nb\n\nc', committed_paras: 2 });
    expect(Array.from(root.querySelectorAll<HTMLElement>('.ql-pill-body > p')).map((p) => p.style.opacity)).toEqual([
      '0.4',
      '0.4',
      '',
    ]);
  });

  it.each([
    [2, '⋯ 2 earlier paragraphs in “notes”'],
    [1, '⋯ 1 earlier paragraph in “notes”'],
  ])('folds %i earlier region paragraphs until clicked', async (prefix, line) => {
    await mount();
    doc({ formed: 'p0\n\np1\n\np2\n\np3', region: 'notes', region_prefix_paras: prefix });
    const paragraphs = ['p0', 'p1', 'p2', 'p3'];
    expect(bodyParagraphs()).toEqual([line, ...paragraphs.slice(prefix)]);
    const fold = root.querySelector<HTMLElement>('.ql-pill-earlier')!;
    expect(fold.title).toBe("click to show the region's earlier text");
    act(() => fold.click());
    expect(bodyParagraphs()).toEqual(paragraphs);
    const dimmed = Array.from(root.querySelectorAll<HTMLElement>('.ql-pill-body > p')).map((p) => p.style.opacity === '0.4');
    expect(dimmed).toEqual(paragraphs.map((_, i) => i < prefix));
    doc({ formed: 'p0\n\np1\n\np2\n\np3', region: 'notes', region_prefix_paras: prefix, listening: false });
    expect(bodyParagraphs()[0]).toBe(line);
  });

  it('shows no fold without a region or with no more paragraphs than the prefix', async () => {
    await mount();
    doc({ formed: 'p0\n\np1', region_prefix_paras: 1 });
    expect(bodyParagraphs()).toEqual(['p0', 'p1']);
    doc({ formed: 'p0\n\np1', region: 'r', region_prefix_paras: 2 });
    expect(bodyParagraphs()).toEqual(['p0', 'p1']);
  });
});

describe('lens', () => {
  it('shows the diff against the captured selection with paragraph breaks', async () => {
    await mount();
    doc({ lens: true, formed: 'a x\n\nc d' });
    pill({ kind: 'lens', original_formed: 'a b\n\nc' });
    pill({ kind: 'partial', text: 'typing' });
    expect(bodyParagraphs()).toEqual(['a b x', 'c d typing']);
    expect(texts('.ql-pill-body .ql-diff-del')).toEqual(['b']);
    expect(texts('.ql-pill-body .ql-diff-add')).toEqual(['x', 'd']);
    expect($('.ql-pill-foot')?.firstChild?.textContent).toBe('Super+⏎ replace · esc leave untouched');
  });

  it('shows plain paragraphs when the changed middles are too long to compare', async () => {
    await mount();
    const many = (w: string) => Array.from({ length: 801 }, (_, i) => `${w}${i}`).join(' ');
    doc({ lens: true, formed: `same ${many('b')} end` });
    pill({ kind: 'lens', original_formed: `same ${many('a')} end` });
    expect($('.ql-diff-del')).toBeNull();
    expect(bodyParagraphs()).toEqual([`same ${many('b')} end`]);
    expect(button('start over')).toBeDefined();
  });

  it('offers start over only while the diff is shown, and closed leaves lens mode', async () => {
    await mount();
    doc({ lens: true, formed: 'same' });
    pill({ kind: 'lens', original_formed: 'same' });
    expect(button('start over')).toBeUndefined();
    doc({ lens: true, formed: 'changed' });
    const restart = button('start over')!;
    expect(restart.title).toBe('rebuild the buffer from the original selection');
    act(() => restart.click());
    await flush();
    expect(bridge.calls.at(-1)).toEqual({ name: 'pill_lens_restart', args: {} });
    pill({ kind: 'closed' });
    expect(button('start over')).toBeUndefined();
    expect($('.ql-pill-foot')?.firstChild?.textContent).toBe('Super+⏎ send · esc discard');
  });
});

describe('footer', () => {
  it('offers the hand-off once nudged', async () => {
    await mount();
    expect($('.ql-pill-foot')?.textContent).toBe('Super+⏎ send · esc discard');
    pill({ kind: 'nudge' });
    const handoff = button('getting long — open in Quillon?')!;
    expect(handoff.title).toBe('move this buffer into a full session — nothing is lost');
    act(() => handoff.click());
    await flush();
    expect(bridge.calls.at(-1)).toEqual({ name: 'pill_handoff', args: {} });
    pill({ kind: 'closed' });
    expect(button('getting long — open in Quillon?')).toBeUndefined();
  });
});

describe('pill classes and lifetime', () => {
  it('talks while listening and rests with nothing to show', async () => {
    await mount();
    const classes = () => $('.ql-pill')!.className;
    expect(classes()).toBe('ql-pill resting');
    doc({ listening: true });
    expect(classes()).toBe('ql-pill talking resting');
    pill({ kind: 'partial', text: 'hi' });
    expect(classes()).toBe('ql-pill talking');
    expect($('.ql-pill-hrow')?.hasAttribute('data-drag-region')).toBe(true);
  });

  it('stops listening and drops its timers when it goes away', async () => {
    await mount();
    expect([bridge.listeners('pill'), bridge.listeners('do_card')]).toEqual([1, 1]);
    pill({ kind: 'hint', message: 'x' });
    act(() => render(null, root));
    expect([bridge.listeners('pill'), bridge.listeners('do_card')]).toEqual([0, 0]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
