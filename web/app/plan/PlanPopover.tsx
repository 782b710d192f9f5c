// The panel that the plan editor and the source comparison details open in: it grows out of the
// element that opened it (or appears centred), follows window resizes and closes on Escape, on
// its close button, or when the owner changes `closeSignal`.
import { createPortal } from "react-dom";
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { trapFocus } from "../pieces/dialogs";
import { Icon, type IconName } from "../pieces/Icon";
import "./plan.css";

export interface PlanPopoverProps {
  icon?: IconName;
  eyebrow?: string;
  title: ReactNode;
  subtitle?: ReactNode;
  /** The buttons (and their messages) under the contents, always in view. */
  actions?: ReactNode;
  children?: ReactNode;
  /** The element it grows out of; without one (or when centred) it opens in the middle. */
  anchor?: HTMLElement | null;
  centered?: boolean;
  /** Any change closes the panel. */
  closeSignal?: unknown;
  onClose: () => void;
  width?: number;
}

const CLOSE_MS = 180;
const MARGIN = 16;

function reducedMotion(): boolean {
  if (document.documentElement.classList.contains("reduce-motion")) return true;
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

interface Place {
  left: number;
  top: number;
  originX: number;
  originY: number;
}

/** Below the anchor when it fits, else above, else as high as the window allows; kept inside. */
function placeNear(anchor: DOMRect | null, w: number, h: number): Place {
  const vw = window.innerWidth;
  const vh = window.innerHeight;
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)));
  if (!anchor) {
    const left = clamp((vw - w) / 2, MARGIN, vw - w - MARGIN);
    const top = clamp((vh - h) / 2, MARGIN, vh - h - MARGIN);
    return { left, top, originX: w / 2, originY: h / 2 };
  }
  const cx = anchor.left + anchor.width / 2;
  const left = clamp(cx - w / 2, MARGIN, vw - w - MARGIN);
  let top = anchor.bottom + 8;
  if (top + h > vh - MARGIN) top = anchor.top - 8 - h >= MARGIN ? anchor.top - 8 - h : vh - h - MARGIN;
  top = clamp(top, MARGIN, vh - h - MARGIN);
  return { left, top, originX: cx - left, originY: anchor.top + anchor.height / 2 - top };
}

export function PlanPopover({
  icon = "info",
  eyebrow = "Against the volume plan",
  title,
  subtitle,
  actions,
  children,
  anchor = null,
  centered = false,
  closeSignal,
  onClose,
  width = 520,
}: PlanPopoverProps) {
  const ref = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const [state, setState] = useState<"closed" | "open" | "closing">(() =>
    reducedMotion() ? "open" : "closed",
  );
  const [place, setPlace] = useState<Place | null>(null);
  const onCloseRef = useRef(onClose);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });

  const close = useCallback(() => {
    if (reducedMotion()) {
      onCloseRef.current();
      return;
    }
    setState((s) => (s === "closing" ? s : "closing"));
  }, []);

  useEffect(() => {
    if (state !== "closing") return;
    const timer = setTimeout(() => onCloseRef.current(), CLOSE_MS);
    return () => clearTimeout(timer);
  }, [state]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    return trapFocus(el, document.activeElement);
  }, []);

  // Placed from the panel's real size, again whenever the window or the contents change.
  const from = centered ? null : anchor;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const w = Math.min(width, window.innerWidth - 2 * MARGIN);
      const h = Math.min(el.offsetHeight, window.innerHeight - 2 * MARGIN);
      setPlace(placeNear(from && from.isConnected ? from.getBoundingClientRect() : null, w, h));
    };
    measure();
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => {
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [from, width]);

  useEffect(() => {
    if (state !== "closed" || !place) return;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setState((s) => (s === "closed" ? "open" : s)));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [state, place]);

  const signal = useRef(closeSignal);
  useEffect(() => {
    if (Object.is(signal.current, closeSignal)) return;
    signal.current = closeSignal;
    close();
  }, [closeSignal, close]);

  // On the body, so no transformed ancestor moves a fixed panel.
  return createPortal(
    <div
      ref={ref}
      role="dialog"
      aria-labelledby={titleId}
      className="plan-pop"
      data-state={state}
      style={{
        width: `min(${width}px, calc(100vw - ${2 * MARGIN}px))`,
        left: place?.left ?? 0,
        top: place?.top ?? 0,
        visibility: place ? undefined : "hidden",
        transformOrigin: place ? `${place.originX}px ${place.originY}px` : undefined,
      }}
      onKeyDown={(e) => {
        if (e.key !== "Escape" || e.defaultPrevented) return;
        e.preventDefault();
        e.stopPropagation();
        close();
      }}
    >
      <div className="plan-pop-head">
        <span className="plan-pop-icon" aria-hidden="true">
          <Icon name={icon} size={18} />
        </span>
        <div className="plan-pop-heading">
          <div className="plan-pop-eyebrow">{eyebrow}</div>
          <h2 id={titleId} className="plan-pop-title">
            {title}
          </h2>
          {subtitle !== undefined && <div className="plan-pop-subtitle">{subtitle}</div>}
        </div>
        <button
          type="button"
          className="kav-icon-btn plan-pop-close"
          aria-label="Close details"
          title="Close details"
          onClick={close}
        >
          <Icon name="close" size={16} />
        </button>
      </div>
      <div className="plan-pop-body">{children}</div>
      {actions !== undefined && <div className="plan-pop-actions">{actions}</div>}
    </div>,
    document.body,
  );
}
