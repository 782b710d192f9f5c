// The rail's layout: which sections sit at the top, which at the foot, which are folded into
// drawers and which are hidden. Every layout read or saved is normalised first, so a damaged or
// older stored layout still shows every section exactly once.
import { dispatchAppEvent } from "../bridge/appEvents";
import { readJson, writeJson } from "../bridge/storage";

export const SECTIONS = [
  { id: "library", label: "Library", title: "Library (all folders)" },
  { id: "discover", label: "Discover", title: "Discover" },
  { id: "collections", label: "Collections", title: "Collections" },
  { id: "social", label: "Social", title: "Social" },
  { id: "organize", label: "Organize", title: "Organize" },
  { id: "optimize", label: "Optimize", title: "Optimize images" },
  { id: "duplicates", label: "Duplicates", title: "Duplicate pages" },
  { id: "pages", label: "Pages", title: "Page editor" },
  { id: "flows", label: "Flows", title: "Flows" },
  { id: "plugins", label: "Plugins", title: "Plugins" },
  { id: "downloads", label: "Downloads", title: "Downloads" },
  { id: "share", label: "Share", title: "Kavrel Share" },
  { id: "requests", label: "Requests", title: "Requests" },
  { id: "settings", label: "Settings", title: "Settings" },
] as const;

export type SectionId = (typeof SECTIONS)[number]["id"];
export const SECTION_IDS: readonly string[] = SECTIONS.map((s) => s.id);
export const FIXED: readonly string[] = ["library", "settings"];
export const sectionOf = (id: string) => SECTIONS.find((s) => s.id === id);

export interface Drawer {
  id: string;
  name: string;
  items: string[];
}
export type Entry = string | Drawer;
export interface Layout {
  top: Entry[];
  bottom: Entry[];
  hidden: string[];
}
export type Zone = "top" | "bottom" | "hidden";

export const DEFAULT_DRAWER_ID = "d-tools";

export function defaultLayout(): Layout {
  return {
    top: [
      "library",
      "discover",
      "collections",
      "social",
      "organize",
      { id: DEFAULT_DRAWER_ID, name: "Tools", items: ["optimize", "duplicates", "pages", "flows"] },
    ],
    bottom: ["plugins", "downloads", "share", "requests", "settings"],
    hidden: [],
  };
}

export const isDrawer = (e: Entry): e is Drawer => typeof e === "object";
const isKnown = (id: unknown): id is string => typeof id === "string" && SECTION_IDS.includes(id);

/** Where the default layout has a section: its list and the sections before it there. */
function defaultPlace(id: string): { zone: "top" | "bottom"; before: string[] } {
  const d = defaultLayout();
  for (const zone of ["top", "bottom"] as const) {
    const flat = d[zone].flatMap((e) => (isDrawer(e) ? e.items : [e]));
    const i = flat.indexOf(id);
    if (i >= 0) return { zone, before: flat.slice(0, i).reverse() };
  }
  return { zone: "top", before: [] };
}

export function normalizeLayout(value: unknown): Layout {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return defaultLayout();
  const raw = value as Record<string, unknown>;
  const seen = new Set<string>();
  const drawerIds = new Set<string>();
  const list = (input: unknown): Entry[] => {
    const out: Entry[] = [];
    for (const e of Array.isArray(input) ? input : []) {
      if (typeof e === "object" && e !== null && !Array.isArray(e)) {
        const d = e as Record<string, unknown>;
        if (typeof d.id !== "string" || drawerIds.has(d.id) || SECTION_IDS.includes(d.id)) continue;
        drawerIds.add(d.id);
        const items: string[] = [];
        const fixed: string[] = [];
        for (const it of Array.isArray(d.items) ? d.items : []) {
          if (!isKnown(it) || seen.has(it)) continue;
          seen.add(it);
          (FIXED.includes(it) ? fixed : items).push(it);
        }
        if (items.length > 0) {
          const name = typeof d.name === "string" && d.name !== "" ? d.name.slice(0, 40) : "Drawer";
          out.push({ id: d.id, name, items });
        }
        out.push(...fixed);
      } else if (isKnown(e) && !seen.has(e)) {
        seen.add(e);
        out.push(e);
      }
    }
    return out;
  };
  const layout: Layout = { top: list(raw.top), bottom: list(raw.bottom), hidden: [] };
  for (const id of Array.isArray(raw.hidden) ? raw.hidden : [])
    if (isKnown(id) && !seen.has(id) && !FIXED.includes(id)) {
      seen.add(id);
      layout.hidden.push(id);
    }
  for (const id of SECTION_IDS) {
    if (seen.has(id)) continue;
    const { zone, before } = defaultPlace(id);
    const target = layout[zone];
    const anchor = before.map((b) => target.indexOf(b)).find((i) => i >= 0);
    target.splice(anchor === undefined ? 0 : anchor + 1, 0, id);
    seen.add(id);
  }
  return layout;
}

// ---------------------------------------------------------------------------------------------
// Finding entries

export interface Place {
  zone: Zone;
  drawer: string | null;
  index: number;
}

export function placeOf(layout: Layout, id: string): Place | null {
  for (const zone of ["top", "bottom"] as const) {
    const entries = layout[zone];
    for (let i = 0; i < entries.length; i++) {
      const e = entries[i]!;
      if (isDrawer(e)) {
        if (e.id === id) return { zone, drawer: null, index: i };
        const j = e.items.indexOf(id);
        if (j >= 0) return { zone, drawer: e.id, index: j };
      } else if (e === id) return { zone, drawer: null, index: i };
    }
  }
  const h = layout.hidden.indexOf(id);
  return h >= 0 ? { zone: "hidden", drawer: null, index: h } : null;
}

export const drawersOf = (layout: Layout): Drawer[] => [...layout.top, ...layout.bottom].filter(isDrawer);
const findDrawer = (layout: Layout, id: string) => drawersOf(layout).find((d) => d.id === id);

function clone(layout: Layout): Layout {
  const copy = (list: Entry[]) => list.map((e) => (isDrawer(e) ? { ...e, items: [...e.items] } : e));
  return { top: copy(layout.top), bottom: copy(layout.bottom), hidden: [...layout.hidden] };
}

/** Takes the entry out of its list; yields the entry. */
function take(layout: Layout, id: string): Entry | null {
  const p = placeOf(layout, id);
  if (!p) return null;
  if (p.zone === "hidden") return layout.hidden.splice(p.index, 1)[0]!;
  if (p.drawer) {
    const d = findDrawer(layout, p.drawer)!;
    return d.items.splice(p.index, 1)[0]!;
  }
  return layout[p.zone].splice(p.index, 1)[0]!;
}

export interface Target {
  zone: Zone;
  drawer?: string | null;
  index?: number;
}

export function canMove(layout: Layout, id: string, target: Target): boolean {
  const p = placeOf(layout, id);
  if (!p) return false;
  const isSection = SECTION_IDS.includes(id);
  const fixed = FIXED.includes(id);
  if (target.zone === "hidden") return isSection && !fixed;
  if (target.drawer)
    return isSection && !fixed && target.drawer !== id && !!findDrawer(layout, target.drawer);
  return true;
}

/** Moves an entry to a list (or a drawer) at an index clamped to its length; null when refused. */
export function moveSection(layout: Layout, id: string, target: Target): Layout | null {
  if (!canMove(layout, id, target)) return null;
  const next = clone(layout);
  const entry = take(next, id)!;
  const list: Entry[] =
    target.zone === "hidden"
      ? next.hidden
      : target.drawer
        ? findDrawer(next, target.drawer)!.items
        : next[target.zone];
  const index = Math.max(0, Math.min(target.index ?? list.length, list.length));
  list.splice(index, 0, entry);
  return normalizeLayout(next);
}

/** One step up (-1) or down (+1), leaving or entering the neighbouring list or drawer's place. */
export function moveSectionBy(layout: Layout, id: string, step: -1 | 1): Layout | null {
  const p = placeOf(layout, id);
  if (!p || p.zone === "hidden") return null;
  if (p.drawer) {
    const d = findDrawer(layout, p.drawer)!;
    const to = p.index + step;
    if (to >= 0 && to < d.items.length)
      return moveSection(layout, id, { zone: p.zone, drawer: d.id, index: to });
    const at = placeOf(layout, d.id)!.index;
    return moveSection(layout, id, { zone: p.zone, index: step < 0 ? at : at + 1 });
  }
  const list = layout[p.zone];
  const to = p.index + step;
  if (to >= 0 && to < list.length) {
    // Taking the entry out first shifts the later places by one.
    return moveSection(layout, id, { zone: p.zone, index: to });
  }
  if (p.zone === "bottom" && step < 0) return moveSection(layout, id, { zone: "top" });
  if (p.zone === "top" && step > 0) return moveSection(layout, id, { zone: "bottom", index: 0 });
  return null;
}

export const hideSection = (layout: Layout, id: string) => moveSection(layout, id, { zone: "hidden" });

export function showSection(layout: Layout, id: string): Layout | null {
  return moveSection(layout, id, { zone: defaultPlace(id).zone });
}

/** A new drawer in the section's place, holding that section. */
export function newDrawer(
  layout: Layout,
  id: string,
  now = Date.now(),
): { layout: Layout; drawer: string } | null {
  const p = placeOf(layout, id);
  if (!p || p.zone === "hidden" || p.drawer || FIXED.includes(id) || !SECTION_IDS.includes(id)) return null;
  const next = clone(layout);
  const drawer: Drawer = { id: `d-${now.toString(36)}`, name: "New drawer", items: [id] };
  next[p.zone][p.index] = drawer;
  return { layout: normalizeLayout(next), drawer: drawer.id };
}

export function setDrawerName(layout: Layout, drawerId: string, name: string): Layout {
  const next = clone(layout);
  const d = findDrawer(next, drawerId);
  if (d && name !== "") d.name = name.slice(0, 40);
  return normalizeLayout(next);
}

export function ungroupDrawer(layout: Layout, drawerId: string): Layout {
  const next = clone(layout);
  for (const zone of ["top", "bottom"] as const) {
    const i = next[zone].findIndex((e) => isDrawer(e) && e.id === drawerId);
    if (i >= 0) next[zone].splice(i, 1, ...(next[zone][i] as Drawer).items);
  }
  return normalizeLayout(next);
}

// ---------------------------------------------------------------------------------------------
// Stored layout

const LAYOUT_KEY = "kavrel.rail.layout";

export const loadLayout = (): Layout => normalizeLayout(readJson<unknown>(LAYOUT_KEY, null));

export function saveLayout(layout: Layout): Layout {
  const normal = normalizeLayout(layout);
  writeJson(LAYOUT_KEY, normal);
  dispatchAppEvent("kavrel:rail-layout", normal);
  return normal;
}

export const resetLayout = (): Layout => saveLayout(defaultLayout());

// ---------------------------------------------------------------------------------------------
// Fitting the buttons into the rail's height

export interface Fit {
  height: number;
  gap: number;
  tight: boolean;
}

/** Buttons are 42 px with 6 px gaps; squeezed, they keep 3 px gaps and at least 24 px. */
export function fitButtons(n: number, available: number, wasTight = false): Fit {
  if (n <= 0 || n * 42 + (n - 2) * 6 <= available) return { height: 42, gap: 6, tight: false };
  const height = Math.max(24, Math.floor((available - (n - 2) * 3) / n));
  return { height, gap: 3, tight: height < 36 || (wasTight && height < 42) };
}

/** The sentence that tells where an entry now is. */
export function placeText(layout: Layout, id: string): string {
  const p = placeOf(layout, id);
  if (!p) return "";
  if (p.zone === "hidden") return "hidden";
  if (p.drawer) {
    const d = findDrawer(layout, p.drawer)!;
    return `in ${d.name}, ${p.index + 1} of ${d.items.length}`;
  }
  return `${p.zone === "top" ? "Top" : "Bottom"}, ${p.index + 1} of ${layout[p.zone].length}`;
}
