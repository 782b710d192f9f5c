// Where a tooltip goes: to the right when asked and it fits, else above the element when there
// is room, else below; centred and kept 8 px inside the window.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const GAP = 6;
const MARGIN = 8;

export const TIP_MAX_WIDTH = 260;

export function tipWidth(windowWidth: number, wanted = TIP_MAX_WIDTH): number {
  return Math.min(wanted, windowWidth - 2 * MARGIN);
}

export function placeTip(
  target: Box,
  tip: { width: number; height: number },
  win: { width: number; height: number },
  side: "right" | null = null,
): { left: number; top: number; side: "right" | "above" | "below" } {
  const clampY = (y: number) => Math.max(MARGIN, Math.min(win.height - MARGIN - tip.height, y));
  const clampX = (x: number) => Math.max(MARGIN, Math.min(win.width - MARGIN - tip.width, x));
  if (side === "right") {
    const left = target.left + target.width + GAP;
    if (left + tip.width <= win.width - MARGIN)
      return { left, top: clampY(target.top + target.height / 2 - tip.height / 2), side: "right" };
  }
  const left = clampX(target.left + target.width / 2 - tip.width / 2);
  const above = target.top - GAP - tip.height;
  if (above >= MARGIN) return { left, top: above, side: "above" };
  return { left, top: target.top + target.height + GAP, side: "below" };
}
