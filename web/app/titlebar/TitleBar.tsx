// The window's own title bar (the window has no system decorations): the rail toggle, the
// product mark and the active view's title, the split-view menu, full screen and window buttons.
import { useEffect, useState, type PointerEvent as ReactPointerEvent } from "react";

import { inDesktop } from "../bridge/bridge";
import { dispatchAppEvent, onAppEvent } from "../bridge/appEvents";
import { useFrame } from "../Frame";
import { viewTitle } from "../navigation/panes";
import {
  close,
  isFullscreen,
  minimize,
  onResized,
  setFullscreen,
  startDragging,
  toggleMaximize,
} from "../plugins/window";
import { SECTIONS } from "../rail/layout";
import { navigationFor } from "../rail/sections";
import { altKeyName, modKeyName, platform } from "./platform";
import { SysMeter } from "./SysMeter";
import "./titlebar.css";

const quiet = (p: Promise<unknown>) => void p.catch(() => {});

function useFullscreen(): [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (!inDesktop()) {
      const read = () => setOn(document.fullscreenElement !== null);
      document.addEventListener("fullscreenchange", read);
      return () => document.removeEventListener("fullscreenchange", read);
    }
    let stop: (() => void) | null = null;
    let live = true;
    // The window starts windowed; every change of full screen resizes it, and then it is read.
    const read = () =>
      isFullscreen().then(
        (v) => live && setOn(!!v),
        () => {},
      );
    void onResized(read).then((s) => (live ? (stop = s) : s()));
    return () => {
      live = false;
      stop?.();
    };
  }, []);
  const set = (value: boolean) => {
    if (inDesktop()) quiet(setFullscreen(value));
    else if (value) quiet(document.documentElement.requestFullscreen?.() ?? Promise.resolve());
    else if (document.fullscreenElement) quiet(document.exitFullscreen());
  };
  return [on, set];
}

export function TitleBar() {
  const frame = useFrame();
  const [railOpen, setRailOpen] = useState(false);
  const [splitMenu, setSplitMenu] = useState(false);
  const [fullscreen, setFull] = useFullscreen();
  const mac = platform() === "mac";
  useEffect(() => onAppEvent<boolean>("kavrel:rail-state", (v) => setRailOpen(!!v)), []);
  useEffect(() => {
    if (!splitMenu) return;
    const onDown = (e: PointerEvent) => !(e.target as Element).closest?.(".tb-split") && setSplitMenu(false);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setSplitMenu(false);
    window.addEventListener("pointerdown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [splitMenu]);

  const title = viewTitle(frame.activeView, {
    seriesTitle: frame.currentSeries?.title ?? null,
    userName: frame.readerPage?.username ?? null,
  });
  const split = frame.panes.b !== null;
  const drag = (e: ReactPointerEvent) => {
    if (e.button !== 0 || e.target !== e.currentTarget || !inDesktop()) return;
    quiet(startDragging());
  };
  const windowButtons = mac ? (
    <div className="tb-mac">
      <button
        type="button"
        className="tb-dot close"
        title="Close"
        aria-label="Close"
        onClick={() => quiet(close())}
      />
      <button
        type="button"
        className="tb-dot min"
        title="Minimize"
        aria-label="Minimize"
        onClick={() => quiet(minimize())}
      />
      <button
        type="button"
        className="tb-dot zoom"
        title="Maximize or restore"
        aria-label="Maximize or restore"
        onClick={() => quiet(toggleMaximize())}
      />
    </div>
  ) : null;
  const leftLabel = SECTIONS.find((s) => s.id === frame.panes.a)?.label;

  return (
    <header className="kav-titlebar tb" onPointerDown={drag}>
      {windowButtons}
      <button
        type="button"
        className="tb-btn"
        title={`${railOpen ? "Hide" : "Show"} sidebar (${modKeyName()}B)`}
        aria-label={`${railOpen ? "Hide" : "Show"} sidebar`}
        onClick={() => dispatchAppEvent("kavrel:rail-toggle")}
      >
        ☰
      </button>
      <span className="tb-mark" aria-hidden="true">
        ◆
      </span>
      <span className="kav-titlebar-brand">kavrel</span>
      <span className="tb-word">desktop</span>
      <span className="tb-beta">beta</span>
      <span className="tb-sep" aria-hidden="true">
        ·
      </span>
      <span className="kav-titlebar-title">{title}</span>
      <span className="tb-fill" onPointerDown={drag} />
      <span className="tb-music-slot" />
      <SysMeter />
      <div className="tb-split">
        {split ? (
          <button
            type="button"
            className="tb-btn"
            title="Close split view"
            aria-label="Close split view"
            onClick={() => frame.closePane("b")}
          >
            ▣
          </button>
        ) : (
          <button
            type="button"
            className="tb-btn"
            title={`Split view — or ${altKeyName()}+click a section in the sidebar`}
            aria-label="Split view"
            aria-expanded={splitMenu}
            onClick={() => setSplitMenu((x) => !x)}
          >
            ◫
          </button>
        )}
        {splitMenu && !split && (
          <div className="tb-menu kav-pop" data-state="open" role="menu" aria-label="Open on the right">
            <div className="tb-menu-head">Open on the right</div>
            {SECTIONS.map((s) => {
              const onLeft = frame.panes.a === s.id;
              return (
                <button
                  key={s.id}
                  type="button"
                  role="menuitem"
                  disabled={onLeft}
                  title={onLeft ? `${leftLabel} is already open on the left` : undefined}
                  onClick={() => {
                    setSplitMenu(false);
                    frame.onOpenRight(navigationFor(frame, s.id));
                  }}
                >
                  {s.label}
                  {onLeft && <span className="tb-tag">left</span>}
                </button>
              );
            })}
          </div>
        )}
      </div>
      <button
        type="button"
        className="tb-btn"
        title={fullscreen ? "Exit full screen" : "Full screen"}
        aria-label={fullscreen ? "Exit full screen" : "Full screen"}
        onClick={() => setFull(!fullscreen)}
      >
        {fullscreen ? "⤡" : "⤢"}
      </button>
      {!mac && (
        <>
          <span className="tb-divider" aria-hidden="true" />
          <button
            type="button"
            className="tb-win"
            title="Minimize"
            aria-label="Minimize"
            onClick={() => quiet(minimize())}
          >
            ─
          </button>
          <button
            type="button"
            className="tb-win"
            title="Maximize or restore"
            aria-label="Maximize or restore"
            onClick={() => quiet(toggleMaximize())}
          >
            ☐
          </button>
          <button
            type="button"
            className="tb-win close"
            title="Close"
            aria-label="Close"
            onClick={() => quiet(close())}
          >
            ✕
          </button>
        </>
      )}
    </header>
  );
}
