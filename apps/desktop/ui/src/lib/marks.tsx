// The brand marks: a quill nib drawn as a halftone of dots. The dot table's order is each dot's
// animation index; its rows (grouped by height) are what the live mark lights.
import { useMemo } from 'preact/hooks';

export interface Dot {
  x: number;
  y: number;
  r: number;
}

export const MARK_VIEW_BOX = '0 16.5 100 77';

const ROW_COUNTS = [2, 6, 10, 10, 12, 14, 14, 16, 14, 13, 9, 7, 5, 5, 3, 1];
const TOP = 20;
const BOTTOM = 89.8;
const COLUMN_STEP = 5.2;
const R_MIN = 0.3;
const R_MAX = 2.2;

const round2 = (value: number) => Math.round(value * 100) / 100;

// Rows centred on x = 50; dots swell towards the nib's belly and thin out at its rim, the radii spread
// over the full range so the smallest dots still read at the pill's size.
function drawDotTable(): Dot[] {
  const step = (BOTTOM - TOP) / (ROW_COUNTS.length - 1);
  const raw: Dot[] = [];
  ROW_COUNTS.forEach((count, row) => {
    const y = TOP + row * step;
    for (let k = 0; k < count; k++) {
      const x = 50 + (k - (count - 1) / 2) * COLUMN_STEP;
      const d = Math.hypot((x - 50) / 44, (y - 50) / 40);
      raw.push({ x, y, r: Math.max(0, 1 - 0.8 * d) });
    }
  });
  const rs = raw.map((dot) => dot.r);
  const lo = Math.min(...rs);
  const hi = Math.max(...rs);
  return raw.map((dot) => ({
    x: round2(dot.x),
    y: round2(dot.y),
    r: round2(R_MIN + ((dot.r - lo) / (hi - lo)) * (R_MAX - R_MIN)),
  }));
}

export const MARK_DOTS: readonly Dot[] = drawDotTable();

export const SMALL_MARK_DOTS: readonly Dot[] = [
  { x: 32, y: 30, r: 6.5 },
  { x: 50, y: 30, r: 7 },
  { x: 68, y: 30, r: 6.5 },
  { x: 23, y: 47, r: 5.5 },
  { x: 41, y: 47, r: 8 },
  { x: 59, y: 47, r: 8 },
  { x: 77, y: 47, r: 5.5 },
  { x: 32, y: 64, r: 6 },
  { x: 50, y: 64, r: 7.5 },
  { x: 68, y: 64, r: 6 },
  { x: 50, y: 81, r: 5 },
];

export interface RowDot extends Dot {
  index: number;
}

// A dot joins the first row whose first dot lies less than 2.4 units above or below it.
export function groupRows(dots: readonly Dot[]): RowDot[][] {
  const sorted = dots.map((dot, index) => ({ ...dot, index })).sort((a, b) => a.y - b.y);
  const rows: RowDot[][] = [];
  for (const dot of sorted) {
    const row = rows.find((candidate) => Math.abs(candidate[0].y - dot.y) < 2.4);
    if (row) row.push(dot);
    else rows.push([dot]);
  }
  return rows;
}

export const MARK_ROWS: readonly RowDot[][] = groupRows(MARK_DOTS);

export function dotAnimationClasses(index: number, x: number): string {
  const sweep = Math.min(20, Math.max(0, Math.round(x / 5)));
  return `mark-delay-${index % 24} mark-scatter-${index % 16} mark-sweep-${sweep}`;
}

function classes(...names: (string | false | undefined)[]): string | undefined {
  const joined = names.filter(Boolean).join(' ');
  return joined === '' ? undefined : joined;
}

export function DotMark({ className, indexed = false }: { className?: string; indexed?: boolean }) {
  return (
    <svg class={className} viewBox={MARK_VIEW_BOX} aria-hidden="true">
      {MARK_DOTS.map((dot, i) => (
        <circle
          key={i}
          cx={dot.x}
          cy={dot.y}
          r={dot.r}
          fill="currentColor"
          class={indexed ? dotAnimationClasses(i, dot.x) : undefined}
        />
      ))}
    </svg>
  );
}

export function SmallMark({ className }: { className?: string }) {
  return (
    <svg class={className} viewBox={MARK_VIEW_BOX} aria-hidden="true">
      {SMALL_MARK_DOTS.map((dot, i) => (
        <circle key={i} cx={dot.x} cy={dot.y} r={dot.r} fill="currentColor" />
      ))}
    </svg>
  );
}

export type MarkTone = 'graphite' | 'silver' | 'steel';

const TONE_STOPS: Record<MarkTone, [string, string][]> = {
  graphite: [
    ['0%', '#878d96'],
    ['28%', '#3e434a'],
    ['62%', '#1a1c20'],
    ['100%', '#060708'],
  ],
  silver: [
    ['0%', '#ffffff'],
    ['30%', '#cfd4da'],
    ['65%', '#8d949d'],
    ['100%', '#565c64'],
  ],
  steel: [
    ['0%', '#e6eef7'],
    ['28%', '#9db9d6'],
    ['62%', '#3d5a78'],
    ['100%', '#16222f'],
  ],
};

// Gradient ids are document-wide: every shiny mark on a page needs its own.
let shinyInstances = 0;

export interface ShinyMarkProps {
  className?: string;
  dots?: readonly Dot[];
  sweep?: boolean;
  indexed?: boolean;
  tone?: MarkTone;
}

export function ShinyMark({
  className,
  dots = MARK_DOTS,
  sweep = false,
  indexed = false,
  tone = 'graphite',
}: ShinyMarkProps) {
  const id = useMemo(() => ++shinyInstances, []);
  const ball = `ball-${id}`;
  const spec = `spec-${id}`;
  const stops = TONE_STOPS[tone] ?? TONE_STOPS.graphite;
  return (
    <svg class={className} viewBox={MARK_VIEW_BOX} aria-hidden="true">
      <defs>
        <radialGradient id={ball} cx="0.36" cy="0.3" r="0.78">
          {stops.map(([offset, color]) => (
            <stop key={offset} offset={offset} stop-color={color} />
          ))}
        </radialGradient>
        <radialGradient id={spec} cx="0.5" cy="0.5" r="0.5">
          <stop offset="0%" stop-color="#fff" stop-opacity="0.95" />
          <stop offset="55%" stop-color="#fff" stop-opacity="0.28" />
          <stop offset="100%" stop-color="#fff" stop-opacity="0" />
        </radialGradient>
      </defs>
      {dots.map((dot, i) => {
        const animation = dotAnimationClasses(i, dot.x);
        return (
          <g key={i} class={indexed ? animation : undefined}>
            <circle cx={dot.x} cy={dot.y} r={dot.r} fill={`url(#${ball})`} />
            <circle
              cx={dot.x - 0.32 * dot.r}
              cy={dot.y - 0.36 * dot.r}
              r={0.34 * dot.r}
              fill={`url(#${spec})`}
              class={sweep ? classes('spec', animation) : undefined}
            />
          </g>
        );
      })}
    </svg>
  );
}

export interface AssemblingMarkProps {
  className?: string;
  shiny?: MarkTone;
  replayKey?: string | number;
}

// A new replayKey mounts a fresh span, which restarts the assembly animation.
export function AssemblingMark({ className, shiny, replayKey }: AssemblingMarkProps) {
  return (
    <span key={replayKey} class={classes('mark-assemble', className)}>
      {shiny ? (
        <ShinyMark className="mark-assemble-svg" tone={shiny} indexed />
      ) : (
        <DotMark className="mark-assemble-svg" indexed />
      )}
    </span>
  );
}
