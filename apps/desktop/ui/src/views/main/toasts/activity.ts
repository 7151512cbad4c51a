// The window's activity log: every toast once, newest first, at most 200 entries, kept in memory only.
import { useSyncExternalStore } from 'preact/compat';

export type ActivityKind = 'err' | 'warn' | '';

export interface ActivityEntry {
  id: number;
  /** Local time of the entry, "HH:MM" on the 24-hour clock. */
  time: string;
  text: string;
  kind: ActivityKind;
}

export const ACTIVITY_CAP = 200;

const twoDigits = (n: number) => String(n).padStart(2, '0');

export function clockTime(at: Date): string {
  return `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}`;
}

export class ActivityLog {
  private list: readonly ActivityEntry[] = [];
  private lastId = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: () => Date = () => new Date()) {}

  entries = (): readonly ActivityEntry[] => this.list;

  add(text: string, kind: ActivityKind): void {
    this.lastId += 1;
    const entry: ActivityEntry = { id: this.lastId, time: clockTime(this.now()), text, kind };
    this.list = [entry, ...this.list].slice(0, ACTIVITY_CAP);
    for (const listener of Array.from(this.listeners)) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

/** The log's entries, redrawing the caller on every new entry. */
export function useActivity(log: ActivityLog): readonly ActivityEntry[] {
  return useSyncExternalStore(log.subscribe, log.entries);
}
