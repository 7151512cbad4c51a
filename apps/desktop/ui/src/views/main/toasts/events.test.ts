import { describe, expect, it } from 'vitest';
import { errorToast, ONE_BREATH, t3Toast, toastsFromNotices, type NoticeContext } from './events';

function context(doCard = false): NoticeContext & { jumps: number[]; checks: unknown[][] } {
  const jumps: number[] = [];
  const checks: unknown[][] = [];
  return {
    jumps, checks,
    doCardShown: () => doCard,
    scrollToToken: (tok) => jumps.push(tok),
    missionCheck: (notices) => checks.push([...notices]),
    breath: { shown: 0 },
    nextFrame: (run) => run(),
  };
}

const view = (toasts: ReturnType<typeof toastsFromNotices>) => toasts.map((t) => [t.kind, t.text]);

describe('notices', () => {
  it('jumps to the token of every jump_to, and hands the whole list to the mission check', () => {
    const ctx = context();
    const notices = [{ jump_to: { at_tok: 42 } }, 'undone', { jump_to: { at_tok: 7 } }];
    expect(view(toastsFromNotices(notices, ctx))).toEqual([['info', 'undone']]);
    expect([ctx.jumps, ctx.checks]).toEqual([[42, 7], [notices]]);
  });

  it.each([
    [{ applied: { event_seqs: [1, 2, 3] } }, { ql_fam_used_each: '1' }],
    [{ applied: { event_seqs: [1, 2] } }, {}],
    [{ template_started: { name: 't', slots: [], current: 'a' } }, { ql_fam_used_templates: '1' }],
    [{ template_save_requested: { name: 't', slots: [] } }, { ql_fam_used_templates: '1' }],
  ])('%o sets %o', (notice, keys) => {
    localStorage.clear();
    toastsFromNotices([notice], context());
    expect({ ...localStorage }).toEqual(keys);
  });

  it.each([
    [false, ['nothing to confirm', 'cancelled', 'undone']],
    [true, ['undone']],
  ])('with a do card shown (%s) the spoken confirm and cancel give no toast', (doCard, shown) => {
    const toasts = toastsFromNotices(['no_pending_confirm', 'command_cancelled', 'undone'], context(doCard));
    expect(toasts.map((t) => t.text)).toEqual(shown);
  });

  it('adds the one-breath hint after a one-word flush, at most twice per window', () => {
    const ctx = context();
    const one = { flushed: { tokens: ['um'] } };
    const got = [[one], [{ flushed: { tokens: ['so', 'um'] } }], [one, one], [one]].map((notices) =>
      view(toastsFromNotices(notices, ctx)));
    expect(got).toEqual([
      [['flush', '“um” added as text'], ['hint', ONE_BREATH]],
      [['flush', '“so um” added as text']],
      [['flush', '“um” added as text'], ['hint', ONE_BREATH], ['flush', '“um” added as text']],
      [['flush', '“um” added as text']],
    ]);
  });

  it('skips what the mapper leaves out and anything that is not a list', () => {
    expect(toastsFromNotices([{ intent_captured: {} }, 'flow_changed', 5], context())).toEqual([]);
    expect(toastsFromNotices({ applied: {} }, context())).toEqual([]);
  });
});

describe('other events', () => {
  it.each([
    [{ ok: true, event_seq: 3, before: 'a b' }, { kind: 'ok', text: 'AI rewrite applied', diff: { before: 'a b', after: '' } }],
    [{ ok: false, event_seq: 0, error: 'timeout' }, { kind: 'err', text: 'AI rewrite failed: timeout', retrySeq: 0 }],
    [{ ok: false }, { kind: 'err', text: 'AI rewrite failed: unknown' }],
  ])('t3_result %o', (payload, toast) => {
    const { id, ...rest } = t3Toast(payload)!;
    expect(typeof id).toBe('number');
    expect(rest).toEqual(toast);
  });

  it.each([
    ['disk full', 'disk full'],
    ['', null],
    [{ text: 'x' }, null],
  ])('app_error and cloud_fallback %o', (payload, text) => {
    expect(errorToast(payload)?.text ?? null).toBe(text);
  });
});
