import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { useTestRoot } from '../test_render';
import { CHEAT_SECTIONS, CheatSheet, filterCheatSections } from './CheatSheet';

const testRoot = useTestRoot();

const rowCount = (sections: typeof CHEAT_SECTIONS) => sections.reduce((n, s) => n + s.rows.length, 0);
const titledRows = (sections: typeof CHEAT_SECTIONS) => sections.flatMap((s) => s.rows.map((r) => [s.title, r.cmd]));

const NO_MATCH = (typed: string) =>
  `Nothing matches “${typed}”. Scopes go at the end of any command: last sentence, last paragraph, a variable name, entire session.`;

function type(text: string) {
  const input = testRoot().querySelector<HTMLInputElement>('input')!;
  act(() => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const shownRows = () =>
  Array.from(testRoot().querySelectorAll('.ql-cheat-group')).flatMap((group) =>
    Array.from(group.querySelectorAll('.ql-cheat-row code')).map((code) => [group.querySelector('h3')?.textContent, code.textContent]),
  );
const noMatchNote = () => testRoot().querySelector('.ql-cheat > .ql-cheat-note')?.textContent ?? null;

describe('cheat sheet table', () => {
  it('has eleven sections and 53 rows, each command once within its section', () => {
    expect(CHEAT_SECTIONS.map((s) => s.id)).toEqual([
      'cleanup', 'safety', 'structure', 'formatting', 'flow', 'variables', 'templates', 'each', 'ai', 'macros', 'pill',
    ]);
    expect(CHEAT_SECTIONS.map((s) => s.rows.length)).toEqual([6, 5, 5, 7, 5, 8, 3, 3, 5, 3, 3]);
    for (const s of CHEAT_SECTIONS) expect(new Set(s.rows.map((r) => r.cmd)).size, s.id).toBe(s.rows.length);
  });

  it('speaks of this platform: no Mac keys, apps or machine', () => {
    const texts = CHEAT_SECTIONS.flatMap((s) => [s.title, s.note ?? '', ...s.rows.flatMap((r) => [r.cmd, r.desc])]);
    for (const foreign of ['⌘', 'Mac', 'Pages']) expect(texts.filter((t) => t.includes(foreign)), foreign).toEqual([]);
    expect(texts).toEqual(expect.arrayContaining([
      'commit the pill buffer into the target app (Super+⏎ too)',
      'One key does it all (default Right Super): tap = pill, double-tap = hands-free, hold = push-to-talk.',
      'Needs a provider key (Settings → AI & Lens). Only the scoped span ever leaves this computer.',
    ]));
    expect(CHEAT_SECTIONS.find((s) => s.id === 'formatting')?.note).toContain('real rich text in word processors and mail apps,');
  });
});

describe('cheat sheet search', () => {
  it.each<[string, string[][] | 'all']>([
    ['', 'all'],
    ['   ', 'all'],
    ['redact', [['Cleanup', 'quill redact Tolbeck entire session']]],
    ['  UNDO ', [
      ['Safety net', 'quill undo'],
      ['Variables', 'quill move intro to the start'],
      ['Each', 'quill delete each sentence containing basically'],
      ['Chains & macros', 'quill trim fillers then capitalize sentences'],
    ]],
    // Titles and notes are not searched: "pill" is in both, "Super" in a note.
    ['pill', [['The pill · speak anywhere', 'quill send']]],
    ['super', [['The pill · speak anywhere', 'quill send']]],
    ['Variables', [['Variables', 'quill go to intro']]],
    ['nothing at all here', []],
  ])('%j keeps %j', (search, expected) => {
    const kept = filterCheatSections(CHEAT_SECTIONS, search);
    if (expected === 'all') expect(kept).toBe(CHEAT_SECTIONS);
    else expect(titledRows(kept)).toEqual(expected);
  });

  it('shows what the filter keeps, and the no-match note quoting the text as typed', () => {
    act(() => render(<CheatSheet />, testRoot()));
    expect(rowCount(CHEAT_SECTIONS)).toBe(53);
    expect(shownRows().length).toBe(53);
    type(' Undo  ');
    expect(shownRows()).toEqual(titledRows(filterCheatSections(CHEAT_SECTIONS, 'undo')));
    expect(noMatchNote()).toBeNull();
    type('  <b>zz</b> ');
    expect(shownRows()).toEqual([]);
    expect(noMatchNote()).toBe(NO_MATCH('  <b>zz</b> '));
    expect(testRoot().querySelector('b:not(.ql-cadence-rule b)')).toBeNull();
    expect(testRoot().querySelector('[role="status"]')?.textContent).toBe('No command matches');
    type('  ');
    expect(shownRows().length).toBe(53);
    expect(noMatchNote()).toBeNull();
  });

  it('keeps the rule above the sections whatever the search', () => {
    act(() => render(<CheatSheet />, testRoot()));
    const rule = 'One breath. Pause before “quill”, never after, then the whole command without stopping. Typed commands in the bottom bar need no “quill” at all.';
    for (const search of ['', 'redact', 'zzz']) {
      type(search);
      expect(testRoot().querySelector('.ql-cheat-search + .ql-cadence-rule')?.textContent, search).toBe(rule);
    }
  });

  it('shows notes under their titles and starts empty each time it is shown', () => {
    act(() => render(<CheatSheet />, testRoot()));
    type('rich');
    expect(testRoot().querySelector('.ql-cheat-group .ql-cheat-note')).toBeNull();
    type('');
    const notes = Array.from(testRoot().querySelectorAll('.ql-cheat-group')).filter((g) => g.querySelector('.ql-cheat-note'));
    expect(notes.map((g) => g.querySelector('h3')?.textContent)).toEqual(['Formatting', 'Flow', 'AI', 'The pill · speak anywhere']);
    type('redact');
    act(() => render(null, testRoot()));
    act(() => render(<CheatSheet />, testRoot()));
    expect(testRoot().querySelector('input')?.value).toBe('');
  });
});

describe('cheat sheet forms', () => {
  it.each([
    [{}, 'ql-cheat'],
    [{ dense: true }, 'ql-cheat dense'],
    [{ wide: true }, 'ql-cheat page'],
  ])('%j has the classes %j', (props, classes) => {
    act(() => render(<CheatSheet {...props} />, testRoot()));
    expect(testRoot().firstElementChild?.className).toBe(classes);
    const input = testRoot().querySelector('input')!;
    expect([input.getAttribute('aria-label'), input.placeholder]).toEqual(['Search commands', 'Search commands']);
    expect(document.activeElement).not.toBe(input);
  });

  it('takes the keyboard when asked to', () => {
    act(() => render(<CheatSheet autoFocus />, testRoot()));
    expect(document.activeElement).toBe(testRoot().querySelector('input'));
  });
});
