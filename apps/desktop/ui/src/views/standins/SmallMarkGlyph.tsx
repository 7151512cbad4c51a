// The eleven-dot small mark, drawn in the current text colour.
const DOTS: ReadonlyArray<readonly [number, number, number]> = [
  [32, 30, 6.5], [50, 30, 7], [68, 30, 6.5], [23, 47, 5.5], [41, 47, 8], [59, 47, 8],
  [77, 47, 5.5], [32, 64, 6], [50, 64, 7.5], [68, 64, 6], [50, 81, 5],
];

export function SmallMarkGlyph({ className = 'ql-brandmark' }: { className?: string }) {
  return (
    <svg class={className} viewBox="0 16.5 100 77" aria-hidden="true">
      {DOTS.map(([x, y, r]) => (
        <circle cx={x} cy={y} r={r} fill="currentColor" />
      ))}
    </svg>
  );
}
