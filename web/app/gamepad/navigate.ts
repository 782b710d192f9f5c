// Page navigation's choices: the top layer, the elements that can take the highlight, the next one
// in a direction, and the button that closes a layer that ignored Escape.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export type Dir = "up" | "down" | "left" | "right";

/**
 * How far `to` is from `from` going in `dir`, lower being nearer; null when it is not that way.
 * A candidate beside the way (no overlap across it) costs 100,000 extra, so one in line wins.
 */
export function moveScore(from: Box, to: Box, dir: Dir): number | null {
  // Everything is worked out as a move to the right, on transposed or mirrored boxes.
  const t = (b: Box): Box => {
    switch (dir) {
      case "right":
        return b;
      case "left":
        return { left: -b.right, right: -b.left, top: b.top, bottom: b.bottom };
      case "down":
        return { left: b.top, right: b.bottom, top: b.left, bottom: b.right };
      case "up":
        return { left: -b.bottom, right: -b.top, top: b.left, bottom: b.right };
    }
  };
  const e = t(from);
  const c = t(to);
  const ec = (e.left + e.right) / 2;
  const cc = (c.left + c.right) / 2;
  if (!(cc > ec + 1 && c.right > e.right)) return null;
  const gap = Math.max(0, c.left - e.right);
  const miss = Math.max(0, Math.max(e.top, c.top) - Math.min(e.bottom, c.bottom));
  const offset = Math.abs((e.top + e.bottom) / 2 - (c.top + c.bottom) / 2);
  return gap + 3 * miss + 0.15 * offset + (miss > 0 ? 100000 : 0);
}

/** The index of the best candidate in `dir`, or -1. */
export function bestMove(from: Box, boxes: readonly Box[], dir: Dir): number {
  let best = -1;
  let score = Infinity;
  boxes.forEach((b, i) => {
    const s = moveScore(from, b, dir);
    if (s !== null && s < score) {
      score = s;
      best = i;
    }
  });
  return best;
}

/** Order of the first highlight: the smallest top × 2 + left, off-screen coordinates as 0. */
export const firstOrder = (b: Box): number => Math.max(0, b.top) * 2 + Math.max(0, b.left);

const CLOSE_START = ["close", "cancel", "back", "not now", "×", "✕"];

/** Whether a button's label (aria-label, title and text together) reads as closing its layer. */
export function readsAsClose(label: string): boolean {
  const s = label.trim().toLowerCase();
  if (s.length >= 40) return false;
  return CLOSE_START.some((w) => s.startsWith(w)) || /\bclose\b/.test(s);
}

// ---------------------------------------------------------------------------------------------
// The page itself

const CANDIDATES = [
  "button",
  "a[href]",
  "input:not([type=hidden])",
  "select",
  "textarea",
  "summary",
  "[role=button]",
  "[role=tab]",
  "[role=option]",
  "[role=menuitem]",
  "[role=checkbox]",
  "[role=switch]",
  "[tabindex]:not([tabindex='-1'])",
  ".kav-card",
].join(",");

export function isVisible(el: Element): boolean {
  const r = el.getBoundingClientRect();
  if (r.width < 4 || r.height < 4) return false;
  const s = getComputedStyle(el);
  return (
    s.visibility !== "hidden" &&
    s.display !== "none" &&
    s.pointerEvents !== "none" &&
    Number(s.opacity || "1") > 0.05 &&
    !(el as HTMLElement).hidden
  );
}

const boxOf = (el: Element): Box => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};

/** The layer the controller works in: an open list or menu, else the top modal, else the page. */
export function findLayer(doc: Document = document): HTMLElement {
  const lists = [...doc.querySelectorAll<HTMLElement>("[role=listbox],[role=menu]")].filter(isVisible);
  if (lists.length > 0) return lists[lists.length - 1]!;
  const w = window.innerWidth;
  const h = window.innerHeight;
  let pick: HTMLElement | null = null;
  let pickZ = -Infinity;
  for (const el of doc.body.querySelectorAll<HTMLElement>("*")) {
    if (el.closest("[data-gamepad-osk]")) continue;
    const modal = el.getAttribute("aria-modal") === "true";
    const s = getComputedStyle(el);
    let fits = modal;
    if (!fits && s.position === "fixed") {
      const r = el.getBoundingClientRect();
      fits = r.width >= 0.9 * w && r.height >= 0.9 * h;
    }
    if (!fits || !isVisible(el)) continue;
    const z = Number.parseInt(s.zIndex, 10) || 0;
    // Document order: of equal heights the later wins.
    if (pick === null || z >= pickZ || el.contains(pick)) {
      pick = el;
      pickZ = z;
    }
  }
  if (!pick) return doc.body;
  if (pick.getAttribute("aria-modal") !== "true") {
    const inner = [...pick.querySelectorAll<HTMLElement>("[aria-modal=true]")].find(isVisible);
    if (inner) return inner;
  }
  return pick;
}

export function candidatesIn(layer: HTMLElement): HTMLElement[] {
  const all = new Set<HTMLElement>(layer.querySelectorAll<HTMLElement>(CANDIDATES));
  // Anything drawn with a pointer cursor is clickable too.
  for (const el of layer.querySelectorAll<HTMLElement>("div,span,li,img,label,svg")) {
    if (!all.has(el) && getComputedStyle(el).cursor === "pointer") all.add(el);
  }
  return [...all].filter(
    (el) =>
      !(el as HTMLButtonElement).disabled &&
      el.getAttribute("aria-disabled") !== "true" &&
      !el.closest("[aria-hidden=true],[inert],[data-gamepad-osk]") &&
      isVisible(el),
  );
}

/** The first highlight: inside the main pane's content, then within the window, by position. */
export function firstCandidate(list: readonly HTMLElement[]): HTMLElement | null {
  const main = document.querySelector("[data-gamepad-main]");
  const h = window.innerHeight;
  const ranked = list.map((el) => {
    const b = boxOf(el);
    return { el, inMain: !!main?.contains(el), onScreen: b.top < h && b.bottom > 0, order: firstOrder(b) };
  });
  ranked.sort(
    (a, b) =>
      Number(b.inMain) - Number(a.inMain) || Number(b.onScreen) - Number(a.onScreen) || a.order - b.order,
  );
  return ranked[0]?.el ?? null;
}

/** The candidate a move from `from` lands on; up and down stay inside `from`'s zone. */
export function moveFrom(from: HTMLElement, list: readonly HTMLElement[], dir: Dir): HTMLElement | null {
  const zone = dir === "up" || dir === "down" ? from.closest("[data-gamepad-zone]") : null;
  const pool = list.filter(
    (el) =>
      el !== from &&
      !el.contains(from) &&
      !from.contains(el) &&
      (!zone || el.closest("[data-gamepad-zone]") === zone),
  );
  const i = bestMove(boxOf(from), pool.map(boxOf), dir);
  return i < 0 ? null : pool[i]!;
}

export const isTextField = (el: Element | null): el is HTMLInputElement | HTMLTextAreaElement =>
  el instanceof HTMLTextAreaElement ||
  (el instanceof HTMLInputElement &&
    !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image", "hidden"].includes(
      el.type,
    ));

export const labelOf = (el: Element): string =>
  [el.getAttribute("aria-label") ?? "", el.getAttribute("title") ?? "", el.textContent ?? ""]
    .join(" ")
    .trim();

/** The nearest ancestor (or the element) that scrolls. */
export function scrollableOf(el: Element | null): HTMLElement | null {
  for (let e = el as HTMLElement | null; e && e !== document.body; e = e.parentElement) {
    const s = getComputedStyle(e);
    const y = /(auto|scroll)/.test(s.overflowY) && e.scrollHeight > e.clientHeight + 1;
    const x = /(auto|scroll)/.test(s.overflowX) && e.scrollWidth > e.clientWidth + 1;
    if (x || y) return e;
  }
  return null;
}
