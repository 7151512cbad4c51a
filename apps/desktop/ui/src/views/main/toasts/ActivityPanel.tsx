// The Activity floating panel: the window's activity log, newest first.
import { FloatingPanel } from '../frame/FloatingPanel';
import { useFrame } from '../frame/context';
import { useActivity } from './activity';

export function ActivityPanel() {
  const frame = useFrame();
  const entries = useActivity(frame.activity);
  return (
    <FloatingPanel id="activity" title="Activity" width={330} defaultPos={{ x: 360, y: 150 }}
      onClose={() => frame.closePanel('activity')}>
      {entries.length === 0 ? (
        <p class="ql-notices-empty">Everything the app does lands here: exports, macro runs, engine notes.</p>
      ) : (
        <ol class="ql-act-list">
          {entries.map((entry) => (
            <li key={entry.id} class={'ql-act-row' + (entry.kind ? ' ' + entry.kind : '')}>
              <time>{entry.time}</time>
              <span>{entry.text}</span>
            </li>
          ))}
        </ol>
      )}
    </FloatingPanel>
  );
}
