// What the controller's messages and hint bar say, in the connected controller's button names.
import type { Bindings, ReaderAction } from "./bindings";
import { BTN, buttonName, DPAD, KIND_NAMES, type PadInfo, type PadKind } from "./buttons";

const ARROW: Record<number, string> = { [BTN.Up]: "↑", [BTN.Down]: "↓", [BTN.Left]: "←", [BTN.Right]: "→" };

/** An action's buttons for the reader hint: no Up or Down, the d-pad as arrows, joined with " / ". */
function hintButtons(kind: PadKind, list: readonly number[]): string {
  return list
    .filter((b) => b !== BTN.Up && b !== BTN.Down)
    .map((b) => ARROW[b] ?? buttonName(kind, b))
    .join(" / ");
}

export function pageHint(kind: PadKind): string {
  const n = (b: number) => buttonName(kind, b);
  return `D-pad move · ${n(BTN.A)} select · ${n(BTN.B)} back · ${n(BTN.LB)} / ${n(BTN.RB)} sections`;
}

export function readerHint(kind: PadKind, b: Bindings): string {
  const of = (a: ReaderAction) => hintButtons(kind, b[a] ?? []);
  const part = (buttons: string, word: string) => (buttons ? `${buttons} ${word}` : "");
  const chapter = [of("prevChapter"), of("nextChapter")].filter(Boolean).join(" / ");
  const scroll = (b.scrollDown?.length ?? 0) + (b.scrollUp?.length ?? 0) > 0 ? "↑↓ scroll" : "";
  return [
    part(of("nextPage"), "next page"),
    part(of("prevPage"), "back"),
    scroll,
    part(chapter, "chapter"),
    part(of("autoTurn"), "auto-turn"),
    part(of("fullscreen"), "fullscreen"),
  ]
    .filter(Boolean)
    .join(" · ");
}

export const connectedMessage = (pad: PadInfo, b: Bindings): string =>
  `🎮 ${pad.name} connected (${KIND_NAMES[pad.kind]}) — ${pageHint(pad.kind)}. In the reader: ${readerHint(pad.kind, b)}`;

export interface HintItem {
  /** Button names (or the d-pad symbol) shown as keycaps. */
  buttons: string[];
  label: string;
}

const DPAD_SYMBOL = "✥";

/** The reader's hint bar: only the actions that have buttons. */
export function readerHintItems(kind: PadKind, b: Bindings): HintItem[] {
  const first = (a: ReaderAction) => (b[a] ?? []).find((x) => !DPAD.includes(x));
  const names = (...xs: (number | undefined)[]) =>
    xs.filter((x): x is number => x !== undefined).map((x) => buttonName(kind, x));
  const items: HintItem[] = [];
  const add = (buttons: string[], label: string) => buttons.length > 0 && items.push({ buttons, label });
  add(names(first("prevPage"), first("nextPage")), "Page");
  add(names(first("prevChapter"), first("nextChapter")), "Chapter");
  if ((b.scrollDown ?? []).length > 0) add([DPAD_SYMBOL], "Scroll");
  add(names(b.autoTurn?.[0]), "Auto-turn");
  add(names(b.fullscreen?.[0]), "Fullscreen");
  add(names(b.exit?.[0]), "Exit");
  return items;
}

export type PageContext = "typing" | "layer" | "page" | "library";

export function pageHintItems(kind: PadKind, context: PageContext): HintItem[] {
  const n = (x: number) => buttonName(kind, x);
  if (context === "typing") return [{ buttons: [n(BTN.B)], label: "Done typing" }];
  const base = [
    { buttons: [DPAD_SYMBOL], label: "Move" },
    { buttons: [n(BTN.A)], label: "Select" },
  ];
  if (context === "layer") return [...base, { buttons: [n(BTN.B)], label: "Close" }];
  return [
    ...base,
    ...(context === "library" ? [] : [{ buttons: [n(BTN.B)], label: "Back" }]),
    { buttons: [n(BTN.LB), n(BTN.RB)], label: "Section" },
    { buttons: [n(BTN.RS)], label: "Scroll" },
    { buttons: [n(BTN.Start)], label: "Search" },
  ];
}
