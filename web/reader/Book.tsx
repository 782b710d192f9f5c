// Book mode: the pages laid out as a two-page book that turns with a page-flip animation.
import { PageFlip } from "page-flip";
import { useEffect, useRef } from "react";

import type { BookHandle } from "./controller";

export interface BookProps {
  pages: readonly string[];
  start: number;
  seekNonce: number;
  rtl: boolean;
  alt: string;
  onFlip(index: number): void;
  onPastEnd(): void;
  onBeforeStart(): void;
  register(handle: BookHandle | null): void;
}

function pageElement(src: string, alt: string, rtl: boolean, eager: boolean): HTMLElement {
  const page = document.createElement("div");
  page.className = "reader-book-page";
  const img = document.createElement("img");
  img.alt = alt;
  img.draggable = false;
  img.loading = eager ? "eager" : "lazy";
  img.decoding = "async";
  if (rtl) img.style.transform = "scaleX(-1)";
  img.src = src;
  page.append(img);
  return page;
}

export function Book(props: BookProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const flipRef = useRef<PageFlip | null>(null);
  const propsRef = useRef(props);
  useEffect(() => {
    propsRef.current = props;
  });

  // The book is rebuilt when its pages or its direction change.
  const key = `${props.rtl}|${props.pages.length}|${props.pages[0] ?? ""}|${props.pages[props.pages.length - 1] ?? ""}`;
  useEffect(() => {
    const host = hostRef.current;
    if (!host || props.pages.length === 0) return;
    const inner = document.createElement("div");
    inner.className = "reader-book-inner";
    host.append(inner);
    const start = Math.max(0, Math.min(props.pages.length - 1, props.start));
    const items = props.pages.map((src, i) =>
      pageElement(src, props.alt, props.rtl, Math.abs(i - start) < 6),
    );
    const pf = new PageFlip(inner, {
      width: 483,
      height: 690,
      size: "stretch",
      minWidth: 260,
      maxWidth: 1400,
      minHeight: 360,
      maxHeight: 2000,
      startPage: start,
      usePortrait: true,
      showCover: false,
      maxShadowOpacity: 0.5,
      flippingTime: 600,
      swipeDistance: 20,
      useMouseEvents: true,
      showPageCorners: false,
      disableFlipByClick: true,
      mobileScrollSupport: false,
    });
    pf.loadFromHTML(items);
    flipRef.current = pf;
    pf.on("flip", (e) => propsRef.current.onFlip(Number(e.data)));
    const step = () => (pf.getOrientation() === "landscape" ? 2 : 1);
    const turn = (forward: boolean) => {
      const at = pf.getCurrentPageIndex();
      if (forward && at + step() >= pf.getPageCount()) return propsRef.current.onPastEnd();
      if (!forward && at <= 0) return propsRef.current.onBeforeStart();
      // A drag from the outer corner, else a plain turn when the drag could not start.
      if (forward) pf.flipNext("top");
      else pf.flipPrev("top");
      if (pf.getState() !== "flipping") {
        if (forward) pf.turnToNextPage();
        else pf.turnToPrevPage();
        propsRef.current.onFlip(pf.getCurrentPageIndex());
      }
    };
    propsRef.current.register({ flipNext: () => turn(true), flipPrev: () => turn(false) });
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => pf.update());
    });
    observer.observe(host);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
      propsRef.current.register(null);
      flipRef.current = null;
      try {
        pf.destroy();
      } catch {
        // the component may have removed its nodes already
      }
      inner.remove();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  // A new seek turns the book to the sought page.
  useEffect(() => {
    const pf = flipRef.current;
    if (!pf) return;
    const target = Math.max(0, Math.min(pf.getPageCount() - 1, props.start));
    const shown = pf.getCurrentPageIndex();
    const spread = pf.getOrientation() === "landscape" ? 2 : 1;
    if (target < shown - (shown % spread) || target >= shown - (shown % spread) + spread)
      pf.turnToPage(target);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.seekNonce]);

  return (
    <div
      ref={hostRef}
      className={"reader-book-host" + (props.rtl ? " rtl" : "")}
      data-testid="reader-book"
      onPointerDownCapture={(e) => {
        if (e.button !== 0) e.stopPropagation();
      }}
      onMouseDownCapture={(e) => {
        if (e.button !== 0) e.stopPropagation();
      }}
      onContextMenu={(e) => e.preventDefault()}
    />
  );
}
