// The rules of the Notices panel's setup card: when it shows, and how many steps remain.
import type { ModkeyAccess } from './frame';
import type { SetupItem } from './context';

/** The dictation key needs a step before it works, and the card may not be dismissed. */
export function keyBlocked(modkey: ModkeyAccess | null): boolean {
  return modkey?.required === true && modkey.ready !== true;
}

export function setupHidden(items: readonly SetupItem[], dismissed: boolean, blocked: boolean): boolean {
  return (dismissed && !blocked) || items.every((item) => item.done);
}

export function stepsRemaining(items: readonly SetupItem[], dismissed: boolean, blocked: boolean): number {
  return dismissed && !blocked ? 0 : items.filter((item) => !item.done).length;
}

export function noticesName(remaining: number): string {
  return remaining > 0 ? `Notices, ${remaining} setup ${remaining === 1 ? 'step' : 'steps'} remaining` : 'Notices';
}
