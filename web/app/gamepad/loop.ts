// The controller loop: reads the pads once per animation frame while one is connected, and hands
// the buttons to the part that is active (the on-screen keyboard, reader control or page
// navigation). Connections are looked for on the browser's events and once a second.
import { push } from "../pieces/toasts";
import { readBindings } from "./bindings";
import {
  connectedPads,
  describePad,
  isPressed,
  stickDirections,
  type PadInfo,
  type PadLike,
} from "./buttons";
import { connectedMessage } from "./hints";
import { oskOpen, oskStep, settleRelease } from "./osk";
import { PageNav } from "./pageNav";
import { ReaderControl } from "./readerControl";
import { captureHeld, setPadState } from "./state";

export interface LoopHost {
  /** Whether the reader is the view the controller drives. */
  inReader(): boolean;
  back(): void;
  ring(): HTMLElement | null;
  customize(): void;
}

type Part = "osk" | "reader" | "page" | "suspended" | "hidden";

const seenIds = new Set<string>();

/** The buttons held on every pad together, the sticks' directions included. */
function readPads(pads: readonly PadLike[], sticks: Map<number, Set<number>>): Set<number> {
  const pressed = new Set<number>();
  for (const p of pads) {
    p.buttons.forEach((b, i) => isPressed(b) && pressed.add(i));
    const dirs = stickDirections(p.axes[0] ?? 0, p.axes[1] ?? 0, sticks.get(p.index) ?? new Set());
    sticks.set(p.index, dirs);
    for (const d of dirs) pressed.add(d);
  }
  return pressed;
}

export function startGamepadLoop(host: LoopHost): { nav: PageNav; stop(): void } {
  const reader = new ReaderControl(readBindings);
  const nav = new PageNav(host.ring, host.back);
  const sticks = new Map<number, Set<number>>();
  let known: PadInfo[] = [];
  let frame = 0;
  let part: Part | null = null;
  let lastPressed = new Set<number>();

  const tick = () => {
    frame = 0;
    const now = performance.now();
    const pads = connectedPads();
    const pressed = readPads(pads, sticks);
    const axes =
      pads.find((p) => Math.abs(p.axes[2] ?? 0) > 0.25 || Math.abs(p.axes[3] ?? 0) > 0.25)?.axes ?? [];
    settleRelease(pressed, now);
    const next: Part = document.hidden
      ? "hidden"
      : oskOpen()
        ? "osk"
        : host.inReader()
          ? "reader"
          : captureHeld()
            ? "suspended"
            : "page";
    if (next !== part) {
      // Whatever is held when a part takes over belongs to the one before.
      reader.absorb(pressed, now);
      nav.reset(pressed, now);
      part = next;
    } else if (part === "osk") oskStep(pressed, now);
    else if (part === "reader") reader.step(pressed, now);
    else if (part === "page") nav.step(pressed, now, axes);
    lastPressed = pressed;
    if (known.length > 0) frame = requestAnimationFrame(tick);
  };

  const rescan = () => {
    const now = performance.now();
    const pads = connectedPads().map(describePad);
    const bindings = readBindings();
    for (const p of pads) {
      if (known.some((k) => k.index === p.index && k.id === p.id)) continue;
      if (!seenIds.has(p.id)) {
        seenIds.add(p.id);
        push(connectedMessage(p, bindings), {
          kind: "info",
          duration: 12000,
          action: { label: "Customize", onClick: host.customize },
        });
      } else push(`🎮 ${p.name} reconnected`, { duration: 3000 });
      // A newly connected pad's held buttons do not fire.
      const held = readPads(
        connectedPads().filter((x) => x.index === p.index),
        sticks,
      );
      reader.absorb(new Set([...lastPressed, ...held]), now);
      nav.absorb(new Set([...lastPressed, ...held]), now);
    }
    for (const k of known)
      if (!pads.some((p) => p.index === k.index && p.id === k.id))
        push(`🎮 ${k.name} disconnected`, { duration: 4000 });
    const changed = pads.length !== known.length || pads.some((p, i) => p.id !== known[i]?.id);
    known = pads;
    if (changed) setPadState(pads.length === 0 ? { pads, active: false } : { pads });
    if (known.length > 0 && !frame) frame = requestAnimationFrame(tick);
    if (known.length === 0) {
      nav.hideRing();
      part = null;
    }
  };

  rescan();
  const every = setInterval(rescan, 1000);
  window.addEventListener("gamepadconnected", rescan);
  window.addEventListener("gamepaddisconnected", rescan);
  return {
    nav,
    stop() {
      clearInterval(every);
      window.removeEventListener("gamepadconnected", rescan);
      window.removeEventListener("gamepaddisconnected", rescan);
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
    },
  };
}
