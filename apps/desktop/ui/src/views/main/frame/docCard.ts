// The do card of the main window, from `do_card` payloads not addressed to the pill.

export type DoCardState = 'compiling' | 'ready' | 'stale' | 'error';

export interface DoCard {
  id: string;
  state: DoCardState;
  intent: string;
  program?: string;
  programs?: string[];
  preview?: unknown;
  message?: string;
  kind?: string;
  retryable?: boolean;
}

export interface DoCardEffects {
  /** A card was applied: `macroHint` when the program ran for the third time. */
  applied(macroHint: boolean): void;
}

type Fields = Record<string, unknown>;
const str = (value: unknown) => (typeof value === 'string' ? value : undefined);
const strings = (value: unknown) => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : undefined);

export function reduceDoCard(held: DoCard | null, payload: unknown, effects?: DoCardEffects): DoCard | null {
  if (typeof payload !== 'object' || payload === null) return held;
  const p = payload as Fields;
  if (p.surface === 'pill') return held;
  const id = p.id === undefined || p.id === null ? '' : String(p.id);
  const same = held !== null && held.id === id;
  switch (p.state) {
    case 'compiling':
      return { id, state: 'compiling', intent: str(p.intent) ?? '' };
    case 'ready':
      return {
        id, state: 'ready', intent: str(p.intent) ?? held?.intent ?? '',
        program: str(p.program), programs: strings(p.programs), preview: p.preview,
      };
    case 'stale':
      if (!same || !held) return held;
      return {
        ...held, state: 'stale', message: str(p.message),
        ...(p.program !== undefined ? { program: str(p.program) } : {}),
        ...(p.preview !== undefined ? { preview: p.preview } : {}),
      };
    case 'error':
      if (held !== null && !same) return held;
      return {
        id, state: 'error', intent: held?.intent ?? '', message: str(p.message), kind: str(p.kind),
        retryable: p.retryable === true,
      };
    case 'applied':
      effects?.applied(p.macro_hint === true);
      return same ? null : held;
    case 'cancelled':
    case 'superseded':
      return same ? null : held;
    default:
      return held;
  }
}
