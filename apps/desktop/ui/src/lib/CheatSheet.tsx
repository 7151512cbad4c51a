// The command reference: eleven sections of example commands with a line on each, the cadence rule
// above them and a search field that filters the rows. The same component serves the cheat-sheet
// window, the main window's docked panel (both dense) and the Guide page (wide).
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

export interface CheatRow {
  /** The example command as spoken; also the row's identity within its section. */
  cmd: string;
  desc: string;
}

export interface CheatSection {
  id: string;
  title: string;
  note?: string;
  rows: readonly CheatRow[];
}

const row = (cmd: string, desc: string): CheatRow => ({ cmd, desc });

/** The sections in display order; the table lives here, the native side does not send it. */
export const CHEAT_SECTIONS: readonly CheatSection[] = [
  {
    id: 'cleanup',
    title: 'Cleanup',
    rows: [
      row('quill trim fillers', 'remove um / uh / you know since your last command'),
      row('quill trim fillers last paragraph', 'any command takes a scope at the end'),
      row('quill delete last sentence', 'hide the last sentence'),
      row('quill capitalize sentences last paragraph', 'fix sentence caps'),
      row('quill replace foo with bar everything before this', 'fix a word everywhere, case-smart'),
      row('quill redact Tolbeck entire session', 'every mention becomes [redacted], asks to confirm'),
    ],
  },
  {
    id: 'safety',
    title: 'Safety net',
    rows: [
      row('quill undo', 'lossless undo · “undo three times” works too'),
      row('quill redo', 'bring it back'),
      row('quill scratch', 'throw away your last take of dictation'),
      row('quill cancel', 'abort a pending confirm or a command mid-speech'),
      row('quill confirm', 'approve a destructive whole-session command'),
    ],
  },
  {
    id: 'structure',
    title: 'Structure',
    rows: [
      row('quill new paragraph', 'break · “quill new line” for a single line'),
      row('quill mark alpha', 'drop a named point you can scope to later'),
      row('quill open quote … quill close', 'smart-quoted passage; open list for bullets'),
      row('quill open verbatim … quill close verbatim', 'nothing inside is interpreted, even commands'),
      row('quill delete between alpha and here', 'act on the span between two names'),
    ],
  },
  {
    id: 'formatting',
    title: 'Formatting',
    note:
      'Output renders per app: real rich text in word processors and mail apps, raw markdown in Obsidian and ' +
      'VS Code, clean prose everywhere else — never syntax by accident.',
    rows: [
      row('quill heading', 'crown the last paragraph · subheading / subsubheading for smaller'),
      row('quill bold last sentence', 'say it again to toggle off · italicize and strike work the same way'),
      row('quill open checklist … quill close', 'checkboxes as you speak · numbered list and code too'),
      row('quill number that list', 're-kind a finished list · “make that a checklist”, “bullet that list”'),
      row('quill link to the clipboard', 'the last phrase links to the URL you copied'),
      row('quill divider', 'a horizontal rule between thoughts'),
      row('quill clear formatting last sentence', 'back to plain — any scope works'),
    ],
  },
  {
    id: 'flow',
    title: 'Flow',
    note:
      'Three switches that change what your pauses and words mean. The pill chip (¶ spoken · literal · 123) ' +
      'shows what’s on.',
    rows: [
      row(
        'quill spoken breaks',
        'pauses stop making paragraphs — you break only when YOU say so · “quill auto breaks” reverts · ' +
          'heard as “brakes”? works anyway',
      ),
      row(
        'quill digits',
        'twenty three → 23, twenty twenty six → 2026, three point five → 3.5 · “quill spoken numbers” reverts',
      ),
      row('quill literal mode', 'everything lands as text, even commands · only “quill end literal” escapes'),
      row('quill open manual … quill close', 'any switch scoped to a block, auto-reverts · open literal / open digits too'),
      row('inside any list: just pause', 'a pause means NEXT ITEM, never a blank line — no switch needed'),
    ],
  },
  {
    id: 'variables',
    title: 'Variables',
    rows: [
      row('quill name this intro', 'name the last paragraph as a live region'),
      row('quill begin notes … quill close notes', 'open a region and dictate into it until you close it'),
      row('quill polish intro', 'every command takes a name as its scope'),
      row('quill move intro to the start', 'structural move, one undo · “switch intro and closing” swaps'),
      row('quill save that as greeting', 'freeze what you just said into a value'),
      row('quill insert greeting', 'drop its text at the end · today / now / the clipboard work too'),
      row('quill keep greeting', 'promote a value to your cross-session library'),
      row('quill go to intro', 'jump there · “what variables” lists everything'),
    ],
  },
  {
    id: 'templates',
    title: 'Templates',
    rows: [
      row('quill save template letter', 'capture your named sections as a reusable skeleton'),
      row('quill template letter', 'guided fill: the first slot opens and grows'),
      row('quill next', 'seal the current slot, open the following one'),
    ],
  },
  {
    id: 'each',
    title: 'Each',
    rows: [
      row('quill delete each sentence containing basically', 'per-sentence, one preview, one undo'),
      row('quill polish each paragraph longer than 40 words', 'length predicates work'),
      row('quill summarize each section', 'sections are your named top-level regions'),
    ],
  },
  {
    id: 'ai',
    title: 'AI',
    note: 'Needs a provider key (Settings → AI & Lens). Only the scoped span ever leaves this computer.',
    rows: [
      row('quill polish', 'clean grammar and clarity, meaning preserved'),
      row('quill summarize to two sentences', 'exact-length summary'),
      row('quill rewrite make it warmer last sentence', 'scoped rewrite with your instruction'),
      row('quill do clean this up but keep my phrasing', 'say the intent; approve the exact program + diff it shows'),
      row('quill define cleanup as that', 'save an approved program as your own command'),
    ],
  },
  {
    id: 'macros',
    title: 'Chains & macros',
    rows: [
      row('quill trim fillers then capitalize sentences', 'chain steps, one undo · scope goes at the end, once'),
      row('quill define cleanup as trim fillers then capitalize sentences', 'your own command, forever'),
      row('quill cleanup last paragraph', 'call it like a built-in'),
    ],
  },
  {
    id: 'pill',
    title: 'The pill · speak anywhere',
    note: 'One key does it all (default Right Super): tap = pill, double-tap = hands-free, hold = push-to-talk.',
    rows: [
      row('hold, speak, release', 'your words land verbatim at the cursor of any app'),
      row('quill send', 'commit the pill buffer into the target app (Super+⏎ too)'),
      row('quill discard', 'drop it, nothing inserted (esc too)'),
    ],
  },
];

/**
 * The sections a search text leaves: rows whose command or description contains the trimmed text,
 * ignoring case, in table order; sections without such rows are dropped. Titles and notes are not
 * searched. A text of nothing but white space leaves every section as it is.
 */
export function filterCheatSections(sections: readonly CheatSection[], search: string): readonly CheatSection[] {
  const query = search.trim().toLowerCase();
  if (query === '') return sections;
  const kept: CheatSection[] = [];
  for (const section of sections) {
    const rows = section.rows.filter(
      (r) => r.cmd.toLowerCase().includes(query) || r.desc.toLowerCase().includes(query),
    );
    if (rows.length > 0) kept.push({ ...section, rows });
  }
  return kept;
}

export interface CheatSheetProps {
  /** Compact spacing: the cheat-sheet window and the docked panel. */
  dense?: boolean;
  /** Page layout, rows as two columns: the Guide page. */
  wide?: boolean;
  /** Puts the keyboard in the search field when the sheet appears. */
  autoFocus?: boolean;
}

const CADENCE_RULE =
  ' Pause before “quill”, never after, then the whole command without stopping. Typed commands in the ' +
  'bottom bar need no “quill” at all.';
const NO_MATCH_TAIL =
  '”. Scopes go at the end of any command: last sentence, last paragraph, a variable name, entire session.';

// What a screen reader hears after each change of the search.
function matchCount(sections: readonly CheatSection[]): string {
  const rows = sections.reduce((n, s) => n + s.rows.length, 0);
  if (rows === 0) return 'No command matches';
  return rows === 1 ? '1 command matches' : `${rows} commands match`;
}

function MagnifierIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false">
      <circle cx="7" cy="7" r="4.75" fill="none" stroke="currentColor" stroke-width="1.5" />
      <path d="M10.5 10.5 14 14" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" />
    </svg>
  );
}

export function CheatSheet({ dense = false, wide = false, autoFocus = false }: CheatSheetProps) {
  // The search starts empty each time a sheet is shown and is never stored.
  const [search, setSearch] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const shown = useMemo(() => filterCheatSections(CHEAT_SECTIONS, search), [search]);

  useEffect(() => {
    if (autoFocus) input.current?.focus();
  }, [autoFocus]);

  const modifiers = `${dense ? ' dense' : ''}${wide ? ' page' : ''}`;
  return (
    <div class={`ql-cheat${modifiers}`}>
      <label class="ql-field ql-cheat-search">
        <MagnifierIcon />
        <input
          ref={input}
          type="search"
          placeholder="Search commands"
          aria-label="Search commands"
          autocomplete="off"
          spellcheck={false}
          value={search}
          onInput={(event) => setSearch(event.currentTarget.value)}
        />
      </label>
      <p class="ql-cadence-rule">
        <b>One breath.</b>
        {CADENCE_RULE}
      </p>
      {shown.map((section) => (
        <section key={section.id} class="ql-cheat-group" data-section={section.id}>
          <h3>{section.title}</h3>
          {section.note !== undefined ? <p class="ql-cheat-note">{section.note}</p> : null}
          <ul>
            {section.rows.map((r) => (
              <li key={r.cmd} class="ql-cheat-row">
                <code>{r.cmd}</code>
                <span>{r.desc}</span>
              </li>
            ))}
          </ul>
        </section>
      ))}
      {shown.length === 0 ? (
        <p class="ql-cheat-note">
          {'Nothing matches “'}
          {/* quoted as typed: surrounding spaces stay visible */}
          <span style={{ whiteSpace: 'pre-wrap' }}>{search}</span>
          {NO_MATCH_TAIL}
        </p>
      ) : null}
      <p class="ql-sr-only" role="status">
        {search.trim() === '' ? '' : matchCount(shown)}
      </p>
    </div>
  );
}
