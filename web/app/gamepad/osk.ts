// The on-screen keyboard's state and typing: it edits the focused text field through the field's
// own value setter and an input event, so the page sees an ordinary edit.
import { BTN } from "./buttons";
import {
  deleteBack,
  insertText,
  moveKey,
  oskRows,
  OSK_START,
  type KeySet,
  type OskDir,
  type OskPos,
} from "./keyboard";
import { pressKey } from "./readerControl";
import { HeldButtons, type RepeatRule } from "./repeat";
import { holdCapture, markPadActivity, setPadState } from "./state";

type Field = HTMLInputElement | HTMLTextAreaElement;

export interface OskState {
  field: Field | null;
  set: KeySet;
  pos: OskPos;
  /** Bumped on every edit, so the shown text follows the field. */
  edits: number;
}

const DIRS: Record<number, OskDir> = {
  [BTN.Up]: "up",
  [BTN.Down]: "down",
  [BTN.Left]: "left",
  [BTN.Right]: "right",
};
const REPEATS = new Set<number>([BTN.Up, BTN.Down, BTN.Left, BTN.Right, BTN.X, BTN.LB, BTN.RB]);
const RULE: RepeatRule = { delay: 380, every: 110, repeats: (b) => REPEATS.has(b) };
// After closing, the controller stays with the keyboard until every button is let go, at most 3 s.
const RELEASE_WAIT_MS = 3000;

let state: OskState = { field: null, set: "lower", pos: OSK_START, edits: 0 };
const listeners = new Set<() => void>();
const held = new HeldButtons();
let release: (() => void) | null = null;
let releaseBy = 0;

export const oskState = (): OskState => state;
export function subscribeOsk(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
function set(changes: Partial<OskState>) {
  state = { ...state, ...changes };
  for (const fn of [...listeners]) fn();
}

export const oskOpen = (): boolean => state.field !== null;

// Typing on a real keyboard meanwhile shows in the keyboard's copy of the text too.
const followField = () => set({ edits: state.edits + 1 });

export function openOsk(field: Field, pressed: ReadonlySet<number>, now = performance.now()): void {
  held.absorb(pressed, now);
  release?.();
  release = holdCapture("osk");
  releaseBy = Infinity;
  state.field?.removeEventListener("input", followField);
  field.addEventListener("input", followField);
  set({ field, set: "lower", pos: OSK_START });
  setPadState({ oskOpen: true });
}

export function closeOsk(now = performance.now()): void {
  if (!state.field) return;
  state.field.removeEventListener("input", followField);
  set({ field: null });
  setPadState({ oskOpen: false });
  releaseBy = now + RELEASE_WAIT_MS;
}

/** Ends the suspension left by a closed keyboard once nothing is held, or after 3 s. */
export function settleRelease(pressed: ReadonlySet<number>, now: number): void {
  if (!release || state.field) return;
  if (pressed.size === 0 || now >= releaseBy) {
    release();
    release = null;
  }
}

// The field's own setter, so frameworks that track the value see the change.
function setValue(field: Field, value: string) {
  const proto =
    field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

const selection = (f: Field) => {
  const start = f.selectionStart ?? f.value.length;
  return { start, end: f.selectionEnd ?? start };
};

function edit(result: { value: string; caret: number }) {
  const f = state.field!;
  setValue(f, result.value);
  f.setSelectionRange(result.caret, result.caret);
  set({ edits: state.edits + 1 });
}

export function typeText(text: string): void {
  const f = state.field;
  if (!f) return;
  const { start, end } = selection(f);
  edit(insertText(f.value, start, end, text));
  // Shift is for one character.
  if (state.set === "upper" && text !== " ") set({ set: "lower" });
}

export function deleteChar(): void {
  const f = state.field;
  if (!f) return;
  const { start, end } = selection(f);
  edit(deleteBack(f.value, start, end));
}

function moveCaret(step: number) {
  const f = state.field;
  if (!f) return;
  const at = Math.max(0, Math.min(f.value.length, selection(f).start + step));
  f.setSelectionRange(at, at);
  set({ edits: state.edits + 1 });
}

export function done(): void {
  const f = state.field;
  if (!f) return;
  pressKey("Enter", f);
  closeOsk();
  f.blur();
}

const toggleShift = () => set({ set: state.set === "upper" ? "lower" : "upper" });
const toggleSymbols = () => set({ set: state.set === "symbols" ? "lower" : "symbols" });

/** Presses a key of the keyboard (by controller or pointer). */
export function pressOskKey(value: string): void {
  switch (value) {
    case "shift":
      return toggleShift();
    case "symbols":
      return toggleSymbols();
    case "space":
      return typeText(" ");
    case "delete":
      return deleteChar();
    case "done":
      return done();
    default:
      typeText(value);
  }
}

export function selectOskKey(pos: OskPos): void {
  set({ pos });
}

/** One frame of controller input while the keyboard is open. */
export function oskStep(pressed: ReadonlySet<number>, now: number): void {
  for (const b of held.step(pressed, now, RULE)) {
    if (!state.field) return;
    markPadActivity(now);
    if (b in DIRS) set({ pos: moveKey(state.pos, DIRS[b]!, state.set) });
    else if (b === BTN.A) pressOskKey(oskRows(state.set)[state.pos.row]![state.pos.key]!.value);
    else if (b === BTN.X) deleteChar();
    else if (b === BTN.Y) typeText(" ");
    else if (b === BTN.LB) moveCaret(-1);
    else if (b === BTN.RB) moveCaret(1);
    else if (b === BTN.LT) toggleShift();
    else if (b === BTN.RT) toggleSymbols();
    else if (b === BTN.Start) done();
    else if (b === BTN.B) {
      const f = state.field;
      closeOsk(now);
      f.blur();
    }
  }
}
