// The navigation rail: the section buttons in the user's layout, drawers, the library's roots with
// their actions, the scan status, and the customise dialog. Buttons squeeze to fit short windows.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";

import { dispatchAppEvent, onAppEvent } from "../bridge/appEvents";
import { useFrame } from "../Frame";
import { baseName } from "../pieces/format";
import { runBusy, useFlowRun } from "../flows/useFlowRun";
import { runningJobKinds, subscribeJobs } from "../bridge/jobs";
import { stopScan } from "../model/scan";
import {
  canChooseSeries,
  canReconnect,
  openAddLibrary,
  openLibrarySeries,
  reconnectRoot,
  removeLibraryFolder,
  useRoots,
} from "../roots/roots";
import { includeOf } from "../roots/store";
import { readFlagOn, readJson, writeFlag, writeJson } from "../bridge/storage";
import { altKeyName } from "../titlebar/platform";
import { useShareRunning } from "../share/ShareHost";
import { CustomizeDialog } from "./CustomizeDialog";
import { animateWidth, RAIL_COLLAPSED, RAIL_EXPANDED } from "./expansion";
import { NotificationBell } from "./NotificationCentre";
import { checkNowFor, openUpdate } from "../newChapters/NewChaptersHost";
import { useDownloadQueue } from "../downloads/store";
import { badgeText } from "./centre";
import { AccountButton } from "./AccountButton";
import { fitButtons, isDrawer, loadLayout, sectionOf, type Drawer, type Entry, type Layout } from "./layout";
import { DrawerIcon, isBuilt, navigationFor, SectionIcon } from "./sections";
import "./rail.css";

const DRAWERS_KEY = "kavrel.rail.drawers";
const FOLDERS_KEY = "kavrel.rail.folders";
// The separator and the bell below the sections, which never squeeze.
const RAIL_FOOT = 56;
const RUNNING_KINDS = ["organize", "optimize", "duplicates", "pages", "flows"];

interface Marks {
  active: boolean;
  other: boolean;
  running: boolean;
  fresh?: boolean;
  live?: boolean;
  /** Pending downloads behind the entry (summed over a drawer's sections). */
  badge?: number;
}

const liveTip = (id: string, title: string) =>
  id === "share" ? "Kavrel Share — on: your other devices can find this one" : `${title} — on`;

function inTextField(el: Element | null): boolean {
  return (
    !!el &&
    (el instanceof HTMLInputElement ||
      el instanceof HTMLTextAreaElement ||
      el instanceof HTMLSelectElement ||
      (el as HTMLElement).isContentEditable)
  );
}

export function Rail() {
  const frame = useFrame();
  const roots = useRoots();
  const [layout, setLayout] = useState<Layout>(loadLayout);
  const [expandedMain, setExpandedMain] = useState(false);
  const [expandedReader, setExpandedReader] = useState(false);
  const inReader = frame.effectiveView === "reader";
  const expanded = inReader ? expandedReader : expandedMain;
  const setExpanded = inReader ? setExpandedReader : setExpandedMain;
  const [openDrawers, setOpenDrawers] = useState<string[]>(() =>
    readJson<string[]>(DRAWERS_KEY, [], "array"),
  );
  const [flyout, setFlyout] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; id: string } | null>(null);
  const [customize, setCustomize] = useState(false);
  const [showFolders, setShowFolders] = useState(() => readFlagOn(FOLDERS_KEY));
  const [folded, setFolded] = useState(false);
  const [running, setRunning] = useState<Set<string>>(() => runningJobKinds());
  const [fit, setFit] = useState({ height: 42, gap: 6, tight: false });
  const railRef = useRef<HTMLElement>(null);
  const shareLive = useShareRunning();
  const downloadsPending = useDownloadQueue().pending;
  const flowBusy = runBusy(useFlowRun(frame.flows));
  const rootsRef = useRef<HTMLDivElement>(null);

  // Entering the reader starts its own expansion collapsed.
  const [seenReader, setSeenReader] = useState(inReader);
  if (seenReader !== inReader) {
    setSeenReader(inReader);
    if (inReader) setExpandedReader(false);
  }
  useEffect(() => subscribeJobs(() => setRunning(runningJobKinds())), []);
  useEffect(() => {
    const stops = [
      onAppEvent<Layout>("kavrel:rail-layout", (l) => l && setLayout(l)),
      onAppEvent("kavrel:rail-customize", () => setCustomize(true)),
      onAppEvent("kavrel:rail-toggle", () => setExpanded((x) => !x)),
    ];
    return () => stops.forEach((s) => s());
  }, [setExpanded]);
  useEffect(() => dispatchAppEvent("kavrel:rail-state", expanded), [expanded]);
  // Expanding and collapsing slide the width from wherever it is (also mid-way); entering or
  // leaving the reader switches to the other expansion state without a slide.
  const shown = useRef({ expanded, inReader });
  const sliding = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = railRef.current;
    const before = shown.current;
    shown.current = { expanded, inReader };
    if (!el || before.expanded === expanded) return;
    const from = sliding.current ?? (before.expanded ? RAIL_EXPANDED : RAIL_COLLAPSED);
    const apply = (width: number, done: boolean) => {
      sliding.current = done ? null : width;
      el.style.width = done ? "" : `${width}px`;
    };
    if (before.inReader !== inReader) return apply(0, true);
    const reduced = document.documentElement.classList.contains("reduce-motion");
    // Held where it was until the first frame, or the new class would show its width for a frame.
    if (!reduced) apply(from, false);
    return animateWidth(from, expanded ? RAIL_EXPANDED : RAIL_COLLAPSED, apply, { reduced });
  }, [expanded, inReader]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = /mac/i.test(navigator.platform) ? e.metaKey : e.ctrlKey;
      if (!mod || e.altKey || e.shiftKey || (e.key !== "b" && e.key !== "B")) return;
      if (inTextField(document.activeElement)) return;
      e.preventDefault();
      setExpanded((x) => !x);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [setExpanded]);
  // The fly-out closes when what it was opened over changes.
  const flyoutKey = `${expanded}|${frame.activeView}|${JSON.stringify(layout)}`;
  const [seenFlyoutKey, setSeenFlyoutKey] = useState(flyoutKey);
  if (seenFlyoutKey !== flyoutKey) {
    setSeenFlyoutKey(flyoutKey);
    setFlyout(null);
  }
  useEffect(() => {
    if (!flyout && !menu) return;
    const onDown = (e: PointerEvent) => {
      if ((e.target as Element).closest?.(".rail-flyout, .rail-menu, .rail-drawer-btn")) return;
      setFlyout(null);
      setMenu(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (flyout) railRef.current?.querySelector<HTMLElement>(`[data-drawer="${flyout}"]`)?.focus();
      setFlyout(null);
      setMenu(null);
    };
    window.addEventListener("pointerdown", onDown);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown);
      window.removeEventListener("keydown", onKey);
    };
  }, [flyout, menu]);

  const drawn = (list: Entry[]) =>
    list
      .map((e) => (isDrawer(e) ? { ...e, items: e.items.filter(isBuilt) } : e))
      .filter((e) => (isDrawer(e) ? e.items.length > 0 : isBuilt(e)));
  const top = drawn(layout.top);
  const bottom = drawn(layout.bottom);
  const buttonCount = [...top, ...bottom].reduce(
    (n, e) => n + 1 + (isDrawer(e) && expanded && openDrawers.includes(e.id) ? e.items.length : 0),
    0,
  );

  useLayoutEffect(() => {
    const el = railRef.current;
    if (!el) return;
    const measure = () => {
      const rootsHeight = rootsRef.current?.offsetHeight ?? 0;
      const available = el.clientHeight - 16 - rootsHeight - RAIL_FOOT;
      setFit((f) => {
        const next = fitButtons(buttonCount, available, f.tight);
        return next.height === f.height && next.gap === f.gap && next.tight === f.tight ? f : next;
      });
      if (expanded && showFolders && rootsHeight > 0 && buttonCount * 24 + rootsHeight > el.clientHeight)
        setFolded(true);
    };
    measure();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [buttonCount, expanded, roots.scanning, layout, openDrawers, showFolders, roots.roots.length]);
  useEffect(() => {
    const onResize = () => setFolded(false);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const otherView = frame.panes.b === null ? null : frame.panes.focus === "a" ? frame.panes.b : frame.panes.a;
  const marksOf = (id: string): Marks => {
    const active =
      id === "library"
        ? (frame.activeView === "library" && !frame.selectedRoot) || frame.activeView === "series"
        : frame.activeView === id;
    const other =
      otherView !== null &&
      (id === "library" ? ["library", "series", "reader"].includes(otherView) : otherView === id);
    const isRunning =
      id === "library"
        ? roots.scanning
        : (RUNNING_KINDS.includes(id) && running.has(id)) || (id === "flows" && flowBusy);
    return {
      active,
      other,
      running: isRunning,
      fresh: frame.freshViews.has(id),
      live: id === "share" && shareLive,
      badge: id === "downloads" ? downloadsPending : 0,
    };
  };
  const combined = (d: Drawer): Marks =>
    d.items.map(marksOf).reduce(
      (a, m) => ({
        active: a.active || m.active,
        other: a.other || m.other,
        running: a.running || m.running,
        fresh: a.fresh || m.fresh,
        live: a.live || m.live,
        badge: (a.badge ?? 0) + (m.badge ?? 0),
      }),
      { active: false, other: false, running: false, fresh: false, live: false, badge: 0 },
    );
  // The live dot, the new dot and the badge; shared by section and drawer buttons.
  const markDots = (m: Marks, liveTitle: string) => (
    <>
      {m.live && <span className="rail-live" data-testid="share-live" title={liveTitle} />}
      {m.fresh && !m.running && !m.live && !m.badge && (
        <span className="rail-new" title="Something new here" />
      )}
      {(m.badge ?? 0) > 0 && (
        <span className="rail-badge" title={`${m.badge} in the download queue`}>
          {badgeText(m.badge ?? 0)}
        </span>
      )}
    </>
  );

  const open = (id: string, e: ReactMouseEvent) => {
    const go = navigationFor(frame, id);
    setFlyout(null);
    if (e.altKey) frame.onOpenRight(go);
    else go();
  };

  const libStatus = roots.scanStatus || "scanning your folders…";
  const sectionButton = (id: string, indent = false) => {
    const s = sectionOf(id)!;
    const m = marksOf(id);
    const tip = m.running
      ? id === "library"
        ? `Library — ${libStatus}`
        : `${s.title} — running…`
      : m.live
        ? liveTip(id, s.title)
        : s.title;
    return (
      <div key={id} className="rail-entry">
        <button
          type="button"
          className={
            "rail-btn" + (m.active ? " active" : m.other ? " other" : "") + (indent ? " indent" : "")
          }
          style={{ height: fit.height }}
          title={tip}
          aria-label={s.label}
          aria-current={m.active ? "page" : undefined}
          data-rail-section={id}
          data-active={m.active ? "true" : undefined}
          onClick={(e) => open(id, e)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, id });
          }}
        >
          <SectionIcon id={id} />
          {expanded && <span className="rail-label">{s.label}</span>}
          {expanded && id === "library" && roots.roots.length > 0 && (
            <span className="rail-count">{roots.roots.length}</span>
          )}
          {m.running && <span className="rail-running" aria-hidden="true" />}
          {markDots(m, liveTip(id, s.title))}
        </button>
        {expanded && id === "library" && roots.roots.length > 0 && (
          <button
            type="button"
            className="rail-caret"
            title={showFolders && !folded ? "Hide libraries" : "Show libraries"}
            aria-label={showFolders && !folded ? "Hide libraries" : "Show libraries"}
            onClick={() => {
              const next = !(showFolders && !folded);
              setFolded(false);
              setShowFolders(next);
              writeFlag(FOLDERS_KEY, next);
            }}
          >
            {showFolders && !folded ? "▾" : "▸"}
          </button>
        )}
      </div>
    );
  };

  const drawerButton = (d: Drawer) => {
    const isOpen = expanded && openDrawers.includes(d.id);
    const m: Marks = isOpen ? { active: false, other: false, running: false } : combined(d);
    const liveTitles = d.items
      .filter((id) => marksOf(id).live)
      .map((id) => liveTip(id, sectionOf(id)!.title));
    return (
      <div key={d.id} className="rail-drawer">
        <button
          type="button"
          data-drawer={d.id}
          className={"rail-btn rail-drawer-btn" + (m.active ? " active" : m.other ? " other" : "")}
          style={{ height: fit.height }}
          title={d.name}
          aria-label={d.name}
          aria-expanded={expanded ? isOpen : flyout === d.id}
          onClick={() => {
            if (expanded) {
              const next = isOpen ? openDrawers.filter((x) => x !== d.id) : [...openDrawers, d.id];
              setOpenDrawers(next);
              writeJson(DRAWERS_KEY, next);
            } else setFlyout((f) => (f === d.id ? null : d.id));
          }}
        >
          <DrawerIcon />
          {expanded && <span className="rail-label">{d.name}</span>}
          {m.running && <span className="rail-running" aria-hidden="true" />}
          {markDots(m, liveTitles.join("\n"))}
        </button>
        {isOpen && d.items.map((id) => sectionButton(id, true))}
        {!expanded && flyout === d.id && (
          <div className="rail-flyout" role="menu" aria-label={d.name}>
            <div className="rail-flyout-head">{d.name}</div>
            {d.items.map((id) => (
              <button
                key={id}
                type="button"
                role="menuitem"
                className="rail-flyout-item"
                onClick={(e) => open(id, e)}
              >
                <SectionIcon id={id} />
                <span>{sectionOf(id)!.label}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    );
  };

  const entry = (e: Entry) => {
    if (isDrawer(e)) return drawerButton(e);
    return (
      <div key={e}>
        {sectionButton(e)}
        {e === "library" && expanded && showFolders && !folded && <RootsList refEl={rootsRef} />}
        {e === "library" &&
          roots.scanning &&
          !(expanded && showFolders && !folded && roots.roots.length > 0) && <ScanLine compact={!expanded} />}
      </div>
    );
  };

  return (
    <nav
      ref={railRef}
      className={"kav-rail" + (expanded ? " expanded" : "") + (fit.tight ? " tight" : "")}
      style={{ ["--rail-gap" as string]: `${fit.gap}px` }}
      aria-label="Sections"
      data-gamepad-zone="rail"
      onContextMenu={(e) => {
        if (e.defaultPrevented) return;
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY, id: "" });
      }}
    >
      <div className="rail-list">{top.map(entry)}</div>
      <div className="rail-gap" />
      <div className="rail-list">{bottom.map(entry)}</div>
      <div className="nc-sep" aria-hidden="true" />
      <NotificationBell
        expanded={expanded}
        onOpenDownloads={frame.goDownloads}
        onOpenUpdate={(u) => openUpdate(frame, u)}
        onDownloadUpdate={(u) => void checkNowFor(frame, u)}
      />
      <AccountButton expanded={expanded} />
      {menu && (
        <div
          className="rail-menu kav-pop"
          data-state="open"
          role="menu"
          style={{ left: menu.x, top: menu.y }}
        >
          {menu.id && (
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                const go = navigationFor(frame, menu.id);
                setMenu(null);
                frame.onOpenRight(go);
              }}
            >
              {frame.panes.b === null ? "Open on the right" : "Open in the right half"}
              <span className="rail-menu-hint">{altKeyName()}+click</span>
            </button>
          )}
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(null);
              setCustomize(true);
            }}
          >
            Customize sidebar…
          </button>
        </div>
      )}
      {customize && (
        <CustomizeDialog layout={layout} onChange={setLayout} onClose={() => setCustomize(false)} />
      )}
    </nav>
  );
}

function ScanLine({ compact }: { compact?: boolean }) {
  const { scanStatus } = useRoots();
  const m = /(\d+)\/(\d+)/.exec(scanStatus);
  const text =
    scanStatus === "Stopping…" ? "Stopping…" : compact ? "" : m ? `Scanning ${m[1]}/${m[2]}` : "Scanning…";
  return (
    <div className={"rail-scan" + (compact ? " compact" : "")} role="status">
      {compact ? (
        <span className="kav-spinner small" aria-label={scanStatus || "Scanning…"} />
      ) : (
        <span className="rail-scan-text">{text}</span>
      )}
      {scanStatus !== "Stopping…" && !compact && (
        <button
          type="button"
          className="kav-link"
          title="Stop the scan — what it found so far stays"
          onClick={stopScan}
        >
          Stop
        </button>
      )}
    </div>
  );
}

function RootIcon({ network, offline }: { network: boolean; offline: boolean }) {
  return (
    <svg className="rail-root-icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      {network ? (
        <path
          d="M4.5 12.5h7a3 3 0 0 0 .4-6 4 4 0 0 0-7.6 1.2A2.4 2.4 0 0 0 4.5 12.5z"
          fill="none"
          stroke="currentColor"
          strokeWidth="1.3"
        />
      ) : (
        <path
          d="M1.5 4.5v8h13v-6.5h-7l-1.5-1.5z"
          fill="none"
          stroke="currentColor"
          strokeWidth="1.3"
          strokeLinejoin="round"
        />
      )}
      {offline && <path d="M2 14L14 2" stroke="currentColor" strokeWidth="1.4" />}
    </svg>
  );
}

function RootsList({ refEl }: { refEl: React.RefObject<HTMLDivElement | null> }) {
  const frame = useFrame();
  const { roots, rootInfo, scanning, scanStatus } = useRoots();
  return (
    <div className="rail-roots" ref={refEl}>
      {roots.map((root, i) => {
        const info = rootInfo[root];
        const offline = info?.online === false;
        const network = !!info?.network;
        const tip =
          root +
          (offline
            ? "\nNot connected — showing the series from the last scan"
            : network
              ? `\nNetwork folder${info?.fs ? ` (${info.fs})` : ""} — checked every 10 minutes`
              : "");
        return (
          <div
            key={root}
            className={
              "rail-root" + (frame.selectedRoot === root ? " selected" : "") + (offline ? " offline" : "")
            }
          >
            <button
              type="button"
              className="rail-root-main"
              title={tip}
              onClick={() => frame.onSelectRoot(root)}
            >
              <RootIcon network={network} offline={offline} />
              <span className="rail-root-name">{baseName(root)}</span>
              {i === 0 && <span className="rail-root-tag">1st</span>}
            </button>
            {!offline && canChooseSeries(root, includeOf(root)) && (
              <button
                type="button"
                className="kav-icon-btn"
                title="Choose which series this library brings in"
                aria-label="Choose which series this library brings in"
                onClick={() => openLibrarySeries(root)}
              >
                ☰
              </button>
            )}
            {offline && canReconnect(root) && (
              <button
                type="button"
                className="kav-icon-btn"
                title="Reconnect this network library"
                aria-label="Reconnect this network library"
                onClick={() => void reconnectRoot(root)}
              >
                ⟳
              </button>
            )}
            <button
              type="button"
              className="kav-icon-btn"
              title="Remove folder (keeps the files on disk)"
              aria-label={`Remove ${baseName(root)}`}
              onClick={() => void removeLibraryFolder(root)}
            >
              ×
            </button>
          </div>
        );
      })}
      <button type="button" className="rail-add" disabled={scanning} onClick={openAddLibrary}>
        {scanning ? (
          <>
            <span className="kav-spinner small" aria-hidden="true" /> Scanning…
          </>
        ) : (
          "Add library"
        )}
      </button>
      {scanning && (
        <div className="rail-scan" role="status">
          <span className="rail-scan-text">{scanStatus}</span>
          {scanStatus !== "Stopping…" && (
            <button
              type="button"
              className="kav-link"
              title="Stop the scan — what it found so far stays"
              onClick={stopScan}
            >
              Stop
            </button>
          )}
        </div>
      )}
    </div>
  );
}
