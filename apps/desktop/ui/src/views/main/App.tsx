// The main window's application, loaded on demand by the window router for the main window only: the
// rail, the current page, the toasts, the floating panels and the overlays.
import { useEffect, useState } from 'preact/hooks';
import { CheatSheet } from '../../lib/CheatSheet';
import { invoke } from '../../shell/bridge';
import { FrameContext, SlotsContext, useFrame, useMain, useSlots, type FrameSlots } from './frame/context';
import { FloatingPanel } from './frame/FloatingPanel';
import { createFrame, errorText, type Frame, type FrameOptions } from './frame/frame';
import { NoticesPanel } from './frame/NoticesPanel';
import { CurrentPage } from './frame/pages';
import { Rail } from './frame/Rail';
import { keyBlocked } from './frame/setup';
import { ActivityPanel } from './toasts/ActivityPanel';
import { DiffOverlay } from './toasts/DiffOverlay';
import { ToastStack } from './toasts/ToastStack';

export { FrameContext, useFrame, useMain, useSlots } from './frame/context';
export type { FrameSlots, SetupItem, SetupAction } from './frame/context';
export { FloatingPanel } from './frame/FloatingPanel';
export { PageShell } from './frame/PageShell';
export type { Frame, MainState, PageId, PanelId, TutorialHook } from './frame/frame';

// The docked cheat sheet. Detaching shows the cheat-sheet window and closes the panel; when the window
// cannot be shown the panel stays and the error is shown as a toast.
function CheatSheetPanel() {
  const frame = useFrame();
  const detach = () =>
    invoke('guide_popout').then(
      () => frame.closePanel('guide'),
      (error) => frame.addToast('err', errorText(error)),
    );
  const openGuide = () => {
    frame.closePanel('guide');
    frame.showPage('guide');
  };
  const footer = (
    <button type="button" class="ql-chip-act" onClick={openGuide}>
      Open the full Guide
    </button>
  );
  return (
    <FloatingPanel id="guide" title="Cheat sheet" width={470} defaultPos={{ x: 300, y: 80 }}
      onClose={() => frame.closePanel('guide')} onDetach={detach} footer={footer}>
      <CheatSheet dense />
    </FloatingPanel>
  );
}

function VariablesPanel() {
  const frame = useFrame();
  const { varsPanel: Body } = useSlots();
  return (
    <FloatingPanel id="vars" title="Variables" width={300} defaultPos={{ x: 320, y: 120 }} onClose={() => frame.closePanel('vars')}>
      {Body && <Body />}
    </FloatingPanel>
  );
}

function KeyStatusLine() {
  const blocked = useMain((s) => keyBlocked(s.modkey));
  const noticesOpen = useMain((s) => s.panels.notices);
  if (!blocked) return null;
  return (
    <p class="ql-sr-only" role="status" aria-live="polite">
      {noticesOpen
        ? 'Input Monitoring needs attention. The Notices panel is open with required setup.'
        : 'Input Monitoring needs attention. Open Notices for required setup.'}
    </p>
  );
}

function Window() {
  const page = useMain((s) => s.page);
  const panels = useMain((s) => s.panels);
  return (
    <div class="ql-app">
      <Rail />
      <main class="ql-content">
        <CurrentPage key={page} page={page} />
      </main>
      <ToastStack />
      {panels.guide && <CheatSheetPanel />}
      {panels.activity && <ActivityPanel />}
      {panels.vars && <VariablesPanel />}
      <DiffOverlay />
      {panels.notices && <NoticesPanel />}
      <KeyStatusLine />
    </div>
  );
}

export interface AppProps extends FrameOptions {
  slots?: FrameSlots;
  /** Handed the frame once it exists (tests and the parts that wire themselves in). */
  onFrame?: (frame: Frame) => void;
}

export default function App({ slots = {}, onFrame, ...options }: AppProps) {
  const [frame] = useState(() => createFrame(options));
  useEffect(() => {
    onFrame?.(frame);
    return frame.start();
  }, [frame]);
  return (
    <FrameContext.Provider value={frame}>
      <SlotsContext.Provider value={slots}>
        <Window />
      </SlotsContext.Provider>
    </FrameContext.Provider>
  );
}
