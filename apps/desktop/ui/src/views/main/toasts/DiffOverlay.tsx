// The AI rewrite's before and after as a word diff, over a scrim that closes it.
import { DiffView } from '../../../lib/DiffView';
import { invoke } from '../../../shell/bridge';
import { useFrame, useMain } from '../frame/context';

export function DiffOverlay() {
  const frame = useFrame();
  const diff = useMain((s) => s.diff);
  if (!diff) return null;
  const close = () => frame.closeDiff();
  return (
    <div class="ql-modal-scrim" onClick={close}>
      <div class="ql-modal ql-diff-modal" role="dialog" aria-modal="true" aria-label="AI rewrite diff"
        onClick={(event) => event.stopPropagation()}>
        <div class="ql-modal-head">
          <h2>AI rewrite diff</h2>
          <button type="button" class="ql-btn" onClick={() => {
            void invoke('command', { text: 'undo' }).catch(() => {});
            close();
          }}>
            revert
          </button>
          <button type="button" class="ql-btn" onClick={close}>
            close
          </button>
        </div>
        <p class="ql-modal-body ql-diff-text">
          <DiffView before={diff.before} after={diff.after} />
        </p>
      </div>
    </div>
  );
}
