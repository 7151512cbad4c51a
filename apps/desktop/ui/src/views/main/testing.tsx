// Mounting the main window in tests: a bridge double that answers the frame's start-up commands with
// empty values (tests override what they look at), and a way to let pending answers settle.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { installBridgeDouble, type BridgeDouble, type CommandAnswer } from '../../shell/bridge_double';
import App, { type AppProps } from './App';
import type { Frame } from './frame/frame';

export const START_ANSWERS: Record<string, CommandAnswer> = {
  model_setup_status: () => null,
  mic_access_status: () => 'granted',
  get_doc: () => null,
  get_settings: () => ({ settings: {}, models: [] }),
  account_status: () => ({ signed_in: false }),
  globals_list: () => [],
  templates_list: () => [],
  macros_list: () => [],
  provider_status: () => ({}),
};

/** Lets every pending promise of the bridge settle (works under fake timers too). */
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

export interface Mounted {
  root: HTMLElement;
  bridge: BridgeDouble;
  frame: Frame;
  unmount(): void;
}

export function installMainBridge(commands: Record<string, CommandAnswer> = {}): BridgeDouble {
  return installBridgeDouble({ label: 'main', commands: { ...START_ANSWERS, ...commands } });
}

export async function mountApp(commands: Record<string, CommandAnswer> = {}, props: AppProps = {},
  bridge: BridgeDouble = installMainBridge(commands)): Promise<Mounted> {
  const root = document.createElement('div');
  document.body.appendChild(root);
  let frame: Frame | undefined;
  act(() => render(<App {...props} onFrame={(f) => (frame = f)} />, root));
  await settle();
  if (!frame) throw new Error('the frame did not start');
  return { root, bridge, frame, unmount: () => act(() => render(null, root)) };
}

export function click(element: Element | null | undefined): void {
  if (!element) throw new Error('nothing to click');
  act(() => {
    (element as HTMLElement).click();
  });
}

export function navButton(root: HTMLElement, label: string): HTMLElement {
  const found = Array.from(root.querySelectorAll<HTMLElement>('.ql-nav-item')).find(
    (item) => item.querySelector('.ql-nav-label')?.textContent === label,
  );
  if (!found) throw new Error(`no rail item ${label}`);
  return found;
}

export function press(key: string, modifiers: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...modifiers });
  act(() => {
    window.dispatchEvent(event);
  });
  return event;
}
