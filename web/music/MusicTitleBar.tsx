// The music player in the title bar, and the slot that holds it.
import { useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { currentTrack } from "./store";
import { MusicPanel } from "./MusicPanel";
import { Art, Transport, progressOf, setUp, useDock, useMusic, usePanel } from "./musicPieces";

// ---------------------------------------------------------------------------------------------
// Title bar

export function MusicTitleBarPlayer({ on }: { on: boolean }) {
  const s = useMusic();
  const dock = useDock();
  const opener = useRef<HTMLButtonElement | null>(null);
  const { open, setOpen, panelRef } = usePanel(opener);
  if (!on || dock !== "titlebar") return null;
  const t = currentTrack(s);
  const ready = setUp(s);
  const tip = t
    ? t.artist
      ? `${t.title} — ${t.artist}`
      : t.title || "Music"
    : ready
      ? "Music"
      : "Set up Music";
  return (
    <div className="mp-dock mp-tb">
      <button
        ref={opener}
        type="button"
        className="mp-tb-info"
        title={tip}
        aria-label={open ? "Close the music player" : "Open the music player"}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Art src={t?.art ?? ""} size={22} />
        <span className="mp-tb-text">
          <span className="mp-tb-title">{t ? t.title || "Music" : ready ? "Music" : "Choose a folder"}</span>
          {t?.artist && <span className="mp-tb-artist">{t.artist}</span>}
        </span>
        {t && (
          <span className="mp-bar" aria-hidden="true">
            <span style={{ width: `${progressOf(s) * 100}%` }} />
          </span>
        )}
      </button>
      {ready && <Transport s={s} />}
      {open && (
        <div ref={panelRef} className="mp-pop mp-pop-tb">
          <MusicPanel onClose={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}

/** Mounted in the title-bar slot; draws the player into the title bar's own spot for it. */
export function MusicTitleBarSlot({ on }: { on: boolean }) {
  const [target, setTarget] = useState<Element | null>(null);
  // The title bar is a sibling drawn in the same commit: its spot exists once this runs.
  useLayoutEffect(() => {
    const find = () => setTarget(document.querySelector(".kav-titlebar .tb-music-slot"));
    find();
    const watch = new MutationObserver(() => {
      const found = document.querySelector(".kav-titlebar .tb-music-slot");
      setTarget((t) => (t === found ? t : found));
    });
    watch.observe(document.body, { childList: true, subtree: true });
    return () => watch.disconnect();
  }, []);
  return target ? createPortal(<MusicTitleBarPlayer on={on} />, target) : null;
}
