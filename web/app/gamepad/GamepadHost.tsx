// The controller's frame overlay: starts the loop, and draws the highlight ring, the hint bar and
// the on-screen keyboard.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import { useFrame } from "../Frame";
import { readBindings, subscribeBindings } from "./bindings";
import { pageHintItems, readerHintItems, type HintItem, type PageContext } from "./hints";
import { OnScreenKeyboard } from "./OnScreenKeyboard";
import { findLayer, isTextField } from "./navigate";
import { closeOsk, oskOpen, openOsk } from "./osk";
import { startGamepadLoop } from "./loop";
import { padState, setPadState, subscribePadState } from "./state";
import "./gamepad.css";

const READER_HINT_MS = 3500;
const OSK_AFTER_INPUT_MS = 700;

export function GamepadHost() {
  const frame = useFrame();
  const frameRef = useRef(frame);
  useEffect(() => {
    frameRef.current = frame;
  });
  const ringRef = useRef<HTMLDivElement>(null);
  const navRef = useRef<ReturnType<typeof startGamepadLoop>["nav"] | null>(null);

  useEffect(() => {
    const loop = startGamepadLoop({
      inReader: () => frameRef.current.effectiveView === "reader",
      back: () => {
        const f = frameRef.current;
        if (f.activeView !== "library") f.goLibrary();
      },
      ring: () => ringRef.current,
      customize: () => frameRef.current.goSettingsAt("controller"),
    });
    navRef.current = loop.nav;
    // A real pointer move to a new place, or a press, ends pad activity and hides the ring.
    let lastX = -1;
    let lastY = -1;
    const onMove = (e: MouseEvent) => {
      if (!e.isTrusted || (e.screenX === lastX && e.screenY === lastY)) return;
      lastX = e.screenX;
      lastY = e.screenY;
      pointer();
    };
    const pointer = () => {
      if (padState().active) setPadState({ active: false });
      loop.nav.hideRing();
    };
    const onDown = (e: MouseEvent) => e.isTrusted && pointer();
    // A text field focused right after controller input gets the keyboard.
    const onFocusIn = (e: FocusEvent) => {
      const el = e.target instanceof Element ? e.target : null;
      if (!isTextField(el) || el.readOnly || el.disabled) return;
      const s = padState();
      if (s.pads.length === 0 || !s.active || performance.now() - s.at > OSK_AFTER_INPUT_MS) return;
      if (!oskOpen()) openOsk(el, heldNow());
    };
    const onFocusOut = (e: FocusEvent) => {
      const to = e.relatedTarget as Element | null;
      if (oskOpen() && !to?.closest?.("[data-gamepad-osk]")) closeOsk();
    };
    window.addEventListener("mousemove", onMove, true);
    window.addEventListener("mousedown", onDown, true);
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("focusout", onFocusOut);
    return () => {
      loop.stop();
      window.removeEventListener("mousemove", onMove, true);
      window.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("focusout", onFocusOut);
    };
  }, []);

  // Leaving a view forgets the highlight.
  useEffect(() => navRef.current?.hideRing(), [frame.activeView]);

  return (
    <>
      <div ref={ringRef} className="gp-ring" aria-hidden="true" style={{ display: "none" }} />
      <HintBar inReader={frame.effectiveView === "reader"} library={frame.activeView === "library"} />
      <OnScreenKeyboard />
    </>
  );
}

function heldNow(): Set<number> {
  const held = new Set<number>();
  for (const p of navigator.getGamepads?.() ?? [])
    p?.buttons.forEach((b, i) => (b.pressed || b.value > 0.5) && held.add(i));
  return held;
}

function pageContext(library: boolean): PageContext {
  if (isTextField(document.activeElement)) return "typing";
  if (findLayer() !== document.body) return "layer";
  return library ? "library" : "page";
}

function HintBar({ inReader, library }: { inReader: boolean; library: boolean }) {
  const s = useSyncExternalStore(subscribePadState, padState);
  const [bindings, setBindings] = useState(readBindings);
  const [context, setContext] = useState<PageContext>("page");
  // The input time whose reader hint has faded.
  const [faded, setFaded] = useState(-1);
  useEffect(() => subscribeBindings(setBindings), []);
  const shown = s.pads.length > 0 && s.active && !s.oskOpen;

  useEffect(() => {
    if (!shown || inReader) return;
    const check = () => setContext(pageContext(library));
    check();
    const t = setInterval(check, 250);
    return () => clearInterval(t);
  }, [shown, inReader, library]);

  useEffect(() => {
    if (!shown || !inReader) return;
    const at = s.at;
    const t = setTimeout(() => setFaded(at), READER_HINT_MS);
    return () => clearTimeout(t);
  }, [shown, inReader, s.at]);

  if (!shown || (inReader && faded === s.at)) return null;
  const kind = s.pads[0]!.kind;
  const items = inReader ? readerHintItems(kind, bindings) : pageHintItems(kind, context);
  return (
    <div className={"gp-hints" + (inReader ? " reader" : "")} role="status" aria-label="Controller buttons">
      {items.map((item: HintItem) => (
        <span key={item.label} className="gp-hint">
          {item.buttons.map((b) => (
            <kbd key={b} className="gp-cap">
              {b}
            </kbd>
          ))}
          <span className="gp-hint-label">{item.label}</span>
        </span>
      ))}
    </div>
  );
}
