// What each pane of the window shows, and the rules that move views between panes. There is no
// URL routing: the pane state is a plain value that the navigation operations replace.

export type ViewId = string;
export type Side = "a" | "b";

export interface Panes {
  a: ViewId;
  b: ViewId | null;
  focus: Side;
}

export const INITIAL_PANES: Panes = { a: "library", b: null, focus: "a" };

/** The right pane's content while "open in the right half" waits for a navigation. */
export const PLACEHOLDER: ViewId = "__placeholder";

const TITLES: Record<string, string> = {
  library: "Library",
  discover: "Discover",
  collections: "Collections",
  social: "Social",
  organize: "Organize",
  optimize: "Optimize images",
  duplicates: "Duplicates",
  pages: "Pages",
  flows: "Flows",
  plugins: "Plugins",
  downloads: "Downloads",
  share: "Share",
  requests: "Requests",
  settings: "Settings",
  profile: "Profile",
};

export interface TitleContext {
  seriesTitle?: string | null;
  userName?: string | null;
}

/** The title of a view in the split bar and the title bar. */
export function viewTitle(view: ViewId, ctx: TitleContext = {}): string {
  if (view === "series") return ctx.seriesTitle || "Library";
  if (view === "reader") return `${ctx.seriesTitle || "Library"} — Reader`;
  if (view === "user") return ctx.userName || "Reader profile";
  return TITLES[view] ?? "Library";
}

// The series view and the reader are one family; every other view is its own.
const family = (view: ViewId | null) => (view === "reader" ? "series" : view);

export const activeView = (p: Panes): ViewId => (p.focus === "b" && p.b !== null ? p.b : p.a);

/** "reader" when either pane shows the reader, else the active view. */
export const effectiveView = (p: Panes): ViewId =>
  p.a === "reader" || p.b === "reader" ? "reader" : activeView(p);

export function showView(p: Panes, view: ViewId): Panes {
  if (p.b === null) return { a: view, b: null, focus: "a" };
  const other: Side = p.focus === "a" ? "b" : "a";
  const target = family(p[other]) === family(view) ? other : p.focus;
  return { ...p, [target]: view, focus: target };
}

/** The other pane becomes the only one. */
export function closePane(p: Panes, side: Side): Panes {
  if (p.b === null) return p;
  return { a: side === "a" ? p.b : p.a, b: null, focus: "a" };
}

/** The halves exchange views; the same view keeps the focus. */
export function swapPanes(p: Panes): Panes {
  if (p.b === null) return p;
  return { a: p.b, b: p.a, focus: p.focus === "a" ? "b" : "a" };
}

export function focusPane(p: Panes, side: Side): Panes {
  if (side === "b" && p.b === null) return p;
  return p.focus === side ? p : { ...p, focus: side };
}

/**
 * Runs a navigation in the right half: a placeholder pane is made and focused first; when the
 * navigation did not land there, the previous state of the right half comes back.
 */
export function openRight(p: Panes, navigate: (p: Panes) => Panes): Panes {
  const wasSplit = p.b !== null;
  const after = navigate({ ...p, b: PLACEHOLDER, focus: "b" });
  if (after.b !== PLACEHOLDER) return after;
  if (!wasSplit) return { a: after.a, b: null, focus: "a" };
  return { ...after, b: p.b, focus: after.focus === "b" ? p.focus : after.focus };
}

// ---------------------------------------------------------------------------------------------
// Split ratio: the share of the width given to pane a.

export function storedRatio(value: unknown): number {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return n > 0.1 && n < 0.9 ? n : 0.5;
}

/** Each pane keeps at least 360 px; an area of 720 px or less splits evenly. */
export function clampRatio(ratio: number, width: number): number {
  const smallest = width > 720 ? 360 / width : 0.5;
  return Math.min(1 - smallest, Math.max(smallest, ratio));
}
