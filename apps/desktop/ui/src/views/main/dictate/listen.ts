// The texts of the listen bar and the banners, from the listening state and the model setup status.
import type { ModelSetupStatus } from '../frame/frame';

const BUSY_PHASES = new Set(['download', 'stage', 'load', 'warmup']);

export function setupBusy(status: ModelSetupStatus | null): boolean {
  return status?.tier === 'dictation' && BUSY_PHASES.has(status.phase ?? '');
}

export function listenLabel(toggling: boolean, listening: boolean, setup: ModelSetupStatus | null): string {
  if (toggling) return '…';
  if (listening) return 'Listening';
  if (!setupBusy(setup)) return 'Start listening';
  switch (setup?.phase) {
    case 'download':
      return typeof setup.pct === 'number' && setup.pct >= 0 ? `Downloading model… ${Math.round(setup.pct)}%` : 'Downloading model…';
    case 'stage':
      return 'Verifying model…';
    case 'load':
      return 'Loading model…';
    default:
      return 'Warming up…';
  }
}

export function clock(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export type Banner =
  | { kind: 'mic-ask' }
  | { kind: 'mic-denied' }
  | { kind: 'download'; pct: number; line: string }
  | { kind: 'warmup'; detail: string }
  | { kind: 'error'; text: string }
  | { kind: 'preview'; text: string };

export function banners(mic: string | null, setup: ModelSetupStatus | null): Banner[] {
  const out: Banner[] = [];
  if (mic === 'undetermined') out.push({ kind: 'mic-ask' });
  if (mic === 'denied') out.push({ kind: 'mic-denied' });
  const pct = typeof setup?.pct === 'number' ? setup.pct : -1;
  const detail = typeof setup?.detail === 'string' ? setup.detail : '';
  if (setup?.tier === 'dictation' && setup.phase === 'download') {
    out.push({ kind: 'download', pct, line: (detail || 'downloading the speech model') + ' · everything runs on this computer — audio never leaves it' });
  }
  if (setup?.tier === 'dictation' && setup.phase === 'warmup' && detail !== '') out.push({ kind: 'warmup', detail });
  if (setup?.phase === 'error') {
    out.push({ kind: 'error', text: `model setup failed: ${detail || 'network error'} — check your connection, then press Start listening to retry.` });
  }
  if (setup?.tier === 'preview' && setup.phase === 'download') {
    out.push({ kind: 'preview', text: 'downloading the fast preview model in the background' + (pct >= 0 ? ` (${Math.round(pct)}%)` : '') + ' — dictation already works' });
  }
  return out;
}
