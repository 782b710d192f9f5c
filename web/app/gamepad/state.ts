// What the controller parts share for the run: the connected pads, pad activity, capture
// suspensions, and what the reader lets the controller call.
import type { PadInfo } from "./buttons";

export interface PadState {
  pads: PadInfo[];
  /** Pad activity: on after controller input, off after a real pointer move or press. */
  active: boolean;
  at: number;
  oskOpen: boolean;
}

let state: PadState = { pads: [], active: false, at: 0, oskOpen: false };
const listeners = new Set<() => void>();

export const padState = (): PadState => state;

export function subscribePadState(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function setPadState(changes: Partial<PadState>): void {
  const next = { ...state, ...changes };
  if ((Object.keys(changes) as (keyof PadState)[]).every((k) => next[k] === state[k])) return;
  state = next;
  for (const fn of [...listeners]) fn();
}

export function markPadActivity(now = performance.now()): void {
  // Set every time, so the time of the last input is always at hand.
  state = { ...state, at: now };
  if (!state.active) {
    state = { ...state, active: true };
    for (const fn of [...listeners]) fn();
  } else for (const fn of [...listeners]) fn();
}

// Capture suspensions: while any reason is held, page navigation leaves the controller alone.
const suspensions = new Set<string>();
export function holdCapture(reason: string): () => void {
  suspensions.add(reason);
  return () => suspensions.delete(reason);
}
export const captureHeld = (): boolean => suspensions.size > 0;

/** The reader's chapter steps, registered by the reader itself. */
export interface ReaderHandlers {
  nextChapter(): void;
  prevChapter(): void;
}
let reader: ReaderHandlers | null = null;
export function registerGamepadReader(handlers: ReaderHandlers): void {
  reader = handlers;
}
export const gamepadReader = (): ReaderHandlers | null => reader;
