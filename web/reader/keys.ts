// The reader's keys: which action a key press asks for. Typing in a field and chords with Alt,
// Ctrl or Meta are left to the page.

export type ReaderKeyAction =
  "next" | "prev" | "down" | "up" | "home" | "end" | "fullscreen" | "autoTurn" | "escape" | "shortcuts";

export interface KeyPress {
  key: string;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  target?: EventTarget | null;
}

const TYPING = new Set(["INPUT", "SELECT", "TEXTAREA"]);
// Inputs that take no typing: the reader's keys still work while one has the focus.
const NOT_TYPING = new Set(["checkbox", "radio", "button", "color", "submit", "reset"]);

const ACTIONS: Record<string, ReaderKeyAction> = {
  ArrowRight: "next",
  ArrowLeft: "prev",
  " ": "down",
  PageDown: "down",
  ArrowDown: "down",
  PageUp: "up",
  ArrowUp: "up",
  Home: "home",
  End: "end",
  f: "fullscreen",
  F: "fullscreen",
  p: "autoTurn",
  P: "autoTurn",
  Escape: "escape",
  "?": "shortcuts",
};

export function readerKeyAction(e: KeyPress): ReaderKeyAction | null {
  if (e.altKey || e.ctrlKey || e.metaKey) return null;
  const el = e.target as HTMLElement | null;
  if (el && typeof el.tagName === "string") {
    const plain = el.tagName === "INPUT" && NOT_TYPING.has((el as HTMLInputElement).type);
    if ((TYPING.has(el.tagName) && !plain) || el.isContentEditable) return null;
  }
  return ACTIONS[e.key] ?? null;
}

/** Whether a box can scroll a step further: 2 px of slack either way. */
export function scrollRoom(el: { scrollTop: number; clientHeight: number; scrollHeight: number }) {
  return {
    down: el.scrollTop + el.clientHeight < el.scrollHeight - 2,
    up: el.scrollTop > 2,
    step: Math.round(el.clientHeight * 0.85),
  };
}
