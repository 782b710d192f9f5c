// Keys of a small pop-up menu: the arrows move between its items, Escape closes it and gives the
// focus back to its button, Tab closes it and lets the focus go on. Plain DOM, so any menu can use it.

const ITEMS = "[role^=menuitem]:not(:disabled)";

export function menuItems(menu: HTMLElement | null): HTMLElement[] {
  return menu ? [...menu.querySelectorAll<HTMLElement>(ITEMS)] : [];
}

/** Handles a key pressed inside `menu`; yields whether it was one of the menu's keys. */
export function menuKeyDown(
  e: { key: string; preventDefault(): void; stopPropagation(): void; target: EventTarget | null },
  menu: HTMLElement | null,
  close: (refocus: boolean) => void,
): boolean {
  // A field inside the menu keeps its own keys.
  if (e.target instanceof HTMLInputElement) return false;
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    close(true);
    return true;
  }
  if (e.key === "Tab") {
    close(false);
    return true;
  }
  if (e.key !== "ArrowDown" && e.key !== "ArrowUp" && e.key !== "Home" && e.key !== "End") return false;
  e.preventDefault();
  const list = menuItems(menu);
  if (list.length === 0) return true;
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next =
    e.key === "Home"
      ? 0
      : e.key === "End"
        ? list.length - 1
        : at < 0
          ? 0
          : (at + (e.key === "ArrowDown" ? 1 : list.length - 1)) % list.length;
  list[next]?.focus();
  return true;
}
