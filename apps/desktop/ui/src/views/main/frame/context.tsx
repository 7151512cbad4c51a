// How the pages reach the frame: the frame object and the slots other parts of the window fill.
import { createContext, type ComponentType } from 'preact';
import { useContext } from 'preact/hooks';
import type { Frame, MainState } from './frame';
import { useStore } from './store';

export interface SetupAction {
  label: string;
  run(): void;
  disabled?: boolean;
}

export interface SetupItem {
  id: string;
  label: string;
  desc: string;
  done: boolean;
  action?: SetupAction;
  secondaryAction?: SetupAction;
}

/** Parts of the window built elsewhere; each is empty until it is built in. */
export interface FrameSlots {
  hud?: ComponentType;
  levelTicker?: ComponentType;
  tutorialCards?: ComponentType;
  guideChapters?: ComponentType;
  /** The body of the Variables floating panel. */
  varsPanel?: ComponentType;
  /** The setup checklist of the Notices panel, in order. */
  checklist?: (state: MainState, frame: Frame) => SetupItem[];
}

export const FrameContext = createContext<Frame | null>(null);
export const SlotsContext = createContext<FrameSlots>({});

export function useFrame(): Frame {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error('useFrame outside the main window');
  return frame;
}

export function useSlots(): FrameSlots {
  return useContext(SlotsContext);
}

/** A part of the main window's state; the caller redraws when it changes. */
export function useMain<S>(select: (state: MainState) => S): S {
  return useStore(useFrame().store, select);
}
