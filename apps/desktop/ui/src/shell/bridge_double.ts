// A stand-in for the shell's `window.quillon` in tests: records every command, answers from handlers
// the test sets, and lets the test send events as the native side would.
import type { BridgeMessage, ShellBridge } from './bridge';

export type CommandAnswer = (args: Record<string, unknown>) => unknown;

export interface InvokeCall {
  name: string;
  args: Record<string, unknown>;
}

export interface BridgeDouble {
  /** Every command called so far, in order. */
  readonly calls: InvokeCall[];
  /** Answers `name` with the handler's value (a thrown string or Error rejects the call). */
  answer(name: string, handler: CommandAnswer): void;
  /** Sends an event to the page's listeners, as the native side does. */
  emit(event: string, payload: unknown): void;
  /** How many listeners `event` has now. */
  listeners(event: string): number;
  /** Takes `window.quillon` away again. */
  remove(): void;
}

export interface BridgeDoubleOptions {
  /** The window label; absent, reading it fails as it does outside the shell. */
  label?: string;
  /** Handlers by command name; an unknown command rejects with "unknown command: <name>". */
  commands?: Record<string, CommandAnswer>;
}

export function installBridgeDouble(options: BridgeDoubleOptions = {}): BridgeDouble {
  const handlers = new Map<string, CommandAnswer>(Object.entries(options.commands ?? {}));
  const listeners = new Map<string, Set<(message: BridgeMessage) => void>>();
  const calls: InvokeCall[] = [];

  const api: ShellBridge = {
    invoke(name, args = {}) {
      // The real bridge passes arguments as JSON: what cannot cross it must not pass here either.
      const copied = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      calls.push({ name, args: copied });
      const handler = handlers.get(name);
      if (!handler) return Promise.reject(`unknown command: ${name}`);
      try {
        return Promise.resolve(handler(copied)).then((value) => JSON.parse(JSON.stringify(value ?? null)));
      } catch (error) {
        return Promise.reject(error instanceof Error ? error.message : error);
      }
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = (message: BridgeMessage) => handler(message);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
  };
  if (options.label !== undefined) Object.defineProperty(api, 'label', { value: options.label, enumerable: true });
  Object.defineProperty(window, 'quillon', { value: Object.freeze(api), configurable: true, enumerable: true });

  return {
    calls,
    answer(name, handler) {
      handlers.set(name, handler);
    },
    emit(event, payload) {
      const payloadCopy = JSON.parse(JSON.stringify(payload ?? null)) as unknown;
      for (const handler of Array.from(listeners.get(event) ?? [])) handler({ event, payload: payloadCopy });
    },
    listeners(event) {
      return listeners.get(event)?.size ?? 0;
    },
    remove() {
      delete (window as { quillon?: ShellBridge }).quillon;
    },
  };
}
