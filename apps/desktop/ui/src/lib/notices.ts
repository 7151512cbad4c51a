// Every text the user reads for a command result lives here: the native side sends only outcome tags
// and their fields (a bare tag string, or an object whose single key is the tag).

export type NoticeKind = 'ok' | 'info' | 'warn' | 'err' | 'flush';

export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
  confirm?: boolean;
}

type Fields = Record<string, unknown>;

let lastNoticeId = 0;

// One counter per page, so toasts a window makes itself never share an id with mapped notices.
export function nextNoticeId(): number {
  lastNoticeId += 1;
  return lastNoticeId;
}

const BARE_TEXTS: Record<string, string> = {
  command_cancelled: 'cancelled',
  no_pending_confirm: 'nothing to confirm',
  nothing_to_undo: 'nothing to undo',
  nothing_to_redo: 'nothing to redo',
  nothing_to_scratch: 'nothing to scratch',
  command_not_recognized: 'not a command',
  empty_intent: 'say what you want after “do”',
  parse_aborted: 'cancelled',
  precommit_macro_skipped: 'pre-commit macro skipped (paragraphs already sent)',
  no_program_to_reference: 'no applied “quill do” program to reference yet',
  send_requested: 'sending to the previous app…',
  discard_requested: 'nothing to discard here',
};

function own<T>(table: Record<string, T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return '';
}

function field(value: unknown, name: string): string {
  return isObject(value) ? text(value[name]) : '';
}

function words(value: unknown): string[] {
  return Array.isArray(value) ? value.map(text) : [];
}

function firstKey(value: Fields): string | undefined {
  return Object.keys(value)[0];
}

function underscoresToSpaces(code: string): string {
  return code.replace(/_/g, ' ');
}

function resolveText(value: unknown): string {
  if (typeof value === 'string') return underscoresToSpaces(value);
  if (!isObject(value)) return '';
  const key = firstKey(value);
  if (key === undefined) return '';
  const f = value[key];
  switch (key) {
    case 'unknown_marker':
      return `no variable named “${field(f, 'name')}”`;
    case 'unknown_list':
      return `no list named “${field(f, 'name')}”`;
    case 'not_a_region':
      return `“${field(f, 'name')}” isn't a place in the document`;
    case 'too_many_spans':
      return `matched ${field(f, 'matched')} spans — the cap is ${field(f, 'cap')}; narrow it`;
    default:
      return underscoresToSpaces(key);
  }
}

function parseErrorText(value: unknown): string {
  let code = '';
  let name = '';
  if (typeof value === 'string') {
    code = value;
  } else if (isObject(value)) {
    code = firstKey(value) ?? '';
    name = field(value[code], 'name');
  }
  switch (code) {
    case 'macro_name_reserved':
      return `“${name}” is a reserved word`;
    case 'macro_name_collision':
      return `“${name}” is already defined`;
    case 'macro_recursion':
      return `“${name}” can't call itself`;
    default:
      return "couldn't parse that";
  }
}

function blockErrorText(value: unknown): string {
  const reason = isObject(value) ? value.reason : undefined;
  const code = typeof reason === 'string' ? reason : isObject(reason) ? (firstKey(reason) ?? '') : '';
  switch (code) {
    case 'no_open_block':
      return 'no open block';
    case 'already_open':
      return 'a block is already open';
    case 'depth_exceeded':
      return "blocks can't nest deeper";
    default:
      return 'block error';
  }
}

function variablesListedText(value: unknown): string {
  const entries = isObject(value) && Array.isArray(value.entries) ? value.entries : [];
  if (entries.length === 0) return 'no variables yet — “quill name this intro”';
  return entries
    .map((pair) => {
      const [first, second] = Array.isArray(pair) ? pair : [];
      return `${text(first)} (${text(second)})`;
    })
    .join(' · ');
}

type Keyed = { kind: NoticeKind; text: (value: unknown) => string; confirm?: true } | null;

const name = (value: unknown) => field(value, 'name');

const KEYED: Record<string, Keyed> = {
  applied: { kind: 'ok', text: () => 'applied. “quill undo” reverts' },
  undone: { kind: 'ok', text: () => 'undone' },
  redone: { kind: 'ok', text: () => 'redone' },
  scratched: { kind: 'ok', text: () => 'scratched last utterance' },
  macro_defined: { kind: 'ok', text: (v) => `macro “${name(v)}” defined` },
  marker_overwritten: { kind: 'info', text: (v) => `marker “${name(v)}” moved` },
  selector_ignored: { kind: 'info', text: (v) => `selector ignored for ${field(v, 'func')}` },
  flushed: {
    kind: 'flush',
    text: (v) => `“${words(isObject(v) ? v.tokens : undefined).join(' ')}” added as text`,
  },
  confirm_required: { kind: 'warn', text: () => 'destructive on the entire session', confirm: true },
  confirmed: { kind: 'ok', text: () => 'confirmed and applied' },
  pending_cancelled: { kind: 'info', text: () => 'pending command cancelled' },
  t3_pending: { kind: 'info', text: () => 'AI rewrite pending' },
  resolve: { kind: 'err', text: resolveText },
  parse_error: { kind: 'err', text: parseErrorText },
  unknown_function: {
    kind: 'err',
    text: (v) => `no command called “${isObject(v) && 'name' in v ? name(v) : text(v)}”`,
  },
  block_error: { kind: 'err', text: blockErrorText },
  intent_captured: null,
  region_pin_requested: null,
  region_unpin_requested: null,
  region_park_requested: null,
  region_sync_requested: null,
  region_focus_requested: null,
  not_chainable: { kind: 'err', text: (v) => `“${field(v, 'func')}” stands alone — no chain, no scope` },
  unknown_variable: { kind: 'err', text: (v) => `no variable named “${name(v)}”` },
  variable_rebound: { kind: 'info', text: (v) => `“${name(v)}” re-bound (was something else)` },
  variable_shadows: { kind: 'info', text: (v) => `“${name(v)}” now hides ${field(v, 'hides')}` },
  variable_name_invalid: {
    kind: 'err',
    text: (v) => `can't name it “${name(v)}” — ${field(v, 'reason')}`,
  },
  variable_overlap: {
    kind: 'err',
    text: (v) => `“${name(v)}” would cut across “${field(v, 'other')}” — regions nest, never cross`,
  },
  not_a_value: { kind: 'err', text: (v) => `“${name(v)}” doesn't hold text` },
  keep_requested: { kind: 'ok', text: (v) => `“${name(v)}” saved to your library` },
  variables_listed: { kind: 'info', text: variablesListedText },
  region_opened: {
    kind: 'ok',
    text: (v) => `“${name(v)}” is open — dictation lands inside until “quill close ${name(v)}”`,
  },
  region_closed: {
    kind: 'ok',
    text: (v) => {
      const also = words(isObject(v) ? v.also_closed : undefined);
      return `“${name(v)}” closed` + (also.length > 0 ? ` (also sealed: ${also.join(', ')})` : '');
    },
  },
  no_open_region: { kind: 'info', text: () => 'no region is open' },
  variable_not_open: { kind: 'err', text: (v) => `“${name(v)}” isn't open` },
  derived_rejected: {
    kind: 'err',
    text: (v) => `“${name(v)}” has an AI step — derived variables must be instant; use “quill do” instead`,
  },
  event_text_skipped: {
    kind: 'warn',
    text: (v) =>
      `heads up: “${field(v, 'term')}” also appears in AI-written or inserted text, which wasn't changed — ` +
      'rewrite it with “quill do”',
  },
  template_save_requested: {
    kind: 'ok',
    text: (v) =>
      `template “${name(v)}” saved: ${slots(v)} — manage it in Variables → library`,
  },
  template_empty: {
    kind: 'err',
    text: () => 'no regions to capture — name some sections first, then “quill save template ⟨name⟩”',
  },
  template_started: {
    kind: 'ok',
    text: (v) => `“${name(v)}”: ${slots(v)} — “${field(v, 'current')}” is open, dictate then “quill next”`,
  },
  template_next: {
    kind: 'ok',
    text: (v) =>
      `“${field(v, 'slot')}” is open (${field(v, 'index')} of ${field(v, 'total')}) — dictate, then “quill next”`,
  },
  template_done: { kind: 'ok', text: (v) => `“${name(v)}” filled — every slot is a named region` },
  unknown_template: { kind: 'err', text: (v) => `no template named “${name(v)}”` },
  no_active_template: {
    kind: 'info',
    text: () => 'no template in flight — “quill template ⟨name⟩” starts one',
  },
  jump_to: null,
};

function slots(value: unknown): string {
  return words(isObject(value) ? value.slots : undefined).join(' → ');
}

function make(kind: NoticeKind, body: string, confirm?: boolean): Notice {
  const notice: Notice = { id: nextNoticeId(), kind, text: body };
  if (confirm) notice.confirm = true;
  return notice;
}

// One outcome (as it arrives in a notices list) to its notice, or null for outcomes the user is not
// told about. Anything that is neither a tag string nor a one-key object is not an outcome: null.
export function noticeFromOutcome(outcome: unknown): Notice | null {
  if (typeof outcome === 'string') {
    if (outcome === 'flow_changed') return null;
    return make('info', own(BARE_TEXTS, outcome) ?? outcome);
  }
  if (!isObject(outcome)) return null;
  const tag = firstKey(outcome);
  if (tag === undefined) return null;
  const row = own(KEYED, tag);
  if (row === null) return null;
  if (row !== undefined) return make(row.kind, row.text(outcome[tag]), row.confirm);
  return make('info', own(BARE_TEXTS, tag) ?? tag);
}
