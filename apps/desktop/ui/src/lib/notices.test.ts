import { describe, expect, it } from 'vitest';
import { nextNoticeId, noticeFromOutcome } from './notices';

type Row = [outcome: unknown, kind: string, text: string];

const BARE: Row[] = [
  ['command_cancelled', 'info', 'cancelled'],
  ['no_pending_confirm', 'info', 'nothing to confirm'],
  ['nothing_to_undo', 'info', 'nothing to undo'],
  ['nothing_to_redo', 'info', 'nothing to redo'],
  ['nothing_to_scratch', 'info', 'nothing to scratch'],
  ['command_not_recognized', 'info', 'not a command'],
  ['empty_intent', 'info', 'say what you want after “do”'],
  ['parse_aborted', 'info', 'cancelled'],
  ['precommit_macro_skipped', 'info', 'pre-commit macro skipped (paragraphs already sent)'],
  ['no_program_to_reference', 'info', 'no applied “quill do” program to reference yet'],
  ['send_requested', 'info', 'sending to the previous app…'],
  ['discard_requested', 'info', 'nothing to discard here'],
  ['undone', 'info', 'undone'],
  ['heading_scope_trimmed', 'info', 'heading_scope_trimmed'],
  ['no_list_in_scope', 'info', 'no_list_in_scope'],
  ['constructor', 'info', 'constructor'],
];

const KEYED: Row[] = [
  [{ applied: { event_seqs: [3] } }, 'ok', 'applied. “quill undo” reverts'],
  [{ undone: null }, 'ok', 'undone'],
  [{ redone: {} }, 'ok', 'redone'],
  [{ scratched: {} }, 'ok', 'scratched last utterance'],
  [{ macro_defined: { name: 'sig' } }, 'ok', 'macro “sig” defined'],
  [{ marker_overwritten: { name: 'here' } }, 'info', 'marker “here” moved'],
  [{ selector_ignored: { func: 'bold' } }, 'info', 'selector ignored for bold'],
  [{ flushed: { tokens: ['quill', 'bold'] } }, 'flush', '“quill bold” added as text'],
  [{ confirmed: {} }, 'ok', 'confirmed and applied'],
  [{ pending_cancelled: {} }, 'info', 'pending command cancelled'],
  [{ t3_pending: { event_seq: 4 } }, 'info', 'AI rewrite pending'],
  [{ unknown_function: { name: 'blorp' } }, 'err', 'no command called “blorp”'],
  [{ unknown_function: 'blorp' }, 'err', 'no command called “blorp”'],
  [{ not_chainable: { func: 'undo' } }, 'err', '“undo” stands alone — no chain, no scope'],
  [{ unknown_variable: { name: 'intro' } }, 'err', 'no variable named “intro”'],
  [{ variable_rebound: { name: 'intro' } }, 'info', '“intro” re-bound (was something else)'],
  [{ variable_shadows: { name: 'date', hides: 'the built-in date' } }, 'info', '“date” now hides the built-in date'],
  [{ variable_name_invalid: { name: 'undo', reason: 'a command word' } }, 'err', 'can\'t name it “undo” — a command word'],
  [{ variable_overlap: { name: 'a', other: 'b' } }, 'err', '“a” would cut across “b” — regions nest, never cross'],
  [{ not_a_value: { name: 'x' } }, 'err', '“x” doesn\'t hold text'],
  [{ keep_requested: { name: 'sig' } }, 'ok', '“sig” saved to your library'],
  [{ region_opened: { name: 'body' } }, 'ok', '“body” is open — dictation lands inside until “quill close body”'],
  [{ region_closed: { name: 'body', also_closed: [] } }, 'ok', '“body” closed'],
  [{ region_closed: { name: 'body', also_closed: ['a', 'b'] } }, 'ok', '“body” closed (also sealed: a, b)'],
  [{ no_open_region: {} }, 'info', 'no region is open'],
  [{ variable_not_open: { name: 'x' } }, 'err', '“x” isn\'t open'],
  [
    { derived_rejected: { name: 'x' } },
    'err',
    '“x” has an AI step — derived variables must be instant; use “quill do” instead',
  ],
  [
    { event_text_skipped: { term: 'Bob' } },
    'warn',
    'heads up: “Bob” also appears in AI-written or inserted text, which wasn\'t changed — rewrite it with “quill do”',
  ],
  [
    { template_save_requested: { name: 'memo', slots: ['to', 'body'] } },
    'ok',
    'template “memo” saved: to → body — manage it in Variables → library',
  ],
  [{ template_save_requested: { name: 'memo' } }, 'ok', 'template “memo” saved:  — manage it in Variables → library'],
  [
    { template_empty: {} },
    'err',
    'no regions to capture — name some sections first, then “quill save template ⟨name⟩”',
  ],
  [
    { template_started: { name: 'memo', slots: ['to', 'body'], current: 'to' } },
    'ok',
    '“memo”: to → body — “to” is open, dictate then “quill next”',
  ],
  [
    { template_next: { slot: 'body', index: 2, total: 3 } },
    'ok',
    '“body” is open (2 of 3) — dictate, then “quill next”',
  ],
  [{ template_done: { name: 'memo' } }, 'ok', '“memo” filled — every slot is a named region'],
  [{ unknown_template: { name: 'memo' } }, 'err', 'no template named “memo”'],
  [{ no_active_template: {} }, 'info', 'no template in flight — “quill template ⟨name⟩” starts one'],
  [{ link_rejected: { url: 'x' } }, 'info', 'link_rejected'],
  [{ tutorial_requested: {} }, 'info', 'tutorial_requested'],
  [{ command_cancelled: {} }, 'info', 'cancelled'],
  // resolve
  [{ resolve: 'nothing_to_act_on' }, 'err', 'nothing to act on'],
  [{ resolve: { unknown_marker: { name: 'here' } } }, 'err', 'no variable named “here”'],
  [{ resolve: { unknown_list: { name: 'todo' } } }, 'err', 'no list named “todo”'],
  [{ resolve: { not_a_region: { name: 'x' } } }, 'err', '“x” isn\'t a place in the document'],
  [{ resolve: { too_many_spans: { matched: 40, cap: 25 } } }, 'err', 'matched 40 spans — the cap is 25; narrow it'],
  [{ resolve: { scope_out_of_range: {} } }, 'err', 'scope out of range'],
  // parse_error
  [{ parse_error: { macro_name_reserved: { name: 'undo' } } }, 'err', '“undo” is a reserved word'],
  [{ parse_error: { macro_name_collision: { name: 'sig' } } }, 'err', '“sig” is already defined'],
  [{ parse_error: { macro_recursion: { name: 'sig' } } }, 'err', '“sig” can\'t call itself'],
  [{ parse_error: 'macro_recursion' }, 'err', '“” can\'t call itself'],
  [{ parse_error: 'unexpected_token' }, 'err', "couldn't parse that"],
  // block_error
  [{ block_error: { reason: 'no_open_block' } }, 'err', 'no open block'],
  [{ block_error: { reason: { already_open: { name: 'code' } } } }, 'err', 'a block is already open'],
  [{ block_error: { reason: 'depth_exceeded' } }, 'err', "blocks can't nest deeper"],
  [{ block_error: { reason: 'verbatim_not_open' } }, 'err', 'block error'],
  [{ block_error: {} }, 'err', 'block error'],
  // variables_listed
  [{ variables_listed: { entries: [] } }, 'info', 'no variables yet — “quill name this intro”'],
  [{ variables_listed: {} }, 'info', 'no variables yet — “quill name this intro”'],
  [
    { variables_listed: { entries: [['intro', 'region'], ['greeting', 'value']] } },
    'info',
    'intro (region) · greeting (value)',
  ],
];

describe('noticeFromOutcome', () => {
  it.each([...BARE, ...KEYED])('%j → %s %s', (outcome, kind, text) => {
    const notice = noticeFromOutcome(outcome);
    expect(notice).toMatchObject({ kind, text });
    expect(notice).not.toHaveProperty('confirm');
  });

  it('asks for a confirmation on confirm_required', () => {
    expect(noticeFromOutcome({ confirm_required: {} })).toMatchObject({
      kind: 'warn',
      text: 'destructive on the entire session',
      confirm: true,
    });
  });

  it.each([
    'flow_changed',
    { intent_captured: { text: 'shorter' } },
    { region_pin_requested: {} },
    { region_unpin_requested: {} },
    { region_park_requested: {} },
    { region_sync_requested: {} },
    { region_focus_requested: {} },
    { jump_to: { at_tok: 4 } },
    null,
    42,
    ['undone'],
    {},
  ])('%j maps to nothing', (outcome) => {
    expect(noticeFromOutcome(outcome)).toBeNull();
  });

  it('numbers notices consecutively from the page-wide counter, skipping nothing-results', () => {
    const first = noticeFromOutcome('undone')!;
    expect(noticeFromOutcome('flow_changed')).toBeNull();
    const second = noticeFromOutcome({ undone: {} })!;
    expect(second.id).toBe(first.id + 1);
    expect(nextNoticeId()).toBe(second.id + 1);
  });
});
