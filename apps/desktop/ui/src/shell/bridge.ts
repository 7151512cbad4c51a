// The page's only way to the native side: named commands, events addressed to this window, and the
// window's label, all from the `window.quillon` object the shell defines before any page script runs.

export interface BridgeMessage<P = unknown> {
  event: string;
  payload: P;
}

export type Unlisten = () => void;

export interface ShellBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: BridgeMessage) => void): Unlisten;
  readonly label?: string;
}

declare global {
  interface Window {
    quillon?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const found = typeof window !== 'undefined' ? window.quillon : undefined;
  if (!found) throw new Error('not running inside the Quillon shell');
  return found;
}

/** Calls a native command; resolves with its JSON result, rejects with its error text. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

/** Subscribes to an event sent to this window; resolves with the function that ends the subscription. */
export function listen<P = unknown>(event: string, handler: (message: BridgeMessage<P>) => void): Promise<Unlisten> {
  try {
    const unlisten = bridge().listen(event, handler as (message: BridgeMessage) => void);
    return Promise.resolve(unlisten);
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

/** The label the shell gave this window; throws outside the shell. */
export function windowLabel(): string {
  const label = bridge().label;
  if (typeof label !== 'string') throw new Error('the shell gave this window no label');
  return label;
}
