// The toast list of the main window: at most six, the newest three shown. Every toast is examined once
// when it first appears in the list: logged to the activity log, handed to the tutorial, and, unless it
// is sticky, given a timer that removes it again.
import { nextNoticeId } from '../../../lib/notices';
import type { ActivityKind, ActivityLog } from './activity';

export type ToastKind = 'ok' | 'info' | 'warn' | 'err' | 'flush' | 'hint';

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  /** Asks to confirm a pending destructive command. */
  confirm?: boolean;
  /** Before and after of an AI rewrite. */
  diff?: { before: string; after: string };
  /** Event sequence number of a failed AI rewrite (zero counts). */
  retrySeq?: number;
  /** A tutorial chapter the toast offers as a lesson. */
  lesson?: string;
}

export const TOAST_CAP = 6;
export const TOASTS_SHOWN = 3;
export const SEEN_CAP = 512;
export const SHORT_LIFE_MS = 4600;
export const LONG_LIFE_MS = 7000;

export function isSticky(toast: Toast): boolean {
  return toast.confirm === true || toast.diff !== undefined || toast.lesson !== undefined || typeof toast.retrySeq === 'number';
}

export function makeToast(kind: ToastKind, text: string, extra: Omit<Toast, 'id' | 'kind' | 'text'> = {}): Toast {
  return { id: nextNoticeId(), kind, text, ...extra };
}

const activityKind = (kind: ToastKind): ActivityKind => (kind === 'err' ? 'err' : kind === 'warn' || kind === 'flush' ? 'warn' : '');
const lifeOf = (kind: ToastKind) => (kind === 'err' || kind === 'warn' || kind === 'flush' ? LONG_LIFE_MS : SHORT_LIFE_MS);

export class ToastList {
  private list: readonly Toast[] = [];
  private seen = new Set<number>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly log: ActivityLog,
    /** Told of every newly added toast (the tutorial counts misses). */
    private readonly onNew: (toast: Toast) => void = () => {},
  ) {}

  toasts = (): readonly Toast[] => this.list;

  /** The newest three, oldest of them first. */
  shown(): readonly Toast[] {
    return this.list.slice(-TOASTS_SHOWN);
  }

  seenCount(): number {
    return this.seen.size;
  }

  add(kind: ToastKind, text: string, extra?: Omit<Toast, 'id' | 'kind' | 'text'>): void {
    this.append([makeToast(kind, text, extra)]);
  }

  /** Appends at once, then keeps the newest six. */
  append(toasts: readonly Toast[]): void {
    if (toasts.length === 0) return;
    this.update((list) => [...list, ...toasts].slice(-TOAST_CAP));
  }

  remove(id: number): void {
    this.update((list) => list.filter((toast) => toast.id !== id));
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(change: (list: readonly Toast[]) => readonly Toast[]): void {
    const next = change(this.list);
    if (next === this.list) return;
    this.list = next;
    this.examine();
    for (const listener of Array.from(this.listeners)) listener();
  }

  private examine(): void {
    // Bounded: past the cap only the ids of toasts still listed are kept (a new one stays unseen).
    if (this.seen.size > SEEN_CAP) {
      this.seen = new Set(this.list.map((toast) => toast.id).filter((id) => this.seen.has(id)));
    }
    for (const toast of this.list) {
      if (this.seen.has(toast.id)) continue;
      this.seen.add(toast.id);
      this.log.add(toast.text, activityKind(toast.kind));
      if (!isSticky(toast)) setTimeout(() => this.remove(toast.id), lifeOf(toast.kind));
      this.onNew(toast);
    }
  }
}
