// Input level: one page-wide subscription to the `level` event shared by every meter, and the
// automatic-gain normaliser the meters scale it with.
import { listen } from '../shell/bridge';

export interface LevelPayload {
  rms: number;
  speech: boolean;
}

export type LevelSubscriber = (level: LevelPayload) => void;

const subscribers = new Set<LevelSubscriber>();
let listening = false;

// The native side writes null for a level it could not measure; meters read that as silence.
function toLevel(payload: unknown): LevelPayload {
  const record = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<string, unknown>;
  const rms = typeof record.rms === 'number' && Number.isFinite(record.rms) ? record.rms : 0;
  return { rms, speech: record.speech === true };
}

// The first subscription starts listening; the listener then stays for the life of the page, so later
// subscribers never miss a message while a new listener would be registering.
export function subscribeLevel(subscriber: LevelSubscriber): () => void {
  subscribers.add(subscriber);
  if (!listening) {
    listening = true;
    void listen('level', (event) => {
      const level = toLevel(event.payload);
      for (const fn of Array.from(subscribers)) fn(level);
    }).catch(() => {
      listening = false;
    });
  }
  return () => {
    subscribers.delete(subscriber);
  };
}

// Each meter makes its own: the peak follows loud input at once, decays by 0.35 % per call and never
// falls below 0.004, so quiet rooms still show movement without noise filling the meter.
export function makePeakNormaliser(): (level: number) => number {
  let peak = 0.02;
  return (level: number) => {
    const x = Number.isFinite(level) && level > 0 ? level : 0;
    peak = Math.max(x, peak * 0.9965, 0.004);
    return Math.min(1, x / peak);
  };
}
