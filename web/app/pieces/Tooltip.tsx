// Tooltips: the shared tooltip layer, the hover tooltip and the explanatory tip.
import { useEffect, useLayoutEffect, useRef, useState, type ReactElement, type ReactNode } from "react";

import { useDismiss } from "./dialogs";
import { placeTip, tipWidth } from "./tipPlacement";

// ---------------------------------------------------------------------------------------------
// Tooltips

interface TipState {
  box: DOMRect;
  title: string;
  body?: ReactNode;
  tone?: string;
  width: number;
  side: "right" | null;
}

function TipBubble({ tip }: { tip: TipState }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const size = el.getBoundingClientRect();
    const p = placeTip(
      tip.box,
      { width: size.width, height: size.height },
      { width: innerWidth, height: innerHeight },
      tip.side,
    );
    setPos({ left: p.left, top: p.top });
  }, [tip]);
  return (
    <div
      ref={ref}
      role="tooltip"
      className="kav-tip"
      style={{ maxWidth: tipWidth(innerWidth, tip.width), left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
    >
      {tip.tone && <span className="kav-tip-dot" style={{ background: tip.tone }} />}
      <div className="kav-tip-title">{tip.title}</div>
      {tip.body && <div className="kav-tip-body">{tip.body}</div>}
    </div>
  );
}

/** An explicit tooltip around one element. */
export function Tooltip({
  title,
  body,
  tone,
  clickable = false,
  width = 260,
  children,
}: {
  title: string;
  body?: ReactNode;
  tone?: string;
  clickable?: boolean;
  width?: number;
  children: ReactElement;
}) {
  const ref = useRef<HTMLSpanElement>(null);
  const [tip, setTip] = useState<TipState | null>(null);
  const show = () => {
    const el = ref.current;
    if (!el) return;
    const side = el.closest("[data-tip-side=right]") ? "right" : null;
    setTip({ box: el.getBoundingClientRect(), title, body, tone, width, side });
  };
  useEffect(() => {
    if (!tip) return;
    const hide = () => setTip(null);
    const key = (e: KeyboardEvent) => e.key === "Escape" && hide();
    window.addEventListener("scroll", hide, true);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("scroll", hide, true);
      window.removeEventListener("keydown", key);
    };
  }, [tip]);
  const hover = typeof matchMedia === "function" && matchMedia("(hover: hover)").matches;
  return (
    <span
      ref={ref}
      className="kav-tip-anchor"
      onPointerEnter={hover ? show : undefined}
      onPointerLeave={() => setTip(null)}
      onFocus={show}
      onBlur={() => setTip(null)}
      onClick={clickable ? () => (tip ? setTip(null) : show()) : undefined}
    >
      {children}
      {tip && <TipBubble tip={tip} />}
    </span>
  );
}

/**
 * The global tooltip layer: titles move aside while pointed at or focused, and show as the
 * program's own tip instead of the system's. Mounted once by the frame.
 */
export function TooltipLayer() {
  const [tip, setTip] = useState<TipState | null>(null);
  useEffect(() => {
    if (navigator.webdriver) return;
    let current: HTMLElement | null = null;
    let moved: HTMLElement[] = [];
    let labelled: HTMLElement[] = [];
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastClosed = 0;
    let watch: ReturnType<typeof setInterval> | undefined;

    const restore = () => {
      for (const el of moved) {
        const t = el.getAttribute("data-kav-title");
        if (t !== null) el.setAttribute("title", t);
        el.removeAttribute("data-kav-title");
      }
      for (const el of labelled) el.removeAttribute("aria-label");
      moved = [];
      labelled = [];
    };
    const close = () => {
      clearTimeout(timer);
      clearInterval(watch);
      if (current) lastClosed = Date.now();
      current = null;
      restore();
      setTip(null);
    };
    const open = (el: HTMLElement, immediate: boolean) => {
      close();
      const titled: HTMLElement[] = [];
      for (let p: HTMLElement | null = el; p; p = p.parentElement)
        if (p.hasAttribute("title")) titled.push(p);
      if (titled.length === 0) return;
      const title = titled[0]!.getAttribute("title") ?? "";
      for (const t of titled) {
        t.setAttribute("data-kav-title", t.getAttribute("title") ?? "");
        t.removeAttribute("title");
        if (!t.hasAttribute("aria-label") && !t.textContent?.trim()) {
          t.setAttribute("aria-label", t.getAttribute("data-kav-title") ?? "");
          labelled.push(t);
        }
      }
      moved = titled;
      current = titled[0]!;
      if (current.closest("[data-no-tip]") || !title) return;
      const target = current;
      const side = target.closest("[data-tip-side=right]") ? "right" : null;
      const show = () => setTip({ box: target.getBoundingClientRect(), title, width: 260, side });
      const soon = immediate || Date.now() - lastClosed < 600;
      if (soon) show();
      else timer = setTimeout(show, 450);
      watch = setInterval(() => !target.isConnected && close(), 300);
    };
    const over = (e: PointerEvent) => {
      if (e.pointerType === "touch") return;
      const el = (e.target as HTMLElement).closest?.("[title]") as HTMLElement | null;
      if (el && el !== current) open(el, false);
    };
    const out = (e: PointerEvent) => {
      if (!current) return;
      const to = e.relatedTarget as Node | null;
      if (to && current.contains(to)) return;
      close();
    };
    const focus = (e: FocusEvent) => {
      const el = e.target as HTMLElement;
      if (el.matches?.(":focus-visible") && el.hasAttribute?.("title")) open(el, true);
    };
    const docs: [string, EventListener][] = [
      ["pointerover", over as EventListener],
      ["pointerout", out as EventListener],
      ["focusin", focus as EventListener],
      ["focusout", close],
      ["pointerdown", close],
      ["keydown", close],
    ];
    for (const [name, fn] of docs) document.addEventListener(name, fn, true);
    window.addEventListener("scroll", close, true);
    window.addEventListener("blur", close);
    return () => {
      for (const [name, fn] of docs) document.removeEventListener(name, fn, true);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("blur", close);
      close();
    };
  }, []);
  return tip ? <TipBubble tip={tip} /> : null;
}

// ---------------------------------------------------------------------------------------------
// Explanatory tip and page header

export function InfoTip({
  title,
  body,
  label,
  size = 16,
  width = 280,
  below = false,
}: {
  title?: string;
  body: ReactNode;
  label?: string;
  size?: number;
  width?: number;
  below?: boolean;
}) {
  const [hovered, setHovered] = useState(false);
  const [clicked, setClicked] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useDismiss(clicked, box, () => setClicked(false));
  const open = hovered || clicked;
  return (
    <span
      ref={box}
      className="kav-infotip"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
    >
      <button
        type="button"
        className="kav-infotip-btn"
        style={{ width: size, height: size, fontSize: size * 0.65 }}
        aria-label={label ?? title ?? "More information"}
        aria-expanded={open}
        onClick={() => setClicked((c) => !c)}
      >
        i
      </button>
      {open && (
        <span className={"kav-infotip-panel" + (below ? " below" : "")} style={{ width }} role="note">
          {title && <strong>{title}</strong>}
          <span>{body}</span>
        </span>
      )}
    </span>
  );
}
