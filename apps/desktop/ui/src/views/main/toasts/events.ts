// The four events that become toasts: `notices` (command outcomes), `app_error`, `cloud_fallback` and
// `t3_result` (a finished AI rewrite).
import { noticeFromOutcome } from '../../../lib/notices';
import { writeStorage } from '../frame/storage';
import { makeToast, type Toast } from './toasts';

/** What the notices handling needs of the rest of the window. */
export interface NoticeContext {
  /** Whether a do card is shown on the Dictate page now. */
  doCardShown(): boolean;
  scrollToToken(tok: number): void;
  /** Hands every notices list to the tutorial's mission check. */
  missionCheck(notices: readonly unknown[]): void;
  /** How many "one breath" hints were shown in this window (at most two). */
  breath: { shown: number };
  nextFrame?(run: () => void): void;
}

export const ONE_BREATH = 'one breath: pause, then “quill trim fillers”';
const BREATH_LIMIT = 2;
const SKIPPED_WITH_CARD = new Set(['no_pending_confirm', 'command_cancelled']);

type Fields = Record<string, unknown>;
const isObject = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);

function keyed(notice: unknown, key: string): Fields | undefined {
  if (!isObject(notice) || !(key in notice)) return undefined;
  const fields = notice[key];
  return isObject(fields) ? fields : {};
}

const remember = (key: string) => writeStorage(key, '1');

/** The toasts one `notices` payload gives, after its side effects (jumps, feature flags, mission check). */
export function toastsFromNotices(payload: unknown, context: NoticeContext): Toast[] {
  if (!Array.isArray(payload)) return [];
  const nextFrame = context.nextFrame ?? ((run: () => void) => requestAnimationFrame(run));
  for (const notice of payload) {
    const jump = keyed(notice, 'jump_to');
    if (jump && typeof jump.at_tok === 'number') {
      const tok = jump.at_tok;
      nextFrame(() => context.scrollToToken(tok));
    }
    const applied = keyed(notice, 'applied');
    if (applied && Array.isArray(applied.event_seqs) && applied.event_seqs.length >= 3) remember('ql_fam_used_each');
    if (keyed(notice, 'template_started') || keyed(notice, 'template_save_requested')) remember('ql_fam_used_templates');
  }
  context.missionCheck(payload);

  const toasts: Toast[] = [];
  const withCard = context.doCardShown();
  for (const notice of payload) {
    if (withCard && typeof notice === 'string' && SKIPPED_WITH_CARD.has(notice)) continue;
    const mapped = noticeFromOutcome(notice);
    if (!mapped) continue;
    toasts.push(mapped.confirm ? { ...mapped, confirm: true } : { id: mapped.id, kind: mapped.kind, text: mapped.text });
    const flushed = keyed(notice, 'flushed');
    if (mapped.kind === 'flush' && flushed && Array.isArray(flushed.tokens) && flushed.tokens.length === 1 &&
        context.breath.shown < BREATH_LIMIT) {
      context.breath.shown += 1;
      toasts.push(makeToast('hint', ONE_BREATH));
    }
  }
  return toasts;
}

/** `app_error` and `cloud_fallback` carry the text to show; anything else is not shown. */
export function errorToast(payload: unknown): Toast | null {
  return typeof payload === 'string' && payload !== '' ? makeToast('err', payload) : null;
}

export function t3Toast(payload: unknown): Toast | null {
  if (!isObject(payload)) return null;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  if (payload.ok === true) {
    return makeToast('ok', 'AI rewrite applied', { diff: { before: text(payload.before), after: text(payload.after) } });
  }
  const error = typeof payload.error === 'string' ? payload.error : 'unknown';
  const seq = payload.event_seq;
  return makeToast('err', 'AI rewrite failed: ' + error, typeof seq === 'number' ? { retrySeq: seq } : {});
}
