// The edit details of one edited piece: function and tier, scope, its diff and an undo.
import { useEffect, useRef } from 'preact/hooks';
import { invoke } from '../../../shell/bridge';
import { useFrame } from '../frame/context';

export interface PopoverState {
  x: number;
  y: number;
  seq: number;
  info: unknown;
}

interface EventInfo {
  function?: unknown;
  tier?: unknown;
  scope?: unknown;
  diff?: { before?: unknown; after?: unknown } | null;
}

const text = (value: unknown) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));

export function Popover({ state, onClose }: { state: PopoverState; onClose(): void }) {
  const frame = useFrame();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('click', outside);
    return () => document.removeEventListener('click', outside);
  }, [onClose]);
  const info = state.info && typeof state.info === 'object' ? (state.info as EventInfo) : null;
  const diff = info?.diff && typeof info.diff === 'object' ? info.diff : null;
  return (
    <div ref={box} class="ql-popover" role="dialog" aria-label="edit details" style={{ left: `${state.x}px`, top: `${state.y}px` }}>
      {info === null ? (
        '…'
      ) : (
        <>
          <strong>
            {text(info.function).replace(/_/g, ' ')} · T{text(info.tier)}
          </strong>
          {text(info.scope) !== '' && <p>scope: {text(info.scope)}</p>}
          <div class="ql-popover-acts">
            {diff && (
              <button type="button" class="ql-mini" onClick={() => {
                frame.openDiff(text(diff.before), text(diff.after));
                onClose();
              }}>
                view diff
              </button>
            )}
            <button type="button" class="ql-mini" onClick={() => {
              void invoke('command', { text: 'undo' }).catch(() => {});
              onClose();
            }}>
              undo last
            </button>
          </div>
        </>
      )}
    </div>
  );
}
