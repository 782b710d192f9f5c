// The on-screen keyboard's keys and the moves between them: four rows of ten characters and a
// fifth row of wider keys.

export type KeySet = "lower" | "upper" | "symbols";

export interface OskKey {
  /** What it types, or one of "shift", "symbols", "space", "delete", "done". */
  value: string;
  label: string;
  /** First column (0-based) and how many columns it spans. */
  col: number;
  span: number;
}

const LOWER = ["1234567890", "qwertyuiop", "asdfghjkl'", "zxcvbnm,.-"];
const SYMBOLS = ["1234567890", "!@#$%^&*()", '?/\\:;"_+=~', "<>[]{}|`·…"];

function rowsOf(set: KeySet): string[][] {
  if (set === "symbols") return SYMBOLS.map((r) => [...r]);
  const rows = LOWER.map((r) => [...r]);
  return set === "upper" ? rows.map((r) => r.map((c) => c.toUpperCase())) : rows;
}

export function oskRows(set: KeySet): OskKey[][] {
  const rows = rowsOf(set).map((r) => r.map((c, col) => ({ value: c, label: c, col, span: 1 })));
  rows.push([
    { value: "shift", label: "⇧", col: 0, span: 1 },
    { value: "symbols", label: set === "symbols" ? "ABC" : "?123", col: 1, span: 1 },
    { value: "space", label: "space", col: 2, span: 5 },
    { value: "delete", label: "⌫", col: 7, span: 1 },
    { value: "done", label: "Done", col: 8, span: 2 },
  ]);
  return rows;
}

export interface OskPos {
  row: number;
  /** Index of the key within its row. */
  key: number;
}

/** Where "q" is: the keyboard opens there. */
export const OSK_START: OskPos = { row: 1, key: 0 };

export type OskDir = "up" | "down" | "left" | "right";

/** The key a move lands on; left and right wrap within the row, up and down over the five rows. */
export function moveKey(pos: OskPos, dir: OskDir, set: KeySet = "lower"): OskPos {
  const rows = oskRows(set);
  const row = rows[pos.row]!;
  if (dir === "left" || dir === "right") {
    const n = row.length;
    return { row: pos.row, key: (pos.key + (dir === "right" ? 1 : -1) + n) % n };
  }
  const cur = row[pos.key]!;
  // The current key's centre column: the middle one of its span (the left of two middles).
  const centre = cur.col + Math.floor((cur.span - 1) / 2);
  const next = (pos.row + (dir === "down" ? 1 : -1) + rows.length) % rows.length;
  const target = rows[next]!;
  let best = target.findIndex((k) => centre >= k.col && centre < k.col + k.span);
  if (best < 0) {
    let dist = Infinity;
    target.forEach((k, i) => {
      const d = Math.min(Math.abs(k.col - centre), Math.abs(k.col + k.span - 1 - centre));
      if (d < dist) {
        dist = d;
        best = i;
      }
    });
  }
  return { row: next, key: best };
}

/** Typing `text` into a value at its selection: the new value and caret. */
export function insertText(value: string, start: number, end: number, text: string) {
  return { value: value.slice(0, start) + text + value.slice(end), caret: start + text.length };
}

/** Delete: the selection, or the character before the caret. */
export function deleteBack(value: string, start: number, end: number) {
  if (start !== end) return { value: value.slice(0, start) + value.slice(end), caret: start };
  if (start === 0) return { value, caret: 0 };
  const before = Array.from(value.slice(0, start));
  before.pop();
  const head = before.join("");
  return { value: head + value.slice(start), caret: head.length };
}
