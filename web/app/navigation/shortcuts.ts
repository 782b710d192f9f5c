// The frame's keyboard shortcuts. None act while the reader is the active view or with Alt held.

export interface ShortcutTargets {
  activeView(): string;
  goLibrary(): void;
  goDiscover(): void;
  goOrganize(): void;
  goOptimize(): void;
  goSettings(): void;
}

const isMac = () => /mac/i.test(navigator.platform || navigator.userAgent);

function inTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement)
    return !["checkbox", "radio", "button", "submit", "range"].includes(el.type);
  return (el as HTMLElement).isContentEditable === true;
}

/** Focuses the active view's search field, selects it and flashes it. */
export function focusViewSearch(): boolean {
  const fields = Array.from(document.querySelectorAll<HTMLElement>("[data-view-search]"));
  const field = fields.find((f) => f.getClientRects().length > 0) ?? fields[0];
  if (!field) return false;
  field.focus();
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) field.select();
  field.scrollIntoView?.({ block: "nearest" });
  field.classList.add("search-flash");
  setTimeout(() => field.classList.remove("search-flash"), 950);
  return true;
}

export function installShortcuts(t: ShortcutTargets): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    const target = document.activeElement;
    if (e.key === "Escape" && inTextField(target)) {
      (target as HTMLElement).blur();
      return;
    }
    if (e.altKey || t.activeView() === "reader") return;
    const mod = isMac() ? e.metaKey : e.ctrlKey;
    if (mod && (e.key === "f" || e.key === "F")) {
      if (focusViewSearch()) e.preventDefault();
      return;
    }
    if (mod && e.key === ",") {
      e.preventDefault();
      t.goSettings();
      return;
    }
    if (e.ctrlKey || e.metaKey || inTextField(target)) return;
    const actions: Record<string, () => void> = {
      "/": () => void focusViewSearch(),
      "1": t.goLibrary,
      "2": t.goDiscover,
      "3": t.goOrganize,
      "4": t.goOptimize,
      "5": t.goSettings,
    };
    const action = actions[e.key];
    if (!action) return;
    e.preventDefault();
    action();
  };
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}
