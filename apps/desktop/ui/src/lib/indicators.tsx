// Live indicators: the waveform, the live brand mark, the heard line, the partial lines and the flow chip.
// They only read events and numbers; none calls a command.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { listen } from '../shell/bridge';
import { makePeakNormaliser, subscribeLevel } from './levels';
import { MARK_ROWS, MARK_VIEW_BOX } from './marks';

// Runs `handler` for every `event` while the calling component is mounted. An unlisten that arrives
// after unmount is called at once.
export function useEvent(event: string, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    listen(event, (message) => latest.current(message.payload)).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      },
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [event]);
}

export function Waveform() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const normalise = makePeakNormaliser();
    let latest: { rms: number; speech: boolean } | null = null;
    let frame: number | null = null;
    const draw = () => {
      frame = null;
      const el = ref.current;
      if (!el || !latest) return;
      el.classList.toggle('speech', latest.speech);
      el.style.setProperty('--wl', Math.pow(normalise(latest.rms), 0.7).toFixed(3));
    };
    const unsubscribe = subscribeLevel((level) => {
      latest = level;
      if (frame === null) frame = requestAnimationFrame(draw);
    });
    return () => {
      unsubscribe();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);
  return (
    <div ref={ref} class="ql-wave" aria-hidden="true">
      <i />
      <i />
      <i />
      <i />
      <i />
    </div>
  );
}

export interface LiveMarkProps {
  className?: string;
  subscribe: (callback: (value: number) => void) => () => void;
}

// Rows light from the bottom as the smoothed level rises; only classes change, the SVG never re-renders.
export function LiveMark({ className, subscribe }: LiveMarkProps) {
  const rows = useRef<(SVGGElement | null)[]>([]);
  // Kept across a change of `subscribe`, so a parent that passes a new function does not drop the light.
  const level = useRef(0);
  useEffect(() => {
    const count = MARK_ROWS.length;
    return subscribe((value) => {
      const clamped = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
      level.current = level.current * 0.68 + clamped * 0.32;
      const lit = Math.round(count * level.current);
      rows.current.forEach((row, p) => row?.classList.toggle('is-live', p >= count - lit));
    });
  }, [subscribe]);
  return (
    <svg class={className} viewBox={MARK_VIEW_BOX} aria-hidden="true">
      {MARK_ROWS.map((row, p) => (
        <g
          key={p}
          class="mark-live-row"
          ref={(el) => {
            rows.current[p] = el;
          }}
        >
          {row.map((dot) => (
            <circle key={dot.index} cx={dot.x} cy={dot.y} r={dot.r} fill="currentColor" />
          ))}
        </g>
      ))}
    </svg>
  );
}

// Set when the recogniser has gone quiet over words that stopped changing more than 500 ms ago; only a
// change of the words clears it, speech alone does not.
export function useSettling(text: string): boolean {
  const [settling, setSettling] = useState(false);
  const changedAt = useRef(Date.now());
  useEffect(() => {
    changedAt.current = Date.now();
    setSettling(false);
  }, [text]);
  useEffect(
    () =>
      subscribeLevel((level) => {
        if (!level.speech && Date.now() - changedAt.current > 500) setSettling(true);
      }),
    [],
  );
  return settling;
}

function partialClass(settling: boolean, text: string): string {
  return settling && text !== '' ? 'ql-partial settling' : 'ql-partial';
}

export function HeardLine({ render }: { render: (heard: string) => ComponentChildren }) {
  const [heard, setHeard] = useState('');
  useEvent('heard', (payload) => setHeard(typeof payload === 'string' ? payload : ''));
  return <>{render(heard)}</>;
}

// The main window's words not yet final, after the document text.
export function PartialLine({ hasContent }: { hasContent: boolean }) {
  const [partial, setPartial] = useState({ text: '', fresh: false });
  useEvent('partial', (payload) => {
    const p = (payload ?? {}) as { text?: unknown; fresh_para?: unknown };
    setPartial({ text: typeof p.text === 'string' ? p.text : '', fresh: p.fresh_para === true });
  });
  useEvent('doc', () => setPartial({ text: '', fresh: false }));
  const settling = useSettling(partial.text);
  if (partial.text === '') return null;
  const separator = hasContent ? (partial.fresh ? '\n\n' : ' ') : '';
  return (
    <span class={partialClass(settling, partial.text)}>
      {separator}
      {partial.text}
    </span>
  );
}

// The pill's words not yet final. They change several times a second, so they live outside the pill
// view's state: only the partial-line elements re-render for them.
class TextStore {
  private value = '';
  private readonly subscribers = new Set<(value: string) => void>();

  get(): string {
    return this.value;
  }

  set(value: string): void {
    if (value === this.value) return;
    this.value = value;
    for (const fn of Array.from(this.subscribers)) fn(value);
  }

  subscribe(fn: (value: string) => void): () => void {
    this.subscribers.add(fn);
    return () => {
      this.subscribers.delete(fn);
    };
  }
}

export const pillPartial = new TextStore();

export function usePillPartial(): string {
  const [text, setText] = useState(pillPartial.get());
  useEffect(() => {
    setText(pillPartial.get());
    return pillPartial.subscribe(setText);
  }, []);
  return text;
}

export function PillPartialLine({ lead }: { lead: string }) {
  const text = usePillPartial();
  const settling = useSettling(text);
  if (text === '') return null;
  return (
    <span class={partialClass(settling, text)}>
      {lead}
      {text}
    </span>
  );
}

export interface FlowState {
  breaks?: unknown;
  literal?: unknown;
  numbers?: unknown;
}

export function formatFlowChip(flow: FlowState | null | undefined): string | null {
  if (!flow || typeof flow !== 'object') return null;
  const parts: string[] = [];
  if (flow.breaks === 'spoken') parts.push('¶ spoken');
  if (flow.literal === true) parts.push('literal');
  if (flow.numbers === 'digits') parts.push('123');
  return parts.length > 0 ? parts.join(' · ') : null;
}
