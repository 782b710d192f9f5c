// Layout hooks: the sticky toolbar and the wrap detector.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

/** The nearest ancestor that scrolls vertically. */
export function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === "auto" || o === "scroll") return p;
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// Sticky toolbar and wrap detector

export function useStickyToolbar(offset = 0, enabled = true) {
  const sentinel = useRef<HTMLDivElement>(null);
  const toolbar = useRef<HTMLDivElement>(null);
  const [stuck, setStuck] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    const started = performance.now();
    let current = false;
    const check = () => {
      const s = sentinel.current;
      if (!s) return;
      const parent = scrollParent(s);
      const top = parent ? parent.getBoundingClientRect().top : 0;
      const next = s.getBoundingClientRect().top < top + offset + (current ? 8 : 0);
      if (next === current) return;
      current = next;
      const reduce = matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
      const doc = document as Document & { startViewTransition?: (cb: () => void) => void };
      if (performance.now() - started > 500 && !reduce && doc.startViewTransition)
        doc.startViewTransition(() => setStuck(next));
      else setStuck(next);
    };
    const parent = scrollParent(sentinel.current);
    const target: HTMLElement | Window = parent ?? window;
    target.addEventListener("scroll", check, { passive: true });
    window.addEventListener("resize", check);
    check();
    return () => {
      target.removeEventListener("scroll", check);
      window.removeEventListener("resize", check);
    };
  }, [offset, enabled]);
  const scrollToRest = () => {
    const s = sentinel.current;
    const parent = scrollParent(s);
    if (!s || !parent || !stuck) return;
    parent.scrollTop += s.getBoundingClientRect().top - parent.getBoundingClientRect().top - offset;
  };
  return {
    sentinel,
    toolbar,
    stuck,
    toolbarProps: { ref: toolbar, "data-stuck": stuck ? "1" : undefined },
    classes: { surface: "kav-tb-surface", search: "kav-tb-search", tools: "kav-tb-tools" },
    scrollToRest,
  };
}

export function useWrapDetector<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  const [compact, setCompact] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let wrappedAt = 0;
    let isCompact = false;
    const check = () => {
      const width = el.getBoundingClientRect().width;
      if (isCompact) {
        if (width > wrappedAt) {
          isCompact = false;
          setCompact(false);
        }
        return;
      }
      const kids = Array.from(el.children).filter(
        (c) => getComputedStyle(c).position !== "absolute",
      ) as HTMLElement[];
      const firstTop = kids[0]?.getBoundingClientRect().top ?? 0;
      if (kids.some((k) => k.getBoundingClientRect().top > firstTop + 8)) {
        wrappedAt = width;
        isCompact = true;
        setCompact(true);
      }
    };
    const observer = new ResizeObserver(check);
    observer.observe(el);
    check();
    return () => observer.disconnect();
  }, []);
  return { ref, compact };
}
