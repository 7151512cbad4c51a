// The pill's state between events: every change arrives as a `pill` or `do_card` event; the model keeps
// what the view draws, runs the lane and toast timers, and tells its one listener when anything changed.
import { pillPartial, formatFlowChip } from '../../lib/indicators';
import { nextNoticeId, noticeFromOutcome, type Notice, type NoticeKind } from '../../lib/notices';

export type PillStyle = 'cardhud' | 'card' | 'capsule' | 'bar';
export const PILL_STYLES: readonly PillStyle[] = ['cardhud', 'card', 'capsule', 'bar'];

export type { DocVariable } from '../../lib/docVariable';
import type { DocVariable } from '../../lib/docVariable';

export interface CardPreview {
  formed_before?: string;
  formed_after?: string;
  changes_nothing?: boolean;
}

export interface DoCard {
  id: number;
  state: string;
  intent: string;
  program?: string;
  programs?: string[];
  preview?: CardPreview;
  message?: string;
}

export interface PartialFlags {
  has: boolean;
  fresh: boolean;
}

export interface PillState {
  formed: string;
  words: number;
  committedParas: number;
  hold: boolean;
  listening: boolean;
  target: string | null;
  lens: boolean;
  original: string | null;
  variables: DocVariable[];
  flow: string | null;
  region: string | null;
  regionPrefix: number;
  showEarlier: boolean;
  partial: PartialFlags;
  lane: string | null;
  toasts: Notice[];
  nudge: boolean;
  card: DoCard | null;
  gen: number;
  style: PillStyle;
  model: string;
}

export function initialPillState(): PillState {
  return {
    formed: '',
    words: 0,
    committedParas: 0,
    hold: false,
    listening: false,
    target: null,
    lens: false,
    original: null,
    variables: [],
    flow: null,
    region: null,
    regionPrefix: 0,
    showEarlier: false,
    partial: { has: false, fresh: false },
    lane: null,
    toasts: [],
    nudge: false,
    card: null,
    gen: 0,
    style: 'cardhud',
    model: '',
  };
}

export const TOAST_LIFE_MS = 6000;
export const HINT_LIFE_MS = 4000;
export const TOAST_LIMIT = 2;

type Fields = Record<string, unknown>;

function fields(payload: unknown): Fields {
  return typeof payload === 'object' && payload !== null && !Array.isArray(payload) ? (payload as Fields) : {};
}

const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const count = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;

function variablesOf(value: unknown): DocVariable[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) => {
    const v = fields(item);
    const name = str(v.name);
    if (name === undefined) return [];
    const variable: DocVariable = { name, kind: str(v.kind) ?? '' };
    if (typeof v.at_tok === 'number') variable.at_tok = v.at_tok;
    if (typeof v.end_tok === 'number') variable.end_tok = v.end_tok;
    if (typeof v.preview === 'string') variable.preview = v.preview;
    return [variable];
  });
}

function programsOf(value: unknown): string[] | undefined {
  return Array.isArray(value) ? value.map((line) => (typeof line === 'string' ? line : String(line))) : undefined;
}

function previewOf(value: unknown): CardPreview | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const p = fields(value);
  return {
    formed_before: str(p.formed_before) ?? '',
    formed_after: str(p.formed_after) ?? '',
    changes_nothing: p.changes_nothing === true,
  };
}

export type Schedule = (run: () => void, ms: number) => () => void;

const defaultSchedule: Schedule = (run, ms) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

export class PillModel {
  private current: PillState = initialPillState();
  private readonly timers = new Set<() => void>();
  private disposed = false;
  onChange: ((state: PillState) => void) | null = null;

  constructor(private readonly schedule: Schedule = defaultSchedule) {}

  get state(): PillState {
    return this.current;
  }

  dispose(): void {
    this.disposed = true;
    for (const cancel of this.timers) cancel();
    this.timers.clear();
  }

  applySettings(result: unknown): void {
    const settings = fields(fields(result).settings);
    const style = str(settings.pill_style);
    const model = str(settings.model);
    const next: Partial<PillState> = {};
    if (style !== undefined && (PILL_STYLES as readonly string[]).includes(style)) next.style = style as PillStyle;
    if (model !== undefined) next.model = model;
    this.update(next);
  }

  showEarlier(): void {
    this.update({ showEarlier: true });
  }

  handlePill(payload: unknown): void {
    const p = fields(payload);
    switch (p.kind) {
      case 'doc':
        return this.snapshot(p);
      case 'lens':
        return this.update({ lens: true, original: str(p.original_formed) ?? '' });
      case 'partial': {
        const text = str(p.text) ?? '';
        pillPartial.set(text);
        const flags = { has: text !== '', fresh: p.fresh_para === true };
        const old = this.current.partial;
        if (old.has !== flags.has || old.fresh !== flags.fresh) this.update({ partial: flags });
        return;
      }
      case 'notices': {
        const list = Array.isArray(p.notices) ? p.notices : [];
        const toasts = list.map(noticeFromOutcome).filter((notice): notice is Notice => notice !== null);
        return this.addToasts(toasts);
      }
      case 'nudge':
        return this.update({ nudge: true });
      case 'grace': {
        const seconds = typeof p.seconds === 'number' && Number.isFinite(p.seconds) ? p.seconds : 2;
        this.update({ lane: `committing paragraph in ${seconds}s — “quill cancel” holds it` });
        return this.clearLaneAfter(seconds * 1000 + 400);
      }
      case 'target_changed':
        return this.update({ lane: str(p.message) ?? 'focus moved — send again to confirm' });
      case 'hint':
        this.update({ lane: str(p.message) ?? '' });
        return this.clearLaneAfter(HINT_LIFE_MS);
      case 'precommit_macro':
        return this.addToasts([this.toast('info', `ran “${str(p.name) ?? ''}” before commit`)]);
      case 'blocked':
      case 'error':
        return this.update({ lane: str(p.message) ?? 'error' });
      case 'landing':
        return this.update({ lane: 'landing…' });
      case 't3':
        return this.addToasts([
          p.ok === true ? this.toast('ok', 'AI rewrite applied') : this.toast('err', 'AI rewrite failed'),
        ]);
      case 'closed':
        pillPartial.set('');
        return this.update({
          gen: 0,
          toasts: [],
          nudge: false,
          lane: null,
          card: null,
          original: null,
          lens: false,
          partial: { has: false, fresh: false },
        });
      default:
        return;
    }
  }

  handleDoCard(payload: unknown): void {
    const p = fields(payload);
    if (p.surface === 'main') return;
    const id = typeof p.id === 'number' ? p.id : NaN;
    const card = this.current.card;
    const ours = card !== null && card.id === id;
    switch (p.state) {
      case 'compiling':
        return this.update({ card: { id, state: 'compiling', intent: str(p.intent) ?? '' } });
      case 'ready':
        return this.update({
          card: {
            id,
            state: 'ready',
            intent: str(p.intent) ?? card?.intent ?? '',
            program: str(p.program),
            programs: programsOf(p.programs),
            preview: previewOf(p.preview),
          },
        });
      case 'stale':
        if (card === null || !ours) return;
        return this.update({
          card: { ...card, state: 'stale', preview: previewOf(p.preview) ?? card.preview, message: str(p.message) },
        });
      case 'applied':
        if (ours) this.update({ card: null });
        return this.addToasts([this.toast('ok', 'program applied')]);
      case 'error':
        if (ours) this.update({ card: null });
        return this.addToasts([this.toast('err', str(p.message) ?? "couldn't compile")]);
      default:
        if (ours) this.update({ card: null });
        return;
    }
  }

  private snapshot(p: Fields): void {
    const gen = p.gen;
    const next: Partial<PillState> = {};
    if (typeof gen === 'number') {
      if (gen < this.current.gen) return;
      next.gen = gen;
    }
    pillPartial.set('');
    const region = str(p.region) ?? null;
    Object.assign(next, {
      partial: { has: false, fresh: false },
      formed: str(p.formed) ?? '',
      words: count(p.words),
      committedParas: count(p.committed_paras),
      hold: p.hold === true,
      listening: p.listening === true,
      target: str(p.target) ?? null,
      lens: Boolean(p.lens),
      variables: variablesOf(p.variables),
      flow: formatFlowChip(fields(p.flow)),
      region,
      regionPrefix: region !== null ? count(p.region_prefix_paras) : 0,
    });
    if (!next.listening) {
      Object.assign(next, { nudge: false, lane: null, card: null, original: null, showEarlier: false });
    }
    this.update(next);
  }

  private toast(kind: NoticeKind, text: string): Notice {
    return { id: nextNoticeId(), kind, text };
  }

  private addToasts(toasts: Notice[]): void {
    if (toasts.length === 0) return;
    this.update({ toasts: [...this.current.toasts, ...toasts].slice(-TOAST_LIMIT) });
    for (const { id } of toasts) {
      this.after(TOAST_LIFE_MS, () => this.update({ toasts: this.current.toasts.filter((t) => t.id !== id) }));
    }
  }

  private clearLaneAfter(ms: number): void {
    this.after(ms, () => this.update({ lane: null }));
  }

  private after(ms: number, run: () => void): void {
    const cancel = this.schedule(() => {
      this.timers.delete(cancel);
      run();
    }, ms);
    this.timers.add(cancel);
  }

  private update(change: Partial<PillState>): void {
    if (this.disposed) return;
    this.current = { ...this.current, ...change };
    this.onChange?.(this.current);
  }
}
