import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble, type BridgeDoubleOptions } from '../shell/bridge_double';
import { formatFlowChip, HeardLine, LiveMark, PartialLine, pillPartial, PillPartialLine, Waveform } from './indicators';
import { makePeakNormaliser, subscribeLevel } from './levels';
import { AssemblingMark, groupRows, MARK_DOTS, MARK_ROWS, ShinyMark, SMALL_MARK_DOTS } from './marks';

// The level hub listens once per page, on whichever bridge was installed at its first subscription:
// level payloads go to every bridge this file made.
const bridges: BridgeDouble[] = [];
function bridge(options: BridgeDoubleOptions = {}): BridgeDouble {
  const made = installBridgeDouble(options);
  bridges.push(made);
  return made;
}
function level(rms: number | null, speech: boolean): void {
  act(() => bridges.forEach((b) => b.emit('level', { rms, speech })));
}

let root: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  root = document.createElement('div');
  document.body.appendChild(root);
});
afterEach(() => {
  render(null, root);
  pillPartial.set('');
  vi.useRealTimers();
});

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });
const nextFrame = () =>
  act(() => {
    vi.advanceTimersToNextFrame();
  });

describe('peak normaliser', () => {
  it('follows the table of levels', () => {
    const norm = makePeakNormaliser();
    expect(norm(0.001)).toBeCloseTo(0.0502, 4);
    expect(norm(0.5)).toBe(1);
    expect(norm(0.25)).toBeCloseTo(0.502, 3);
  });

  it('never lets the peak fall below 0.004', () => {
    const norm = makePeakNormaliser();
    for (let i = 0; i < 5000; i++) norm(0);
    expect(norm(0.002)).toBeCloseTo(0.5, 6);
    expect(norm(0.004)).toBe(1);
  });
});

describe('level hub', () => {
  it('listens once, hands every payload to every subscriber, and keeps listening with none left', async () => {
    const b = bridge();
    const seen: number[] = [];
    const stopA = subscribeLevel((l) => seen.push(l.rms));
    const stopB = subscribeLevel((l) => seen.push(l.rms * 10));
    await flush();
    expect(b.listeners('level')).toBe(1);
    level(0.5, true);
    stopA();
    level(null, false);
    stopB();
    expect(seen).toEqual([0.5, 5, 0]);
    expect(b.listeners('level')).toBe(1);
  });
});

describe('waveform', () => {
  it('writes one level per animation frame from the latest payload', async () => {
    bridge();
    act(() => render(<Waveform />, root));
    await flush();
    const wave = root.querySelector<HTMLElement>('.ql-wave')!;
    expect(wave.children).toHaveLength(5);
    level(0.001, false);
    level(0.5, true);
    expect(wave.style.getPropertyValue('--wl')).toBe('');
    nextFrame();
    expect(wave.style.getPropertyValue('--wl')).toBe('1.000');
    expect(wave.classList.contains('speech')).toBe(true);
    level(0.25, false);
    nextFrame();
    expect(wave.style.getPropertyValue('--wl')).toBe(((0.25 / (0.5 * 0.9965)) ** 0.7).toFixed(3));
    expect(wave.classList.contains('speech')).toBe(false);
  });
});

describe('live mark', () => {
  function mount() {
    let feed: (v: number) => void = () => {};
    const subscribe = (fn: (v: number) => void) => {
      feed = fn;
      return () => {};
    };
    act(() => render(<LiveMark subscribe={subscribe} />, root));
    const lit = () => Array.from(root.querySelectorAll('.mark-live-row')).map((row) => row.classList.contains('is-live'));
    return { feed: (v: number) => feed(v), lit };
  }

  it('lights rows from the bottom as the smoothed level rises', () => {
    const { feed, lit } = mount();
    expect(lit()).toHaveLength(16);
    feed(1);
    expect(lit()).toEqual([...Array(11).fill(false), ...Array(5).fill(true)]);
    for (let i = 0; i < 40; i++) feed(1);
    expect(lit().every(Boolean)).toBe(true);
    for (let i = 0; i < 40; i++) feed(-3);
    expect(lit().some(Boolean)).toBe(false);
  });
});

describe('settling partial lines', () => {
  it('settles after 500 ms without speech and unsettles when the words change', async () => {
    bridge();
    act(() => render(<PillPartialLine lead=" " />, root));
    await flush();
    act(() => pillPartial.set('hello'));
    const line = () => root.querySelector('.ql-partial');
    expect(line()?.textContent).toBe(' hello');
    advance(500);
    level(0, false);
    expect(line()?.classList.contains('settling')).toBe(false);
    advance(1);
    level(0.2, true);
    expect(line()?.classList.contains('settling')).toBe(false);
    level(0, false);
    expect(line()?.classList.contains('settling')).toBe(true);
    level(0.2, true);
    expect(line()?.classList.contains('settling')).toBe(true);
    act(() => pillPartial.set('hello there'));
    expect(line()?.classList.contains('settling')).toBe(false);
    act(() => pillPartial.set(''));
    expect(line()).toBeNull();
  });

  it.each([
    [true, { text: 'next', fresh_para: true }, '\n\nnext'],
    [true, { text: 'next', fresh_para: false }, ' next'],
    [false, { text: 'next', fresh_para: true }, 'next'],
  ])('main window line with content %s after %j reads %j', async (hasContent, partial, expected) => {
    const b = bridge();
    act(() => render(<PartialLine hasContent={hasContent} />, root));
    await flush();
    act(() => b.emit('partial', partial));
    expect(root.querySelector('.ql-partial')?.textContent).toBe(expected);
    act(() => b.emit('doc', {}));
    expect(root.querySelector('.ql-partial')).toBeNull();
  });
});

describe('heard line', () => {
  it('shows the render of the latest heard text', async () => {
    const b = bridge();
    act(() => render(<HeardLine render={(heard) => <q>{heard}</q>} />, root));
    await flush();
    expect(root.innerHTML).toBe('<q></q>');
    act(() => b.emit('heard', 'quill bold'));
    act(() => b.emit('heard', 'quill undo'));
    expect(root.innerHTML).toBe('<q>quill undo</q>');
  });
});

describe('pill partial store', () => {
  it('notifies only when the text changes', () => {
    const seen: string[] = [];
    const stop = pillPartial.subscribe((t) => seen.push(t));
    pillPartial.set('a');
    pillPartial.set('a');
    pillPartial.set('');
    stop();
    pillPartial.set('b');
    expect(seen).toEqual(['a', '']);
  });
});

describe('flow chip', () => {
  it.each([
    [{ breaks: 'spoken', literal: true, numbers: 'digits' }, '¶ spoken · literal · 123'],
    [{ breaks: 'auto', literal: false, numbers: 'spoken' }, null],
    [{ literal: true }, 'literal'],
    [{ breaks: 'spoken', numbers: 'digits' }, '¶ spoken · 123'],
    [null, null],
    [undefined, null],
  ])('%j → %j', (flow, expected) => {
    expect(formatFlowChip(flow)).toBe(expected);
  });
});

describe('brand marks', () => {
  it('keeps the dot table within its counts, rows, symmetry and ranges', () => {
    expect(MARK_DOTS).toHaveLength(141);
    expect(MARK_ROWS.map((row) => row.length)).toEqual([2, 6, 10, 10, 12, 14, 14, 16, 14, 13, 9, 7, 5, 5, 3, 1]);
    const ys = MARK_DOTS.map((d) => d.y);
    const rs = MARK_DOTS.map((d) => d.r);
    expect([Math.min(...ys), Math.max(...ys)]).toEqual([20, 89.8]);
    expect([Math.min(...rs), Math.max(...rs)]).toEqual([0.3, 2.2]);
    for (const table of [MARK_DOTS, SMALL_MARK_DOTS]) {
      for (const dot of table) {
        const mirror = table.find((o) => Math.abs(o.x - (100 - dot.x)) <= 0.6 && Math.abs(o.y - dot.y) <= 0.6);
        expect(mirror, `mirror of ${JSON.stringify(dot)}`).toBeDefined();
      }
    }
    expect(SMALL_MARK_DOTS).toHaveLength(11);
    expect(SMALL_MARK_DOTS.every((d) => d.r >= 5 && d.r <= 8)).toBe(true);
  });

  it('groups rows by distance to the row’s first dot, in a stable order', () => {
    const rows = groupRows([
      { x: 1, y: 10, r: 1 },
      { x: 2, y: 12.3, r: 1 },
      { x: 3, y: 14, r: 1 },
      { x: 4, y: 10, r: 1 },
    ]);
    expect(rows.map((row) => row.map((d) => d.index))).toEqual([[0, 3, 1], [2]]);
  });

  it('gives each shiny mark its own gradients and sweeps only when asked', () => {
    const edge = [
      { x: -4, y: 30, r: 1 },
      { x: 12, y: 30, r: 1 },
      { x: 103, y: 30, r: 1 },
    ];
    act(() =>
      render(
        <>
          <ShinyMark indexed sweep tone="steel" />
          <ShinyMark />
          <ShinyMark dots={edge} sweep />
        </>,
        root,
      ),
    );
    const ids = Array.from(root.querySelectorAll('radialGradient')).map((g) => g.id);
    expect(new Set(ids).size).toBe(6);
    const [first, second, third] = Array.from(root.querySelectorAll('svg'));
    expect(first.querySelector('stop')?.getAttribute('stop-color')).toBe('#e6eef7');
    expect(first.querySelectorAll('.spec')).toHaveLength(141);
    expect(first.querySelectorAll('g')[25].getAttribute('class')).toMatch(/^mark-delay-1 mark-scatter-9 mark-sweep-\d+$/);
    expect(second.querySelectorAll('.spec')).toHaveLength(0);
    expect(second.querySelector('g')?.getAttribute('class')).toBeNull();
    expect(Array.from(third.querySelectorAll('.spec')).map((c) => c.getAttribute('class')?.split(' ').pop())).toEqual([
      'mark-sweep-0',
      'mark-sweep-2',
      'mark-sweep-20',
    ]);
    expect(third.querySelector('circle')?.getAttribute('fill')).toMatch(/^url\(#ball-\d+\)$/);
  });

  it('restarts the assembly with a new replay key', () => {
    act(() => render(<AssemblingMark className="big" replayKey={1} />, root));
    const span = root.querySelector('.mark-assemble.big');
    expect(span?.querySelector('svg.mark-assemble-svg circle')?.getAttribute('class')).toMatch(/^mark-delay-0 /);
    act(() => render(<AssemblingMark className="big" replayKey={1} />, root));
    expect(root.querySelector('.mark-assemble')).toBe(span);
    act(() => render(<AssemblingMark className="big" replayKey={2} />, root));
    expect(root.querySelector('.mark-assemble')).not.toBe(span);
  });
});
