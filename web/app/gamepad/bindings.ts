// Reader actions and the buttons bound to them, kept in "kavrel.gamepad.bindings".
import { readText, removeKey, writeJson } from "../bridge/storage";
import { BTN } from "./buttons";

export type ReaderAction =
  | "nextPage"
  | "prevPage"
  | "scrollDown"
  | "scrollUp"
  | "nextChapter"
  | "prevChapter"
  | "autoTurn"
  | "fullscreen"
  | "exit";

export interface ActionInfo {
  action: ReaderAction;
  label: string;
  defaults: readonly number[];
  /** The reader key it stands for; none for the chapter steps, which the reader handles itself. */
  key: string | null;
}

export const READER_ACTIONS: readonly ActionInfo[] = [
  { action: "nextPage", label: "Next page", defaults: [BTN.A, BTN.Right, BTN.RB], key: "ArrowRight" },
  { action: "prevPage", label: "Previous page", defaults: [BTN.B, BTN.Left, BTN.LB], key: "ArrowLeft" },
  { action: "scrollDown", label: "Scroll down", defaults: [BTN.Down], key: "ArrowDown" },
  { action: "scrollUp", label: "Scroll up", defaults: [BTN.Up], key: "ArrowUp" },
  { action: "nextChapter", label: "Next chapter", defaults: [BTN.RT], key: null },
  { action: "prevChapter", label: "Previous chapter", defaults: [BTN.LT], key: null },
  { action: "autoTurn", label: "Auto-turn on/off", defaults: [BTN.X], key: "p" },
  { action: "fullscreen", label: "Fullscreen", defaults: [BTN.Y], key: "f" },
  { action: "exit", label: "Leave the reader", defaults: [BTN.Select], key: "Escape" },
];

export type Bindings = Record<ReaderAction, number[]>;

export const BINDINGS_KEY = "kavrel.gamepad.bindings";

export function defaultBindings(): Bindings {
  return Object.fromEntries(READER_ACTIONS.map((a) => [a.action, [...a.defaults]])) as Bindings;
}

/** Stored bindings: whole numbers 0 to 31 only; an action missing or not a list takes its default. */
export function parseBindings(text: string | null): Bindings {
  const out = defaultBindings();
  if (text === null) return out;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return out;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return out;
  const stored = value as Record<string, unknown>;
  for (const { action } of READER_ACTIONS) {
    const list = stored[action];
    if (!Array.isArray(list)) continue;
    out[action] = list.filter((b): b is number => Number.isInteger(b) && b >= 0 && b <= 31);
  }
  return out;
}

export const readBindings = (): Bindings => parseBindings(readText(BINDINGS_KEY));

const listeners = new Set<(b: Bindings) => void>();

export function subscribeBindings(fn: (b: Bindings) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function saveBindings(b: Bindings): void {
  writeJson(BINDINGS_KEY, b);
  for (const fn of [...listeners]) fn(b);
}

export function resetBindings(): void {
  removeKey(BINDINGS_KEY);
  const b = defaultBindings();
  for (const fn of [...listeners]) fn(b);
}

/** The button comes off every action, then joins the end of `action`'s list. */
export function assignButton(b: Bindings, action: ReaderAction, button: number): Bindings {
  const out = {} as Bindings;
  for (const { action: a } of READER_ACTIONS) out[a] = (b[a] ?? []).filter((x) => x !== button);
  out[action].push(button);
  return out;
}

export function unassignButton(b: Bindings, action: ReaderAction, button: number): Bindings {
  return { ...b, [action]: (b[action] ?? []).filter((x) => x !== button) };
}

/** The action a button fires in the reader, if it is bound. */
export function actionOf(b: Bindings, button: number): ReaderAction | null {
  for (const { action } of READER_ACTIONS) if (b[action]?.includes(button)) return action;
  return null;
}

export const actionLabel = (action: ReaderAction): string =>
  READER_ACTIONS.find((a) => a.action === action)!.label;
