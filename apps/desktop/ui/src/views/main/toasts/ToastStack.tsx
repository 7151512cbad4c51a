// The toast stack at the bottom right: the newest three toasts, each with its buttons when sticky.
import { useSyncExternalStore } from 'preact/compat';
import { invoke } from '../../../shell/bridge';
import { useFrame } from '../frame/context';
import { FrameIcon } from '../frame/icons';
import { isSticky, type Toast } from './toasts';

const send = (name: string, args: Record<string, unknown>) => void invoke(name, args).catch(() => {});

function Buttons({ toast, done }: { toast: Toast; done(): void }) {
  const frame = useFrame();
  const button = (label: string, run: () => void, title?: string) => (
    <button type="button" class="ql-chip-act" title={title} key={label}
      onClick={() => {
        run();
        done();
      }}>
      {label}
    </button>
  );
  const diff = toast.diff;
  const retry = toast.retrySeq;
  const lesson = toast.lesson;
  return (
    <div class="ql-toast-act">
      {toast.confirm && [
        button('confirm', () => send('command', { text: 'confirm' })),
        button('cancel', () => send('command', { text: 'cancel' })),
      ]}
      {diff && [
        button('diff', () => frame.openDiff(diff.before, diff.after)),
        button('undo', () => send('command', { text: 'undo' })),
      ]}
      {typeof retry === 'number' && button('retry', () => send('retry_t3', { seq: retry }))}
      {lesson !== undefined && button('60-second lesson', () => frame.tutorial.startChapter(lesson), 'a 60-second guided lesson')}
    </div>
  );
}

export function ToastStack() {
  const frame = useFrame();
  const list = useSyncExternalStore(frame.toasts.subscribe, frame.toasts.toasts);
  const shown = list.slice(-3);
  return (
    <div class="ql-toasts" role="status" aria-live="polite">
      {shown.map((toast) => {
        const tone = toast.kind === 'err' || toast.kind === 'flush' ? 'err' : toast.kind === 'warn' ? 'warn' : '';
        const sticky = isSticky(toast);
        const remove = () => frame.toasts.remove(toast.id);
        return (
          <div key={toast.id} class={['ql-toast', tone, sticky ? 'sticky' : ''].filter(Boolean).join(' ')} data-kind={toast.kind}>
            <span class="ql-toast-ic">
              <FrameIcon name={tone === 'err' ? 'error' : tone === 'warn' ? 'warn' : 'check'} />
            </span>
            <div class="ql-toast-body">
              <p class="ql-toast-text">{toast.text}</p>
              {sticky && <Buttons toast={toast} done={remove} />}
            </div>
            <button type="button" class="ql-toast-x" aria-label="Dismiss" title="Dismiss" onClick={remove}>
              ✕
            </button>
          </div>
        );
      })}
    </div>
  );
}
