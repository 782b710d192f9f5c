// The spotlight carousel the library and Discover pages share: one slide at a time over a blurred
// backdrop of its cover (or AniList banner), rotating every 8 s unless paused, hovered, focused,
// hidden or under reduced motion; horizontal wheel swipes move one slide per gesture.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";

import { BannerPill } from "../notify/BannerStrip";
import { useBanners } from "./banners";
import "./spotlight.css";

export interface SpotlightSlide {
  key: string;
  title: string;
  /** The cover address (the backdrop, and the banner look-up). */
  cover: string;
  art: ReactNode;
  body: ReactNode;
}

export const ROTATE_MS = 8000;
const TICK_MS = 150;
export const SWIPE_PX = 50;
export const GESTURE_END_MS = 220;
/** The height of the rail layer's soft foot (spotlight.css). */
export const RAIL_ART_FADE = 8;

/**
 * Sums the horizontal wheel movement of one gesture and yields a step (±1) once it reaches 50 px;
 * a gesture ends 220 ms after its last event and moves at most once.
 */
export class SwipeGesture {
  private sum = 0;
  private moved = false;
  private last = -Infinity;

  wheel(dx: number, at: number): -1 | 0 | 1 {
    if (at - this.last > GESTURE_END_MS) {
      this.sum = 0;
      this.moved = false;
    }
    this.last = at;
    if (this.moved) return 0;
    this.sum += dx;
    if (Math.abs(this.sum) < SWIPE_PX) return 0;
    this.moved = true;
    return this.sum > 0 ? 1 : -1;
  }
}

/** A CSS url() of an address, quoted as a string (a data: address keeps its own escapes). */
const cssUrl = (address: string) =>
  `url("${address.replace(/["\\\n\r]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;

const reducedMotion = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export function SpotlightCarousel({
  slides,
  scroller,
  label = "Spotlight",
  className = "",
}: {
  slides: readonly SpotlightSlide[];
  /** The page's scroll area: the spotlight takes half its height and fades as it scrolls. */
  scroller: RefObject<HTMLElement | null>;
  label?: string;
  /** The page's own class for the section. */
  className?: string;
}) {
  const all = slides.slice(0, 10);
  const [index, setIndex] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const [paused, setPaused] = useState(false);
  const [hover, setHover] = useState(false);
  const [height, setHeight] = useState(320);
  const [fade, setFade] = useState(1);
  const box = useRef<HTMLElement>(null);
  const i = all.length > 0 ? index % all.length : 0;
  const banners = useBanners(all.map((s) => s.cover));
  // The time shown is kept here as well: out of view the spotlight counts on without being drawn.
  const counted = useRef(0);
  const inView = useRef(true);
  const moveTo = (k: number) => {
    setIndex(((k % all.length) + all.length) % all.length);
    counted.current = 0;
    setElapsed(0);
  };
  const moveRef = useRef(moveTo);
  useLayoutEffect(() => {
    moveRef.current = moveTo;
  });

  const rotates = all.length >= 2 && !paused && !hover && !reducedMotion();
  useEffect(() => {
    if (!rotates) return;
    const t = setInterval(() => {
      if (document.visibilityState !== "visible") return;
      counted.current += TICK_MS;
      // A scroll frame that also draws the spotlight again costs more in the desktop window, so a
      // spotlight scrolled out of view is drawn only when its slide changes.
      if (inView.current || counted.current >= ROTATE_MS) setElapsed(counted.current);
    }, TICK_MS);
    return () => clearInterval(t);
  }, [rotates]);
  useEffect(() => {
    const el = box.current;
    if (!el || typeof IntersectionObserver !== "function") return;
    const io = new IntersectionObserver((entries) => {
      const seen = entries.at(-1)?.isIntersecting ?? true;
      if (seen && !inView.current) setElapsed(counted.current);
      inView.current = seen;
    });
    io.observe(el);
    return () => io.disconnect();
  }, [all.length]);
  useEffect(() => {
    if (elapsed >= ROTATE_MS) moveRef.current(i + 1);
  }, [elapsed, i]);

  // Half the scroll area, between 320 and 480 px; the backdrop fades over 55 % of that.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setHeight(Math.min(480, Math.max(320, el.clientHeight / 2)));
    const onScroll = () =>
      setFade(Math.max(0, 1 - el.scrollTop / (0.55 * (box.current?.offsetHeight || 320))));
    measure();
    onScroll();
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      ro?.disconnect();
      el.removeEventListener("scroll", onScroll);
    };
  }, [scroller]);

  // Wheel events moving more sideways than down are the spotlight's, not the page's.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const gesture = new SwipeGesture();
    const onWheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaX) <= Math.abs(e.deltaY)) return;
      e.preventDefault();
      const step = gesture.wheel(e.deltaX, performance.now());
      if (step !== 0) moveRef.current(index + step);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [index]);

  // In the left pane the backdrop goes on under the rail (drawn by the rail's own layer, so its
  // menus keep their place above the page), and the rail buttons over it turn light. The layer
  // is dark and opaque down to its last RAIL_ART_FADE px, level with the spotlight's foot; a
  // button wholly above that is light on it, one across its edge gets a dark ground of its own,
  // and the rest keep the rail's colours. Faded half out by scrolling, the layer goes: on a
  // see-through dark layer neither colour would be legible.
  const current = all.length > 0 ? all[i]! : null;
  const art = current ? (banners.get(current.cover) ?? current.cover) : "";
  const shown = fade > 0.5;
  const [layout, setLayout] = useState(0);
  useEffect(() => {
    const el = box.current;
    const rail = document.querySelector<HTMLElement>(".kav-rail");
    if (!el || !rail || typeof ResizeObserver !== "function") return;
    const ro = new ResizeObserver(() => setLayout((n) => n + 1));
    ro.observe(el);
    ro.observe(rail);
    return () => ro.disconnect();
  }, [all.length]);
  useLayoutEffect(() => {
    const el = box.current;
    const rail = document.querySelector<HTMLElement>(".kav-rail");
    if (!el || !rail || !art || !el.closest('[data-pane="a"]') || !shown) return;
    const top = rail.getBoundingClientRect().top;
    const depth = el.getBoundingClientRect().bottom - top;
    if (depth <= RAIL_ART_FADE) return;
    // Every place is read before anything is marked: a read after a change lays the page out again.
    const marks: [Element, string][] = [];
    for (const b of rail.querySelectorAll(".rail-btn")) {
      const r = b.getBoundingClientRect();
      if (r.height <= 0 || r.top >= top + depth) continue;
      marks.push([b, r.bottom <= top + depth - RAIL_ART_FADE ? "1" : "edge"]);
    }
    rail.dataset.spotlightArt = "1";
    rail.style.setProperty("--spot-art", cssUrl(art));
    rail.style.setProperty("--spot-art-height", `${depth}px`);
    for (const [b, mark] of marks) b.setAttribute("data-over-art", mark);
    const marked = marks.map(([b]) => b);
    return () => {
      delete rail.dataset.spotlightArt;
      for (const p of ["--spot-art", "--spot-art-height"]) rail.style.removeProperty(p);
      for (const b of marked) b.removeAttribute("data-over-art");
    };
  }, [art, shown, fade, height, layout]);

  if (all.length === 0) return null;
  const s = all[i]!;
  const backdrop = banners.get(s.cover) ?? s.cover;
  return (
    <section
      ref={box}
      className={"kav-spotlight " + className}
      aria-label={label}
      aria-roledescription="carousel"
      style={{ height }}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      onFocus={() => setHover(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setHover(false);
      }}
    >
      {backdrop && (
        <div
          className={"kav-spot-backdrop" + (banners.has(s.cover) ? " banner" : "")}
          data-testid="spotlight-backdrop"
          style={{ backgroundImage: cssUrl(backdrop), opacity: fade }}
        />
      )}
      <div className="kav-spot-banner">
        <BannerPill />
      </div>
      <div className="kav-spot-cover">{s.art}</div>
      <div className="kav-spot-text">
        {s.body}
        {all.length > 1 && (
          <div className="kav-spot-dashes">
            {all.map((x, k) => (
              <button
                key={x.key}
                type="button"
                className={"kav-spot-dash" + (k === i ? " on" : "")}
                aria-label={`${x.title}, ${k + 1} of ${all.length}`}
                aria-current={k === i ? "true" : undefined}
                onClick={() => moveTo(k)}
              >
                {k === i && <span style={{ width: `${Math.min(100, (elapsed / ROTATE_MS) * 100)}%` }} />}
              </button>
            ))}
            <button
              type="button"
              className="kav-icon-btn"
              aria-label={paused ? "Play spotlight" : "Pause spotlight"}
              title={paused ? "Play spotlight" : "Pause spotlight"}
              onClick={() => setPaused((p) => !p)}
            >
              {paused ? "▶" : "❚❚"}
            </button>
          </div>
        )}
      </div>
    </section>
  );
}
