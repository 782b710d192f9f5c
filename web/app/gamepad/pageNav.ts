// Page navigation: the highlight ring moved over the page's clickable elements, A to press, B to
// go back or close the top layer, the shoulders over the rail's sections, Start to search and the
// right stick to scroll.
import { BTN } from "./buttons";
import {
  candidatesIn,
  findLayer,
  firstCandidate,
  isTextField,
  isVisible,
  labelOf,
  moveFrom,
  readsAsClose,
  scrollableOf,
  type Dir,
} from "./navigate";
import { pressKey } from "./readerControl";
import { HeldButtons, type RepeatRule } from "./repeat";
import { markPadActivity } from "./state";

const DIRS: Record<number, Dir> = {
  [BTN.Up]: "up",
  [BTN.Down]: "down",
  [BTN.Left]: "left",
  [BTN.Right]: "right",
};
const ACTING = new Set<number>([
  BTN.A,
  BTN.B,
  BTN.LB,
  BTN.RB,
  BTN.Start,
  BTN.Up,
  BTN.Down,
  BTN.Left,
  BTN.Right,
]);
const RULE: RepeatRule = { delay: 400, every: 140, repeats: (b) => b in DIRS };
const DEAD_ZONE = 0.25;
const SCROLL_PX = 22;

export class PageNav {
  private held = new HeldButtons();
  private highlight: HTMLElement | null = null;
  private ringShown = false;

  constructor(
    private ring: () => HTMLElement | null,
    private back: () => void,
  ) {}

  /** On becoming active or inactive: held buttons count as pressed, the highlight is forgotten. */
  reset(pressed: ReadonlySet<number>, now: number): void {
    this.held.absorb(pressed, now);
    this.highlight = null;
    this.hideRing();
  }

  absorb(pressed: ReadonlySet<number>, now: number): void {
    this.held.absorb(pressed, now);
  }

  hideRing(): void {
    this.ringShown = false;
    const r = this.ring();
    if (r) r.style.display = "none";
  }

  get highlighted(): HTMLElement | null {
    return this.highlight;
  }

  step(pressed: ReadonlySet<number>, now: number, axes: readonly number[]): void {
    for (const b of this.held.step(pressed, now, RULE)) {
      if (!ACTING.has(b)) continue;
      markPadActivity(now);
      this.press(b);
    }
    this.scroll(axes);
    this.drawRing();
  }

  private press(b: number): void {
    if (b === BTN.B) return this.pressB();
    if (b === BTN.LB || b === BTN.RB) return this.section(b === BTN.RB ? 1 : -1);
    if (b === BTN.Start) {
      this.hideRing();
      const active = document.activeElement;
      if (active instanceof HTMLElement && isTextField(active)) active.blur();
      pressKey("/");
      return;
    }
    const layer = findLayer();
    if (!this.ensure(layer)) return;
    const el = this.highlight!;
    if (b === BTN.A) {
      if (isTextField(el)) el.focus();
      else el.click();
      return;
    }
    const next = moveFrom(el, candidatesIn(layer), DIRS[b]!);
    if (next) this.select(next);
  }

  /** A valid, shown highlight; false when this press only brought one up. */
  private ensure(layer: HTMLElement): boolean {
    const el = this.highlight;
    if (el && el.isConnected && layer.contains(el) && isVisible(el)) {
      if (this.ringShown) return true;
      this.select(el);
      return false;
    }
    const first = firstCandidate(candidatesIn(layer));
    if (first) this.select(first);
    return false;
  }

  select(el: HTMLElement): void {
    this.highlight = el;
    this.ringShown = true;
    el.scrollIntoView?.({ block: "nearest", inline: "nearest", behavior: "smooth" });
    // A text field takes the focus only on A, so passing over one brings no keyboard up.
    if (!isTextField(el)) el.focus({ preventScroll: true });
    this.drawRing();
  }

  private pressB(): void {
    const active = document.activeElement;
    if (active instanceof HTMLElement && isTextField(active)) {
      active.blur();
      return;
    }
    const layer = findLayer();
    if (layer === document.body) {
      this.back();
      return;
    }
    const target = active instanceof HTMLElement && layer.contains(active) ? active : window;
    pressKey("Escape", target);
    // A layer that ignored Escape is closed by its own close button, or by its backdrop.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (!layer.isConnected || findLayer() !== layer) return;
        const close = candidatesIn(layer).find((el) => readsAsClose(labelOf(el)));
        if (close) close.click();
        else {
          const backdrop =
            layer.getAttribute("aria-modal") === "true" && layer.parentElement ? layer.parentElement : layer;
          for (const type of ["pointerdown", "mousedown", "pointerup", "mouseup", "click"])
            backdrop.dispatchEvent(
              new (type.startsWith("pointer") && typeof PointerEvent !== "undefined"
                ? PointerEvent
                : MouseEvent)(type, {
                bubbles: true,
                cancelable: true,
              }),
            );
        }
      }),
    );
  }

  private section(step: number): void {
    if (findLayer() !== document.body) return;
    const buttons = [
      ...document.querySelectorAll<HTMLElement>("[data-gamepad-zone=rail] [data-rail-section]"),
    ].filter((b) => b.dataset.locked !== "true" && isVisible(b));
    if (buttons.length === 0) return;
    const at = buttons.findIndex((b) => b.dataset.active === "true");
    const next = at < 0 ? 0 : (at + step + buttons.length) % buttons.length;
    this.hideRing();
    buttons[next]!.click();
  }

  private scroll(axes: readonly number[]): void {
    const dx = Math.abs(axes[2] ?? 0) > DEAD_ZONE ? (axes[2] ?? 0) * SCROLL_PX : 0;
    const dy = Math.abs(axes[3] ?? 0) > DEAD_ZONE ? (axes[3] ?? 0) * SCROLL_PX : 0;
    if (!dx && !dy) return;
    markPadActivity();
    let box = this.highlight?.isConnected ? scrollableOf(this.highlight) : null;
    if (!box) {
      const under = document.elementFromPoint(window.innerWidth * 0.6, window.innerHeight * 0.5);
      if (under && findLayer().contains(under)) box = scrollableOf(under);
    }
    box?.scrollBy({ left: dx, top: dy });
  }

  /** The ring follows its element every frame and hides when it is gone. */
  drawRing(): void {
    const ring = this.ring();
    if (!ring) return;
    const el = this.highlight;
    if (!this.ringShown || !el || !el.isConnected || !isVisible(el)) {
      ring.style.display = "none";
      return;
    }
    const r = el.getBoundingClientRect();
    const radius = Number.parseFloat(getComputedStyle(el).borderTopLeftRadius) || 0;
    ring.style.display = "block";
    ring.style.left = `${r.left - 4}px`;
    ring.style.top = `${r.top - 4}px`;
    ring.style.width = `${r.width + 8}px`;
    ring.style.height = `${r.height + 8}px`;
    ring.style.borderRadius = `${radius + 4}px`;
  }
}
