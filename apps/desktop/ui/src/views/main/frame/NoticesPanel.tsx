// The Notices panel: the setup checklist until it is done or dismissed, else a quiet empty line.
import { useFrame, useMain, useSlots } from './context';
import { FloatingPanel } from './FloatingPanel';
import { keyBlocked, setupHidden } from './setup';

export function NoticesPanel() {
  const frame = useFrame();
  const slots = useSlots();
  const state = useMain((s) => s);
  const blocked = keyBlocked(state.modkey);
  const items = slots.checklist?.(state, frame) ?? [];
  const hidden = setupHidden(items, state.setupDismissed, blocked);
  const done = items.filter((item) => item.done).length;
  const firstOpen = items.find((item) => !item.done);
  return (
    <FloatingPanel id="notices" title="Notices" width={332} defaultPos={{ x: window.innerWidth - 380, y: 52 }}
      onClose={() => frame.closePanel('notices')}>
      {hidden ? (
        <p class="ql-notices-empty">Nothing needs your attention.</p>
      ) : (
        <div class="ql-setup">
          <div class="ql-setup-head">
            <strong>Set up Quillon</strong>
            <span>
              {done} of {items.length}
            </span>
          </div>
          {items.map((item) => (
            <div key={item.id} class={'ql-setup-row' + (item.done ? ' done' : '') + (item === firstOpen ? ' active' : '')}>
              <span class="ql-setup-check" aria-hidden="true">
                {item.done ? '✓' : ''}
              </span>
              <div class="ql-setup-txt">
                <strong>{item.label}</strong>
                {!item.done && <p>{item.desc}</p>}
                {!item.done && (item.action || item.secondaryAction) && (
                  <div class="ql-setup-actions">
                    {[item.action, item.secondaryAction].map(
                      (action) =>
                        action && (
                          <button type="button" class="ql-mini" key={action.label} disabled={action.disabled}
                            onClick={() => action.run()}>
                            {action.label}
                          </button>
                        ),
                    )}
                  </div>
                )}
              </div>
            </div>
          ))}
          <div class="ql-setup-foot">
            <span>{blocked ? 'your dictation key needs this step' : 'finish these and this card retires itself'}</span>
            {!blocked && (
              <button type="button" class="ql-mini" onClick={() => frame.dismissSetup()}>
                dismiss
              </button>
            )}
          </div>
        </div>
      )}
    </FloatingPanel>
  );
}
