// Read Together in the reader: the room client bound to this reader's position and operations,
// the toolbar button with its badge, the panel, the chat toasts, and the room's overlays on the
// page (lobby, ready pill, countdown, the host's shared pages, drawing).
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";

import type { FrameApi } from "../../app/Frame";
import { accountToken } from "../../app/account/client";
import { titleKey } from "../../app/catalog/match";
import { cardCover, useLocalCovers } from "../../app/model/covers";
import { iceServers } from "../../app/bridge/deployment";
import { setPendingReaderOpen } from "../../app/model/readerOpen";
import { sendWanted, shareIdForRoom } from "../../app/share/frame";
import { onPanelRequest, takePanelRequest, together } from "../../app/together/instance";
import { MUTED_KEY } from "../../app/together/room";
import { type RoomHost, type RoomState } from "../../app/together/roomRecords";
import { readFlagOff } from "../../app/bridge/storage";
import { emojiOnly, labelNumber, pageKey as keyOf } from "../../app/together/rules";
import { encodePage, frameId, hasWebRtc, StreamHost, StreamViewer } from "../../app/together/stream";
import { controller } from "../instance";
import { DrawingLayer, DrawToolbar, type Box, type Tool } from "./Drawing";
import { Avatar } from "./PanelPieces";
import { TogetherPanel } from "./TogetherPanel";
import { copyLabel, copySummary, hostName } from "./words";
import "./together.css";

const useRoom = () => useSyncExternalStore(together.subscribe, together.getState);

function volumeOfLabel(label: string): number | null {
  const n = labelNumber(label);
  return n && n.kind === "v" ? n.n : null;
}

/** Binds the room to this reader: position, chapters, opening series and the frame's services. */
function useRoomHost(frame: FrameApi) {
  const frameRef = useRef(frame);
  useLayoutEffect(() => {
    frameRef.current = frame;
  });
  useEffect(() => {
    const host: RoomHost = {
      position: () => {
        const s = controller.getState();
        const f = frameRef.current;
        if (!s.page || !f.currentSeries) return null;
        return {
          series: f.currentSeries.title,
          chapter: s.page.chapter_index,
          label: s.page.chapter_label,
          page: s.page.page_index,
        };
      },
      chapters: () => controller.getState().chapters.map((c) => ({ index: c.index, label: c.label })),
      syncReaderTo: (chapter, page) => void controller.openPage(chapter, page),
      open: async ({ series, chapter }) => {
        const f = frameRef.current;
        const card = f.library.find((s) => titleKey(s.title) === titleKey(series));
        if (!card) return false;
        f.readSeries(card, "start");
        // The reader opens where the host is once it has the series; the room then matches the label.
        setPendingReaderOpen({ path: card.path ?? null, chapter: chapter ?? 0, page: 0 });
        return true;
      },
      nextPage: () => void controller.next(),
      identity: () => {
        const u = frameRef.current.accountState.user;
        return u ? { name: u.name, avatar: u.imageUrl } : null;
      },
      token: accountToken,
      shareId: shareIdForRoom,
      sendWant: (w) => sendWanted({ item: w.item, device: w.device, name: w.name }),
      haveOf: (t) => frameRef.current.downloads.volumeStatus(t.series, volumeOfLabel(t.label)),
      getVolume: (t) => frameRef.current.downloads.requestedVolume({ series: t.series, label: t.label }),
    };
    together.host = host;
    // Position changes: the host reports them, a guest may stop following.
    let last = "";
    const stop = controller.subscribe(() => {
      const p = host.position();
      const key = p ? `${p.series}|${p.chapter}|${p.page}` : "";
      if (key === last) return;
      last = key;
      together.positionChanged();
    });
    return () => {
      stop();
      together.detach();
      together.host = null;
    };
  }, []);
  // A finished download shows up as a bigger library: what was missing may be there now.
  const count = frame.library.length;
  useEffect(() => together.retry(), [count]);
}

/**
 * Covers of the series the room names (its target, Up next and the suggestions), from my own
 * library: the room itself carries titles only.
 */
function useRoomCovers(frame: FrameApi, state: RoomState): (series: string) => string {
  const titles = [
    frame.currentSeries?.title ?? "",
    state.next?.series ?? "",
    state.hostPos?.series ?? "",
    ...state.queue.map((i) => i.series),
    ...state.suggestions.map((i) => i.series),
  ];
  const sig = titles.map(titleKey).join("\n");
  const cards = useMemo(() => {
    const keys = new Set(sig.split("\n").filter(Boolean));
    return frame.library.filter((s) => keys.has(titleKey(s.title)));
  }, [sig, frame.library]);
  const local = useLocalCovers(cards);
  return (series) => {
    const card = cards.find((s) => titleKey(s.title) === titleKey(series));
    return card ? cardCover(card, local) : "";
  };
}

/** The room's layout rule: a dictated layout applies without being stored, and goes when it ends. */
function useDictatedLayout(state: RoomState) {
  const dictating = state.status === "live" ? state.layout : "";
  const was = useRef("");
  useEffect(() => {
    if (dictating) {
      const s = controller.getState();
      if (s.mode !== "webtoon" && s.mode !== dictating) {
        if (dictating === "single" && s.book) controller.setBook(false);
        controller.setMode(dictating, false);
      }
    } else if (was.current) controller.restoreMode();
    was.current = dictating;
  }, [dictating]);
}

export interface TogetherApi {
  button: React.ReactNode;
  layer: React.ReactNode;
  /** Ready mode: the next-page action marks me ready instead of turning the page. */
  readyNext: boolean;
  markReady: () => void;
}

export function useTogether(frame: FrameApi, volumes: { n: number; startIndex: number }[]): TogetherApi {
  const state = useRoom();
  const [open, setOpen] = useState(false);
  const [drawing, setDrawing] = useState(false);
  useRoomHost(frame);
  useDictatedLayout(state);
  const d = together.derived();
  const live = state.status === "live";
  const coverOf = useRoomCovers(frame, state);

  // Unread messages and the toast while the panel is closed: counted as messages arrive.
  const [unread, setUnread] = useState(0);
  const [toast, setToast] = useState<{ text: string; name: string; avatar: string; more: number } | null>(
    null,
  );
  const [floats, setFloats] = useState<{ id: number; text: string }[]>([]);
  const openRef = useRef(open);
  useLayoutEffect(() => {
    openRef.current = open;
  });
  useEffect(() => {
    const lastId = (list: RoomState["chat"]) => (list.length ? list[list.length - 1]!.id : "");
    let seen = lastId(together.getState().chat);
    return together.subscribe(() => {
      const s = together.getState();
      const list = s.chat;
      const idx = list.findIndex((m) => m.id === seen);
      const fresh = idx >= 0 ? list.slice(idx + 1) : seen ? list : [];
      seen = lastId(list);
      const others = fresh.filter((m) => m.from !== s.room?.you);
      if (openRef.current || others.length === 0) return;
      setUnread((n) => n + others.filter((m) => !m.system).length);
      if (readFlagOff(MUTED_KEY) || s.status !== "live") return;
      others
        .filter((m) => !m.system && emojiOnly(m.text))
        .slice(0, 12)
        .forEach((m, i) =>
          setTimeout(() => {
            const id = Math.random();
            setFloats((f) => [...f.slice(-11), { id, text: m.text }]);
            setTimeout(() => setFloats((f) => f.filter((x) => x.id !== id)), 2400);
          }, i * 120),
        );
      const lastMsg = others[others.length - 1]!;
      const member = s.room?.members.find((x) => x.id === lastMsg.from);
      setToast((t) => ({
        text: lastMsg.system ? `${lastMsg.text} the room` : lastMsg.text,
        name: lastMsg.name,
        avatar: member?.avatar ?? "",
        more: (t ? t.more + 1 : 0) + others.length - 1,
      }));
    });
  }, []);
  const showPanel = useCallback((on: boolean) => {
    setOpen(on);
    if (on) {
      setUnread(0);
      setToast(null);
    }
  }, []);
  // The frame's requests: start a room, or join one by code.
  useEffect(() => {
    const take = () => {
      const r = takePanelRequest();
      if (!r) return;
      showPanel(true);
      const s = together.getState();
      if (r.kind === "start") {
        if (s.status === "idle") void together.create({ lobby: true });
      } else if (!(s.room?.code === r.code && s.status !== "idle")) {
        if (s.status !== "idle") together.leave();
        void together.join(r.code);
      }
    };
    take();
    return onPanelRequest(take);
  }, [showPanel]);

  const [hold, setHold] = useState(false);
  useEffect(() => {
    if (!toast || hold) return;
    const t = setTimeout(() => setToast(null), 4200);
    return () => clearTimeout(t);
  }, [toast, hold]);
  const drawingOn = drawing && live && d.canDraw;

  // The → key sets ready in ready mode, ahead of the reader's own keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "ArrowRight" || frame.activeView !== "reader") return;
      if ((e.target as HTMLElement)?.closest?.("input, textarea, select, [contenteditable=true]")) return;
      if (together.nextAsReady()) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [frame.activeView]);

  // Page sharing: the host's side while streaming, the guest's viewer when asked.
  const sharing = hasWebRtc();
  const [watchers, setWatchers] = useState(0);
  const streamHost = useRef<StreamHost | null>(null);
  const hosting = live && d.isHost && state.stream && sharing;
  useEffect(() => {
    if (!hosting) return;
    const h = new StreamHost(together, iceServers);
    h.onCount = setWatchers;
    streamHost.current = h;
    const stopMembers = together.onMembers((ids) => h.keepMembers(ids));
    return () => {
      stopMembers();
      h.close();
      streamHost.current = null;
      setWatchers(0);
    };
  }, [hosting]);
  const page = useSyncExternalStore(controller.subscribe, () => controller.getState().page);
  const second = useSyncExternalStore(controller.subscribe, () => controller.getState().second);
  useEffect(() => {
    const h = streamHost.current;
    if (!h) return;
    const pos = together.host?.position();
    if (state.lobby || !page || !pos) {
      h.show({ header: { t: "none" }, parts: [] });
      return;
    }
    let stale = false;
    const srcs = [page.src, ...(second ? [second.src] : [])].slice(0, 2);
    void Promise.all(srcs.map(encodePage)).then((parts) => {
      const ok = parts.filter((p): p is NonNullable<typeof p> => p !== null);
      if (stale || ok.length === 0) return;
      h.show({
        header: {
          t: "page",
          id: frameId(),
          parts: ok.map((p) => ({ size: p.data.byteLength, w: p.w, h: p.h })),
          key: keyOf(pos),
          label: pos.label,
          page: pos.page,
        },
        parts: ok.map((p) => p.data),
      });
    });
    return () => void (stale = true);
  }, [hosting, page, second, state.lobby]);

  const [viewer, setViewer] = useState<StreamViewer | null>(null);
  const [, bump] = useState(0);
  const viewPages = useCallback(
    (on: boolean) => {
      setViewer((v) => {
        v?.close();
        if (!on || !state.room) return null;
        const next = new StreamViewer(together, state.room.host, iceServers);
        next.onChange = () => {
          together.setPageKey(next.page?.key ?? null);
          bump((n) => n + 1);
        };
        void next.start();
        return next;
      });
    },
    [state.room],
  );
  // A viewer ends with the room's sharing (or my own hosting); a new one starts on request.
  const canView = live && !d.isHost && state.stream;
  const activeViewer = canView ? viewer : null;
  useEffect(() => {
    if (canView || !viewer) return;
    viewer.close();
    together.setPageKey(null);
  }, [canView, viewer]);
  useEffect(() => () => viewer?.close(), [viewer]);

  const enabled = frame.pluginSwitches.readtogether;
  useEffect(() => {
    if (!enabled && together.getState().status !== "idle") together.leave();
  }, [enabled]);

  const n = state.room?.members.length ?? 0;
  const button = enabled ? (
    <span className="rt-button-wrap">
      <button
        type="button"
        className={"reader-btn" + (open ? " on" : "")}
        aria-expanded={open}
        data-testid="rt-button"
        title={live ? `Room ${state.room?.code} · ${n} reading` : "Read this volume with friends"}
        onClick={() => showPanel(!open)}
      >
        {state.status === "connecting" ? "…" : live ? `◎ ${n}` : "Together"}
        {unread > 0 && (
          <span className="rt-badge" aria-label={`${unread} unread`}>
            {unread}
          </span>
        )}
      </button>
    </span>
  ) : null;

  const series = frame.currentSeries;
  const pos = together.host?.position() ?? null;
  const layer = enabled ? (
    <>
      {open && (
        <TogetherPanel
          client={together}
          state={state}
          seriesTitle={series?.title ?? ""}
          position={pos}
          chapters={state.status === "live" ? controller.getState().chapters : []}
          volumes={volumes}
          libraryTitles={frame.library.map((s) => s.title)}
          signedIn={!!frame.accountState.user}
          openSignIn={frame.openSignIn}
          openProfile={() => frame.goProfile()}
          onClose={() => showPanel(false)}
          coverOf={coverOf}
          sharing={sharing}
          viewing={activeViewer ? activeViewer.status : ""}
          watchers={watchers}
          viewPages={viewPages}
          drawing={drawingOn}
          setDrawing={setDrawing}
        />
      )}
      {!open && toast && (
        <button
          type="button"
          className="rt-toast"
          data-testid="rt-toast"
          onMouseEnter={() => setHold(true)}
          onMouseLeave={() => {
            setHold(false);
            setTimeout(() => setToast(null), 2000);
          }}
          onClick={() => showPanel(true)}
        >
          <Avatar src={toast.avatar} name={toast.name} size={22} />
          <span className="rt-toast-text">
            <b>
              {toast.name}
              {toast.more > 0 ? ` +${toast.more}` : ""}
            </b>
            <span>{toast.text}</span>
          </span>
        </button>
      )}
      <div className="rt-floats" aria-hidden>
        {floats.map((f) => (
          <span key={f.id} className="rt-float">
            {f.text}
          </span>
        ))}
      </div>
    </>
  ) : null;

  return {
    button,
    readyNext: !!enabled && live && !state.lobby && state.mode === "ready",
    markReady: () => void together.nextAsReady(),
    layer: (
      <>
        {layer}
        {enabled && live && (
          <RoomOverlays
            state={state}
            drawing={drawingOn}
            setDrawing={setDrawing}
            viewer={activeViewer}
            closeViewer={() => viewPages(false)}
            seriesTitle={series?.title ?? ""}
            coverOf={coverOf}
          />
        )}
      </>
    ),
  };
}

/** While a room dictates a layout, the refusal of a different choice; "" when it is allowed. */
export function refuseLayout(mode: string): string {
  const s = together.getState();
  if (s.status !== "live" || !s.layout || mode === s.layout || mode === "webtoon") return "";
  return `The room reads ${s.layout === "double" ? "two pages" : "one page"} at a time — the host picks the layout.`;
}

export function refuseBook(): string {
  const s = together.getState();
  return s.status === "live" && s.layout === "single"
    ? "The room reads one page at a time, so book mode is off while you're in it."
    : "";
}

/** The union of the displayed page pictures, relative to the stage. */
function usePageBox(selector: string): Box | null {
  const [box, setBox] = useState<Box | null>(null);
  useEffect(() => {
    const measure = () => {
      const stage = document.querySelector(".reader-stage");
      const imgs = [...document.querySelectorAll<HTMLElement>(selector)];
      if (!stage || imgs.length === 0) return setBox((b) => (b ? null : b));
      const s = stage.getBoundingClientRect();
      const rs = imgs.map((i) => i.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0);
      if (rs.length === 0) return setBox((b) => (b ? null : b));
      const left = Math.min(...rs.map((r) => r.left)) - s.left;
      const top = Math.min(...rs.map((r) => r.top)) - s.top;
      const next = {
        left,
        top,
        width: Math.max(...rs.map((r) => r.right)) - s.left - left,
        height: Math.max(...rs.map((r) => r.bottom)) - s.top - top,
      };
      setBox((b) =>
        b &&
        Math.abs(b.left - next.left) +
          Math.abs(b.top - next.top) +
          Math.abs(b.width - next.width) +
          Math.abs(b.height - next.height) <
          1
          ? b
          : next,
      );
    };
    measure();
    const t = setInterval(measure, 300);
    window.addEventListener("resize", measure);
    return () => {
      clearInterval(t);
      window.removeEventListener("resize", measure);
    };
  }, [selector]);
  return box;
}

function RoomOverlays(props: {
  state: RoomState;
  drawing: boolean;
  setDrawing(on: boolean): void;
  viewer: StreamViewer | null;
  closeViewer(): void;
  seriesTitle: string;
  coverOf(series: string): string;
}) {
  const { state: s, viewer } = props;
  const d = together.derived();
  const host = hostName(s);
  const Host = hostName(s, true);
  const [tool, setTool] = useState<Tool | null>("pen");
  const [stamp, setStamp] = useState("❗");
  const [color, setColor] = useState<string | null>(null);
  const [hidden, setHidden] = useState(false);
  const shared = viewer !== null;
  const box = usePageBox(shared ? ".rt-shared-img" : ".reader-page-img");
  const key = together.markKey();
  const shapes = s.marks[key] ?? [];
  const pings = s.pings.filter((p) => p.key === key);
  const spread = useSyncExternalStore(
    controller.subscribe,
    () => !!controller.getState().second && controller.getState().mode === "double",
  );
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!s.deadline) return;
    const t = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(t);
  }, [s.deadline]);
  const target = together.copyTarget();
  const n = s.room?.members.length ?? 0;
  const lobbyCover = s.lobby ? props.coverOf(target?.series || props.seriesTitle) : "";

  return (
    <>
      {shared && (
        <div className="rt-shared" data-testid="rt-shared">
          {viewer.page ? (
            <div className="rt-shared-pages">
              {viewer.page.images.map((src, i) => (
                <img
                  key={src}
                  className="rt-shared-img"
                  src={src}
                  alt={`${Host}'s page ${viewer.page!.page + 1}${i ? " (right)" : ""}`}
                />
              ))}
            </div>
          ) : (
            <p className="rt-shared-status">
              {viewer.status === "connecting"
                ? `Connecting to ${host}'s pages…`
                : viewer.status === "ended"
                  ? `${Host} stopped sharing their pages, or has no room for another reader.`
                  : viewer.status === "failed"
                    ? `Couldn't reach ${host}'s computer directly from this network. Ask them to send the volume instead.`
                    : `Waiting for ${host}'s page…`}
            </p>
          )}
          <div className="rt-shared-bar">
            <span>
              {viewer.page
                ? `Reading ${host}'s pages${viewer.page.label ? ` · ${viewer.page.label}` : ""} · page ${viewer.page.page + 1}`
                : `From ${host}`}
            </span>
            <button type="button" className="kav-btn" onClick={props.closeViewer}>
              {viewer.status === "ended" || viewer.status === "failed" ? "Close" : "Stop"}
            </button>
          </div>
        </div>
      )}
      {box && (
        <DrawingLayer
          box={box}
          shapes={shapes}
          pings={pings}
          hidden={hidden}
          tool={props.drawing ? tool : null}
          stamp={stamp}
          color={color ?? d.myColor}
          spread={spread && !shared}
          onShape={(shape) => together.addMark(shape)}
          onPing={(x, y) => together.ping(x, y, color ?? d.myColor)}
        />
      )}
      {props.drawing && (
        <DrawToolbar
          tool={tool}
          setTool={setTool}
          stamp={stamp}
          setStamp={setStamp}
          color={color ?? d.myColor}
          setColor={setColor}
          isHost={d.isHost}
          hidden={hidden}
          setHidden={setHidden}
          undo={together.undoMark}
          clearMine={() => together.clearMarks(false)}
          clearAll={() => together.clearMarks(true)}
          done={() => props.setDrawing(false)}
        />
      )}
      {s.lobby && (
        <div className="rt-lobby-screen" data-testid="rt-lobby">
          {lobbyCover && <img className="rt-lobby-backdrop" src={lobbyCover} alt="" aria-hidden="true" />}
          <div className="rt-lobby-card">
            <div className="rt-eyebrow">Up next</div>
            <div className="rt-title">{target?.series || props.seriesTitle}</div>
            {target?.label && <div className="rt-sub">{target.label}</div>}
            <div className="rt-faces">
              {(s.room?.members ?? []).slice(0, 8).map((m) => (
                <span
                  key={m.id}
                  title={
                    m.id === s.room?.host
                      ? `${m.name} · host`
                      : `${m.name}${m.have ? ` · ${copyLabel(m.have)}` : ""}`
                  }
                >
                  <Avatar src={m.avatar} name={m.name} size={34} />
                </span>
              ))}
              {n > 8 && <span className="rt-note">+{n - 8}</span>}
            </div>
            <p className="rt-note">{copySummary(s)}</p>
          </div>
          <div className="rt-lobby-bar">
            {d.isHost ? (
              <button
                type="button"
                className="kav-btn accent-solid"
                title="Everyone's readers jump to your page"
                onClick={() => together.setLobby(false)}
              >
                Start reading · {n} here
              </button>
            ) : (
              <span>Waiting for {host} to start…</span>
            )}
          </div>
        </div>
      )}
      {!s.lobby && s.mode === "ready" && (
        <button
          type="button"
          className={"rt-ready-pill" + (d.meReady ? " on" : "")}
          data-testid="rt-ready"
          title={d.meReady ? "You're ready — click to take it back" : "Done with this page? (→)"}
          onClick={() => together.setReady(!d.meReady)}
        >
          {d.meReady ? "Ready ✓" : "Ready ›"} {d.readyCount}/{d.readyTotal}
        </button>
      )}
      {!s.lobby && s.mode === "timed" && s.deadline && (
        <Countdown left={Math.max(0, s.deadline - now)} secs={s.secs} />
      )}
    </>
  );
}

function Countdown({ left, secs }: { left: number; secs: number }) {
  const n = Math.ceil(left / 1000);
  return (
    <div
      className="rt-countdown"
      data-testid="rt-countdown"
      role="timer"
      aria-label={`Next page in ${n} seconds`}
    >
      <span>Next in {n}</span>
      <span className="rt-bar">
        <span style={{ width: `${Math.min(100, (left / (secs * 1000)) * 100)}%` }} />
      </span>
    </div>
  );
}
