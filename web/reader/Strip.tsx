// The long strip: every page of the chapter stacked in one scrolling column.
import { useEffect, useRef, type RefObject } from "react";

import { PageError } from "./PageError";

export interface StripProps {
  pages: readonly string[];
  seek: { page: number; nonce: number };
  maxWidth: string;
  alt: (i: number) => string;
  loading: boolean;
  boxRef: RefObject<HTMLDivElement | null>;
  onReport(page: number): void;
  onCtrlWheel(deltaY: number): void;
  onClick(e: React.MouseEvent): void;
  /** Pages whose picture failed to load, shown as the reader's error state. */
  failed: ReadonlySet<string>;
  onFailed(src: string): void;
}

export function Strip(props: StripProps) {
  const { boxRef, pages, seek } = props;
  const reportRef = useRef(props.onReport);
  useEffect(() => {
    reportRef.current = props.onReport;
  });

  // Scrolling reports the last page whose top is at or above 30 % of the visible height.
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const line = box.scrollTop + box.clientHeight * 0.3;
        const imgs = box.querySelectorAll<HTMLElement>(".reader-strip-page");
        let at = 0;
        for (let i = 0; i < imgs.length; i++) {
          if (imgs[i]!.offsetTop <= line) at = i;
          else break;
        }
        reportRef.current(at);
      });
    };
    box.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      box.removeEventListener("scroll", onScroll);
      cancelAnimationFrame(frame);
    };
  }, [boxRef]);

  // A new seek scrolls to the page's top, again while images above it load, until the user moves.
  useEffect(() => {
    const box = boxRef.current;
    if (!box || pages.length === 0) return;
    let tries = 0;
    let stopped = false;
    const stop = () => {
      stopped = true;
    };
    const go = () => {
      if (stopped) return;
      const el = box.querySelectorAll<HTMLElement>(".reader-strip-page")[seek.page];
      if (el) box.scrollTop = el.offsetTop;
    };
    go();
    const timer = setInterval(() => {
      if (stopped || ++tries >= 12) return clearInterval(timer);
      go();
    }, 100);
    box.addEventListener("wheel", stop, { passive: true });
    box.addEventListener("pointerdown", stop);
    box.addEventListener("touchstart", stop, { passive: true });
    return () => {
      clearInterval(timer);
      box.removeEventListener("wheel", stop);
      box.removeEventListener("pointerdown", stop);
      box.removeEventListener("touchstart", stop);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seek.nonce, pages.length]);

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      props.onCtrlWheel(e.deltaY);
    };
    box.addEventListener("wheel", onWheel, { passive: false });
    return () => box.removeEventListener("wheel", onWheel);
  });

  return (
    <div className="reader-strip" ref={boxRef} onClick={props.onClick} data-testid="reader-strip">
      {pages.length === 0 ? (
        <div className="reader-message">{props.loading ? "Loading…" : "No pages"}</div>
      ) : (
        <div className="reader-strip-column" style={{ maxWidth: props.maxWidth }}>
          {pages.map((src, i) =>
            props.failed.has(src) ? (
              <div key={src} className="reader-strip-page reader-strip-failed" data-page={i}>
                <PageError
                  page
                  title="This page couldn't be loaded"
                  detail={`Page ${i + 1} / ${pages.length}`}
                />
              </div>
            ) : (
              <img
                key={src}
                className="reader-strip-page"
                src={src}
                alt={props.alt(i)}
                data-page={i}
                loading={i <= seek.page ? "eager" : "lazy"}
                decoding="async"
                draggable={false}
                onLoad={(e) => e.currentTarget.classList.add("loaded")}
                onError={() => props.onFailed(src)}
              />
            ),
          )}
        </div>
      )}
    </div>
  );
}
