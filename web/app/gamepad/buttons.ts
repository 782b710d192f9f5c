// Controller buttons in the standard mapping, the kinds of controller and their button names,
// and the left stick read as a d-pad.

export const BTN = {
  A: 0,
  B: 1,
  X: 2,
  Y: 3,
  LB: 4,
  RB: 5,
  LT: 6,
  RT: 7,
  Select: 8,
  Start: 9,
  LS: 10,
  RS: 11,
  Up: 12,
  Down: 13,
  Left: 14,
  Right: 15,
  Home: 16,
} as const;

export const DPAD: readonly number[] = [BTN.Up, BTN.Down, BTN.Left, BTN.Right];

export type PadKind = "xbox" | "playstation" | "nintendo" | "generic";

export const KIND_NAMES: Record<PadKind, string> = {
  xbox: "Xbox controller",
  playstation: "PlayStation controller",
  nintendo: "Nintendo controller",
  generic: "Game controller",
};

const ARROWS = ["D-pad ↑", "D-pad ↓", "D-pad ←", "D-pad →"];
const NAMES: Record<Exclude<PadKind, "generic">, readonly string[]> = {
  xbox: ["A", "B", "X", "Y", "LB", "RB", "LT", "RT", "View", "Menu", "LS", "RS", ...ARROWS, "Xbox"],
  playstation: ["✕", "○", "□", "△", "L1", "R1", "L2", "R2", "Create", "Options", "L3", "R3", ...ARROWS, "PS"],
  nintendo: ["B", "A", "Y", "X", "L", "R", "ZL", "ZR", "−", "+", "LS", "RS", ...ARROWS, "Home"],
};

const COLOURS: Partial<Record<PadKind, Record<number, string>>> = {
  xbox: { 0: "#5fbf3b", 1: "#e5483d", 2: "#3d8fe5", 3: "#e8b923" },
  playstation: { 0: "#7aa7e8", 1: "#e87a8c", 2: "#d98ad6", 3: "#4fc4a5" },
};

export function buttonName(kind: PadKind, index: number): string {
  const table = NAMES[kind === "generic" ? "xbox" : kind];
  return table[index] ?? `Button ${index + 1}`;
}

/** The face button's own colour on that kind of controller, if it has one. */
export const buttonColour = (kind: PadKind, index: number): string | undefined => COLOURS[kind]?.[index];

export function padKind(id: string): PadKind {
  const s = id.toLowerCase();
  if (/xbox|xinput|vendor: 045e/.test(s) || s.startsWith("45e-")) return "xbox";
  if (
    /playstation|dualsense|dualshock|vendor: 054c/.test(s) ||
    s.startsWith("54c-") ||
    s.startsWith("wireless controller")
  )
    return "playstation";
  if (/nintendo|switch|pro controller|joy-?con|vendor: 057e/.test(s) || s.startsWith("57e-"))
    return "nintendo";
  return "generic";
}

export interface PadInfo {
  index: number;
  id: string;
  name: string;
  kind: PadKind;
  kindLabel: string;
  standard: boolean;
}

/** The id without the browser's vendor/product decorations; the kind's name when nothing is left. */
export function padName(id: string, kind: PadKind = padKind(id)): string {
  const name = id
    .replace(/\s*\([^()]*vendor:[^()]*\)\s*$/i, "")
    .replace(/^[0-9a-f]+-[0-9a-f]+-/i, "")
    .trim();
  return name || KIND_NAMES[kind];
}

export interface PadLike {
  index: number;
  id: string;
  mapping: string;
  connected?: boolean;
  buttons: readonly { pressed: boolean; value: number }[];
  axes: readonly number[];
}

export function describePad(p: PadLike): PadInfo {
  const kind = padKind(p.id);
  return {
    index: p.index,
    id: p.id,
    name: padName(p.id, kind),
    kind,
    kindLabel: KIND_NAMES[kind],
    standard: p.mapping === "standard",
  };
}

export const isPressed = (b: { pressed: boolean; value: number } | undefined): boolean =>
  !!b && (b.pressed || b.value > 0.5);

const PRESS_AT = 0.6;
const RELEASE_AT = 0.3;

/**
 * The left stick as d-pad directions, with hysteresis: a direction comes on past ±0.6 and stays
 * on until the axis is back inside ±0.3. `held` is the directions the stick held last frame.
 */
export function stickDirections(x: number, y: number, held: ReadonlySet<number>): Set<number> {
  const out = new Set<number>();
  const axis = (v: number, neg: number, pos: number) => {
    if (v <= -PRESS_AT || (held.has(neg) && v < -RELEASE_AT)) out.add(neg);
    if (v >= PRESS_AT || (held.has(pos) && v > RELEASE_AT)) out.add(pos);
  };
  axis(x, BTN.Left, BTN.Right);
  axis(y, BTN.Up, BTN.Down);
  return out;
}

/** The standard-mapping pads the browser reports now. */
export function connectedPads(): PadLike[] {
  const list = typeof navigator !== "undefined" && navigator.getGamepads ? navigator.getGamepads() : [];
  return Array.from(list ?? []).filter((p): p is Gamepad => !!p && p.connected !== false) as PadLike[];
}

// Help texts of the Settings page: the fixed buttons for moving around the app.
export const NAV_HELP: readonly { buttons: string; text: string }[] = [
  { buttons: "D-pad / left stick", text: "Move the highlight" },
  { buttons: "A", text: "Select / open" },
  { buttons: "B", text: "Back · close a menu or dialog" },
  { buttons: "LB / RB", text: "Previous / next section" },
  { buttons: "Right stick", text: "Scroll" },
  { buttons: "Start", text: "Search" },
];

const APP_ACTIONS: Record<number, string> = {
  [BTN.A]: "Select / open",
  [BTN.B]: "Back · close a menu",
  [BTN.LB]: "Previous section",
  [BTN.RB]: "Next section",
  [BTN.Start]: "Search",
  [BTN.Up]: "Move the highlight",
  [BTN.Down]: "Move the highlight",
  [BTN.Left]: "Move the highlight",
  [BTN.Right]: "Move the highlight",
  [BTN.LS]: "Move the highlight",
  [BTN.RS]: "Scroll",
};

/** What a button does outside the reader, if anything. */
export const appAction = (index: number): string | null => APP_ACTIONS[index] ?? null;

const round05 = (v: number) => Math.round(v * 20) / 20;

/** One pad's button values and axes, rounded to 0.05, and the buttons it holds (Settings tester). */
export function liveValues(p: PadLike): { values: number[]; axes: number[]; held: number[] } {
  const values = p.buttons.map((b) => round05(isPressed(b) ? Math.max(b.value, b.pressed ? 1 : 0) : b.value));
  const held: number[] = [];
  p.buttons.forEach((b, i) => isPressed(b) && held.push(i));
  return { values, axes: p.axes.map(round05), held };
}

/**
 * Capturing a button for a binding: what is held when it starts is set aside, each of those
 * leaves the set once released, and the first press outside the set is the answer.
 */
export class ButtonCapture {
  private aside: Set<number>;
  constructor(held: Iterable<number>) {
    this.aside = new Set(held);
  }
  step(pressed: ReadonlySet<number>): number | null {
    for (const b of [...this.aside]) if (!pressed.has(b)) this.aside.delete(b);
    for (const b of [...pressed].sort((x, y) => x - y)) if (!this.aside.has(b)) return b;
    return null;
  }
}
