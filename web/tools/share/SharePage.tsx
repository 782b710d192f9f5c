// The Share page: offers waiting for an answer and what arrives (Receive), picking volumes and
// chapters and a device to send them to (Send), and the history of both.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { openFolder } from "../../app/bridge/commands";
import {
  type SendableItem,
  type ShareDevice,
  type ShareOffer,
  type SharePeer,
  type ShareTransfer,
} from "../../app/bridge/shareCommands";
import { useLocalCovers } from "../../app/model/covers";
import { formatSize } from "../../app/pieces/format";
import { useFrame } from "../../app/Frame";
import { PageHeader } from "../../app/pieces/pieces";
import {
  answerOffer,
  cancelShare,
  clearShareHistory,
  forgetHistoryItem,
  listenShare,
  onShareHistory,
  onShareRunning,
  sendItems,
  setTrusted,
  shareHistory,
  shareIncoming,
  sharePeers,
  shareRunning,
  shareSeriesItems,
  shareStatus,
  shareTransfers,
  startShare,
  stopShare,
  storedShareName,
  trustedDevices,
  SHARE_KEYS,
  type HistoryRecord,
} from "../../app/share/client";
import { takeShareSeed, type ShareSeed } from "../../app/share/frame";
import {
  isInFlight,
  itemsText,
  platformWord,
  ringPositions,
  seriesText,
  statusWord,
} from "../../app/share/words";
import { readFlagOff, readText, writeFlag, writeText } from "../../app/bridge/storage";
import { push, toastError } from "../../app/pieces/toasts";
import {
  defaultItems,
  groupByDay,
  seededItems,
  sendOrder,
  sortKeyOf,
  SORT_WORDS,
  tickState,
  type SortKey,
} from "./logic";
import "./share.css";

type Tab = "receive" | "send";
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The selection survives leaving the page: item path → item.
const selection = new Map<string, SendableItem>();
// Each series' items are read once per path and run.
const itemsCache = new Map<string, SendableItem[]>();

async function itemsOf(path: string, title: string): Promise<SendableItem[]> {
  const known = itemsCache.get(path);
  if (known) return known;
  try {
    const list = await shareSeriesItems(path, title);
    itemsCache.set(path, Array.isArray(list) ? list : []);
  } catch (e) {
    toastError(messageOf(e));
    itemsCache.set(path, []);
  }
  return itemsCache.get(path)!;
}

function useRunning(): boolean {
  const [on, setOn] = useState(shareRunning);
  useEffect(() => onShareRunning(setOn), []);
  return on;
}

export default function SharePage() {
  const frame = useFrame();
  const [seed] = useState<ShareSeed | null>(() => takeShareSeed());
  const [tab, setTabState] = useState<Tab>(() =>
    seed ? "send" : readText(SHARE_KEYS.tab) === "send" ? "send" : "receive",
  );
  const [showHistory, setShowHistory] = useState(false);
  const running = useRunning();
  const [device, setDevice] = useState<ShareDevice>(() => ({
    running: shareRunning(),
    name: storedShareName(),
  }));
  const [peers, setPeers] = useState<SharePeer[]>([]);
  const [offers, setOffers] = useState<ShareOffer[]>([]);
  const [transfers, setTransfers] = useState<ShareTransfer[]>([]);
  const [history, setHistory] = useState<HistoryRecord[]>(shareHistory);
  const [spoken, setSpoken] = useState("");
  const [busy, setBusy] = useState(false);
  const tabRef = useRef(tab);
  useEffect(() => {
    tabRef.current = tab;
  }, [tab]);

  const setTab = (t: Tab) => {
    setTabState(t);
    writeText(SHARE_KEYS.tab, t);
  };

  useEffect(() => onShareHistory(setHistory), []);
  useEffect(() => {
    shareStatus().then(
      (s) => setDevice((d) => ({ ...d, ...s })),
      () => {},
    );
  }, [running]);

  useEffect(() => {
    if (!running) return;
    let live = true;
    const askPeers = () =>
      void sharePeers().then(
        (p) => live && setPeers(Array.isArray(p) ? p : []),
        () => {},
      );
    askPeers();
    const timer = setInterval(askPeers, 3000);
    void shareIncoming().then(
      (o) => live && setOffers(o),
      () => {},
    );
    void shareTransfers().then(
      (t) => live && setTransfers(t),
      () => {},
    );
    const stop = listenShare({
      peers: askPeers,
      offer: (o) => {
        setOffers((list) => [o, ...list.filter((x) => x.id !== o.id)]);
        if (o.from?.id && o.from.id in trustedDevices()) return;
        const text = `${o.from?.name || "another device"} wants to send you ${itemsText(o.items ?? [])}.`;
        setSpoken(text);
        if (tabRef.current !== "receive")
          push(text, { duration: 12000, action: { label: "Review", onClick: () => setTab("receive") } });
      },
      incoming: (o) => setOffers((list) => list.map((x) => (x.id === o.id ? o : x))),
      transfer: (t) =>
        setTransfers((list) =>
          [t, ...list.filter((x) => x.id !== t.id)].sort((a, b) => b.created - a.created),
        ),
    });
    return () => {
      live = false;
      clearInterval(timer);
      stop();
    };
  }, [running]);

  const turn = async (on: boolean, name = device.name ?? "") => {
    setBusy(true);
    try {
      const s = on ? await startShare(name.trim()) : await stopShare();
      setDevice((d) => ({ ...d, ...s }));
    } catch (e) {
      toastError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  // With Share off the peer list is empty.
  const shownPeers = running ? peers : [];
  const pending = offers.filter((o) => o.status === "pending");
  const sending = transfers.filter((t) => isInFlight(t.status));
  const covers = useCoverLookup(frame.library);

  if (showHistory)
    return (
      <div className="kav-page shr-page" data-testid="share-page">
        <button type="button" className="shr-back" onClick={() => setShowHistory(false)}>
          ‹ Back to Share
        </button>
        <PageHeader title="History" />
        <p className="shr-sub">Everything you've sent and received with Kavrel Share.</p>
        <HistoryView history={history} covers={covers} />
      </div>
    );

  return (
    <div className="kav-page shr-page" data-testid="share-page">
      <PageHeader
        title="Share"
        subtitle="Pass volumes and chapters to your other computers and to the Kavrel app on your phone, over your Wi‑Fi. Nothing goes through the internet, and nothing arrives without your OK."
      >
        <span className="shr-new">New</span>
      </PageHeader>
      <div className="shr-tabs" role="tablist" aria-label="Share">
        {(["receive", "send"] as const).map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className={"shr-tab" + (tab === t ? " on" : "")}
            onClick={() => setTab(t)}
          >
            {t === "receive" ? "Receive" : "Send"}
            {t === "receive" && pending.length > 0 && (
              <span className="shr-badge">{pending.length} waiting</span>
            )}
            {t === "send" && sending.length > 0 && (
              <span className="shr-badge">{sending.length} sending</span>
            )}
          </button>
        ))}
        <button type="button" className="shr-tab" onClick={() => setShowHistory(true)}>
          History <span className="shr-count">{history.length}</span>
        </button>
      </div>
      <p className="kav-sr-only" role="status" aria-live="polite">
        {spoken}
      </p>
      {tab === "receive" ? (
        <ReceiveTab
          running={running}
          busy={busy}
          device={device}
          peers={shownPeers}
          offers={offers}
          transfers={transfers}
          covers={covers}
          onTurn={turn}
          onRename={(name) => {
            if (running) void turn(true, name);
            else {
              writeText(SHARE_KEYS.name, name);
              setDevice((d) => ({ ...d, name }));
            }
          }}
          onAnswered={(o) => setOffers((list) => list.map((x) => (x.id === o.id ? o : x)))}
        />
      ) : (
        <SendTab
          seed={seed}
          running={running}
          busy={busy}
          device={device}
          peers={shownPeers}
          transfers={transfers}
          covers={covers}
          onTurn={turn}
        />
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------

type CoverLookup = (series: string) => string;

function useCoverLookup(
  library: readonly { title: string; path?: string; cover?: string; coverImage?: unknown }[],
): CoverLookup {
  const local = useLocalCovers(library);
  return useMemo(() => {
    const map = new Map<string, string>();
    for (const s of library) {
      const c =
        (typeof s.coverImage === "string" && s.coverImage) || s.cover || local.get(s.path ?? "") || "";
      if (c) map.set(s.title.toLowerCase(), c);
    }
    return (series: string) => map.get(series.toLowerCase()) ?? "";
  }, [library, local]);
}

function Covers({ series, covers, max = 3 }: { series: string[]; covers: CoverLookup; max?: number }) {
  const names = [...new Set(series)].slice(0, max);
  return (
    <span className="shr-covers" aria-hidden="true">
      {names.map((n) => {
        const src = covers(n);
        return (
          <span key={n} className="shr-cover">
            {src ? <img src={src} alt="" /> : <span>{(n.trim()[0] ?? "?").toUpperCase()}</span>}
          </span>
        );
      })}
    </span>
  );
}

// The platform's initial stands for its icon: no emoji font can be counted on.
const platformIcon = (platform: string | undefined) => platformWord(platform).slice(0, 1);

function DeviceMap({
  device,
  peers,
  small,
  busyPeers,
  onPick,
  pickLabel,
}: {
  device: ShareDevice;
  peers: SharePeer[];
  small?: boolean;
  busyPeers?: ReadonlySet<string>;
  onPick?: (p: SharePeer) => void;
  pickLabel?: (p: SharePeer) => string;
}) {
  const spots = ringPositions(peers.length);
  return (
    <div className={"shr-map" + (small ? " small" : "")}>
      <span className="shr-ring" aria-hidden="true" />
      <div className="shr-me">
        <span className="shr-icon" aria-hidden="true">
          {platformIcon(device.platform)}
        </span>
        <span className="shr-me-name">{device.name || "This device"}</span>
      </div>
      {peers.map((p, i) => {
        const spot = spots[i]!;
        const style = { left: `${50 + spot.x * 100}%`, top: `${50 + spot.y * 100}%` };
        const body = (
          <>
            <span className="shr-icon" aria-hidden="true">
              {platformIcon(p.platform)}
            </span>
            <span className="shr-peer-name">{p.name || "Kavrel"}</span>
            <small>
              {platformWord(p.platform)}
              {p.secure ? " · Encrypted" : ""}
            </small>
            {busyPeers?.has(p.id) && <span className="shr-busy" aria-label="Sending" />}
          </>
        );
        return onPick ? (
          <button
            key={p.id}
            type="button"
            className="shr-peer"
            style={style}
            aria-label={pickLabel?.(p)}
            title={pickLabel?.(p)}
            onClick={() => onPick(p)}
          >
            {body}
          </button>
        ) : (
          <div key={p.id} className="shr-peer" style={style}>
            {body}
          </div>
        );
      })}
    </div>
  );
}

function Bar({ value, total }: { value: number; total: number }) {
  const pct = total > 0 ? Math.min(100, (value / total) * 100) : 0;
  return (
    <span
      className="shr-bar"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(pct)}
    >
      <span style={{ width: `${pct}%` }} />
    </span>
  );
}

// ---------------------------------------------------------------------------------------------
// Receive

function ReceiveTab({
  running,
  busy,
  device,
  peers,
  offers,
  transfers,
  covers,
  onTurn,
  onRename,
  onAnswered,
}: {
  running: boolean;
  busy: boolean;
  device: ShareDevice;
  peers: SharePeer[];
  offers: ShareOffer[];
  transfers: ShareTransfer[];
  covers: CoverLookup;
  onTurn(on: boolean): void;
  onRename(name: string): void;
  onAnswered(o: ShareOffer): void;
}) {
  const [trusted, setTrustedMap] = useState(trustedDevices);
  const [always, setAlways] = useState<Record<string, boolean>>({});
  const [renaming, setRenaming] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const pending = offers.filter((o) => o.status === "pending").sort((a, b) => b.created - a.created);
  const receiving = offers.filter((o) => o.status === "accepted");
  const name = device.name || storedShareName();
  const busyPeers = new Set(transfers.filter((t) => isInFlight(t.status)).map((t) => t.peer));

  const answer = async (o: ShareOffer, accept: boolean, index: number) => {
    try {
      if (accept && always[o.id]) setTrustedMap(setTrusted(o.from.id, o.from.name, true));
      const updated = await answerOffer(o.id, accept);
      if (updated) onAnswered(updated);
      requestAnimationFrame(() => {
        const next = list.current?.querySelectorAll<HTMLElement>(".shr-offer")[index];
        (next?.querySelector("button") ?? heading.current)?.focus();
      });
    } catch (e) {
      toastError(messageOf(e));
    }
  };

  const nameLine = (prefix: string) =>
    renaming !== null ? (
      <input
        className="shr-rename"
        aria-label="Device name"
        maxLength={60}
        autoFocus
        value={renaming}
        onChange={(e) => setRenaming(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
        onBlur={() => {
          const next = renaming.trim();
          setRenaming(null);
          if (next && next !== name) onRename(next);
        }}
      />
    ) : (
      <p className="shr-name-line">
        {prefix} <strong>{name || "This device"}</strong>{" "}
        <button type="button" className="shr-link" onClick={() => setRenaming(name)}>
          Rename
        </button>
      </p>
    );

  return (
    <div className="shr-tab-body">
      {running ? (
        <section className="shr-card shr-hero">
          <DeviceMap device={device} peers={peers} busyPeers={busyPeers} />
          {nameLine("Visible as")}
          <p className="shr-dim">
            {peers.length > 0
              ? `${peers.length} ${peers.length === 1 ? "device" : "devices"} nearby. Keep this open, or work elsewhere: you'll be asked before anything arrives.`
              : "Looking for other Kavrel devices on this Wi‑Fi…"}
          </p>
          <button type="button" className="kav-btn" disabled={busy} onClick={() => onTurn(false)}>
            {busy ? "Turning off…" : "Turn off Share"}
          </button>
          {device.discovery === false && (
            <p className="shr-warn">
              Couldn't start device discovery, so other computers won't find this one. Turn Share off and on.
              The phone app can still reach it.
            </p>
          )}
        </section>
      ) : (
        <section className="shr-card shr-hero">
          <DeviceMap device={device} peers={[]} small />
          <h2>Get volumes from your other devices</h2>
          <p className="shr-dim">
            Turn Share on and your other computers, and Kavrel on your phone, can find this one on your Wi‑Fi.
            Nothing arrives without your OK.
          </p>
          <button type="button" className="kav-btn primary" disabled={busy} onClick={() => onTurn(true)}>
            {busy ? "Turning on…" : "Turn on Share"}
          </button>
          {nameLine("Will appear as")}
        </section>
      )}

      <section className="shr-card">
        <h2 ref={heading} tabIndex={-1}>
          Waiting for your answer
        </h2>
        {pending.length === 0 ? (
          <div className="shr-empty">
            <strong>Nothing waiting</strong>
            <p>When another device sends you something, it shows up here first.</p>
          </div>
        ) : (
          <div ref={list}>
            {pending.map((o, i) => {
              const from = o.from?.name || "another device";
              return (
                <article key={o.id} className="shr-offer">
                  <Covers series={o.items.map((x) => x.series)} covers={covers} />
                  <div className="shr-offer-body">
                    <strong>
                      {from} wants to send you {itemsText(o.items)}
                    </strong>
                    <span className="shr-dim">
                      {[seriesText(o.items), formatSize(o.total)].filter(Boolean).join(" · ")}
                    </span>
                    <small>{platformWord(o.from?.platform)}</small>
                    <details>
                      <summary>See what's included</summary>
                      <ul>
                        {o.items.map((x, k) => (
                          <li key={k}>
                            {x.name} <span className="shr-dim">{formatSize(x.size)}</span>
                          </li>
                        ))}
                      </ul>
                    </details>
                    <label className="shr-check">
                      <input
                        type="checkbox"
                        checked={!!always[o.id]}
                        onChange={(e) => setAlways((a) => ({ ...a, [o.id]: e.target.checked }))}
                      />
                      Always accept from {from}
                    </label>
                  </div>
                  <div className="shr-offer-actions">
                    <button type="button" className="kav-btn primary" onClick={() => void answer(o, true, i)}>
                      Accept
                    </button>
                    <button type="button" className="kav-btn" onClick={() => void answer(o, false, i)}>
                      Decline
                    </button>
                  </div>
                </article>
              );
            })}
          </div>
        )}
      </section>

      {receiving.length > 0 && (
        <section className="shr-card">
          <h2>Receiving</h2>
          {receiving.map((o) => {
            const wanted = o.items.length - o.skipped.length;
            return (
              <div key={o.id} className="shr-row">
                <div className="shr-row-main">
                  <strong>From {o.from?.name || "another device"}</strong>
                  <span className="shr-dim">
                    {statusWord(o.status)} · {o.received.length} of {wanted}
                    {o.total > 0 ? ` · ${formatSize(o.bytes)} of ${formatSize(o.total)}` : ""}
                  </span>
                  <Bar value={o.bytes} total={o.total} />
                </div>
                <button
                  type="button"
                  className="kav-btn"
                  onClick={() => void cancelShare(o.id).catch((e) => toastError(messageOf(e)))}
                >
                  Cancel
                </button>
              </div>
            );
          })}
        </section>
      )}

      {Object.keys(trusted).length > 0 && (
        <section className="shr-card">
          <h2>Always accepted from</h2>
          <ul className="shr-trusted">
            {Object.entries(trusted).map(([id, n]) => (
              <li key={id}>
                {n}
                <button
                  type="button"
                  className="kav-icon-btn"
                  aria-label={`Stop auto-accepting from ${n}`}
                  title={`Stop auto-accepting from ${n}`}
                  onClick={() => setTrustedMap(setTrusted(id, n, false))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Send

interface LibSeries {
  title: string;
  path?: string;
  vols?: number;
  chapters?: number;
  size?: number;
  mtime?: number;
}

function SendTab({
  seed,
  running,
  busy,
  device,
  peers,
  transfers,
  covers,
  onTurn,
}: {
  seed: ShareSeed | null;
  running: boolean;
  busy: boolean;
  device: ShareDevice;
  peers: SharePeer[];
  transfers: ShareTransfer[];
  covers: CoverLookup;
  onTurn(on: boolean): void;
}) {
  const frame = useFrame();
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortKey>(() => sortKeyOf(readText(SHARE_KEYS.sort)));
  const [reversed, setReversed] = useState(() => readFlagOff(SHARE_KEYS.sortReversed));
  const [onlySelected, setOnlySelected] = useState(false);
  const [, setTick] = useState(0);
  const [open, setOpen] = useState<string | null>(null);
  const [sendingNow, setSendingNow] = useState(false);
  const refresh = () => setTick((t) => t + 1);

  const selectedOf = (path: string) =>
    [...selection.values()].filter((i) => i.path.startsWith(path + "/") || i.path === path);
  const selectedItems = [...selection.values()];

  useEffect(() => {
    if (!seed) return;
    selection.clear();
    void itemsOf(seed.path, seed.title).then((items) => {
      for (const i of seededItems(items, seed.nums, seed.kind)) selection.set(i.path, i);
      if (seed.nums.length > 0) setOpen(seed.path);
      refresh();
    });
  }, [seed]);

  const library = frame.library as unknown as LibSeries[];
  const list = sendOrder(
    library.map((s) => ({
      ...s,
      volumes: s.vols ?? null,
      chapters: s.chapters ?? null,
      size: s.size ?? null,
      mtime: s.mtime ?? null,
    })),
    { search, sort, reversed, seedPath: seed?.path ?? null },
  ).filter((s) => !onlySelected || selectedOf(s.path!).length > 0);

  const tick = async (s: { title: string; path?: string | null }) => {
    const mine = selectedOf(s.path!);
    if (mine.length > 0) {
      for (const i of mine) selection.delete(i.path);
      return refresh();
    }
    const items = await itemsOf(s.path!, s.title);
    if (items.length === 0) return void push(`${s.title} has nothing on disk to send.`);
    for (const i of defaultItems(items)) selection.set(i.path, i);
    refresh();
  };

  const choose = async (p: SharePeer) => {
    if (selectedItems.length === 0) return void push("Select what to send first.");
    if (sendingNow) return;
    setSendingNow(true);
    try {
      await sendItems(p.id, selectedItems);
      push(
        p.pull
          ? `Ready for ${p.name}. Open Kavrel on it to accept.`
          : `Asked ${p.name} to accept ${itemsText(selectedItems)}.`,
        { kind: "success" },
      );
      selection.clear();
      refresh();
    } catch (e) {
      toastError(messageOf(e));
    } finally {
      setSendingNow(false);
    }
  };

  const inFlight = transfers.filter((t) => isInFlight(t.status));
  const busyPeers = new Set(inFlight.map((t) => t.peer));
  const words = SORT_WORDS[sort];
  const total = selectedItems.reduce((n, i) => n + (i.size || 0), 0);
  const bySeries = new Map<string, SendableItem[]>();
  for (const i of selectedItems) bySeries.set(i.series, [...(bySeries.get(i.series) ?? []), i]);

  let next: ReactNode;
  if (!running)
    next = (
      <button type="button" className="kav-btn primary" onClick={() => onTurn(true)}>
        Turn on Share
      </button>
    );
  else
    next = (
      <span className="shr-dim">
        {sendingNow ? "Sending…" : peers.length > 0 ? "Now choose a device" : "Looking for devices…"}
      </span>
    );

  return (
    <div className="shr-tab-body shr-send">
      <section className="shr-card">
        <h2>1 · What to send</h2>
        <div className="shr-tools">
          <input
            type="search"
            className="shr-search"
            placeholder="Search your library"
            aria-label="Search your library"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <select
            aria-label="Sort"
            value={sort}
            onChange={(e) => {
              const k = sortKeyOf(e.target.value);
              setSort(k);
              writeText(SHARE_KEYS.sort, k);
            }}
          >
            {(Object.keys(SORT_WORDS) as SortKey[]).map((k) => (
              <option key={k} value={k}>
                {SORT_WORDS[k].label}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="kav-btn"
            onClick={() => {
              setReversed(!reversed);
              writeFlag(SHARE_KEYS.sortReversed, !reversed);
            }}
          >
            {reversed ? words.reversed : words.forward}
          </button>
          <button
            type="button"
            className="kav-btn"
            aria-pressed={onlySelected}
            disabled={selectedItems.length === 0 && !onlySelected}
            onClick={() => setOnlySelected(!onlySelected)}
          >
            Selected
          </button>
        </div>
        <ul className="shr-series">
          {list.map((s) => {
            const mine = selectedOf(s.path!);
            const items = itemsCache.get(s.path!);
            const state = tickState(items, mine.length);
            const line =
              mine.length > 0
                ? [itemsText(mine), formatSize(mine.reduce((n, i) => n + i.size, 0))]
                    .filter(Boolean)
                    .join(" · ")
                : [
                    s.volumes
                      ? `${s.volumes} ${s.volumes === 1 ? "vol" : "vols"}`
                      : s.chapters
                        ? `${s.chapters} ch`
                        : "",
                    s.size ? formatSize(s.size) : "",
                  ]
                    .filter(Boolean)
                    .join(" · ");
            const isOpen = open === s.path;
            return (
              <li key={s.path} className="shr-series-row">
                <div className="shr-series-head">
                  <input
                    type="checkbox"
                    aria-label={s.title}
                    checked={state !== "none"}
                    ref={(el) => {
                      if (el) el.indeterminate = state === "partial";
                    }}
                    onChange={() => void tick(s)}
                  />
                  <Covers series={[s.title]} covers={covers} max={1} />
                  <button
                    type="button"
                    className="shr-series-open"
                    aria-expanded={isOpen}
                    onClick={() => {
                      setOpen(isOpen ? null : s.path!);
                      if (!isOpen) void itemsOf(s.path!, s.title).then(refresh);
                    }}
                  >
                    <strong>{s.title}</strong>
                    <small>{line}</small>
                  </button>
                </div>
                {isOpen && <SeriesItems items={items} onChange={refresh} />}
              </li>
            );
          })}
        </ul>
        {selectedItems.length === 0 && (
          <p className="shr-dim">Select one or more series, or open one to choose single volumes.</p>
        )}
      </section>

      <section className="shr-card shr-devices">
        <h2>2 · Choose a device</h2>
        {running ? (
          <>
            <DeviceMap
              device={device}
              peers={peers}
              busyPeers={busyPeers}
              onPick={(p) => void choose(p)}
              pickLabel={(p) =>
                selectedItems.length > 0 ? `Send to ${p.name || "Kavrel"}` : "Select what to send first"
              }
            />
            <p className="shr-dim">
              {peers.length > 0
                ? selectedItems.length > 0
                  ? `Choose a device to send ${itemsText(selectedItems)}.`
                  : "Select what to send, then choose a device."
                : "Looking for devices… Open Kavrel on your other computer or phone, on the same Wi‑Fi, and turn Share on there too."}
            </p>
            <button
              type="button"
              className="kav-btn"
              disabled={busy || inFlight.length > 0}
              title={
                inFlight.length > 0
                  ? "Wait for the transfer to finish, or cancel it first"
                  : "Stop being visible to your other devices"
              }
              onClick={() => onTurn(false)}
            >
              Turn off Share
            </button>
          </>
        ) : (
          <div className="shr-empty">
            <strong>Share is off</strong>
            <p>Turn it on to find your other computers and your phone on this Wi‑Fi.</p>
            {selectedItems.length === 0 && (
              <button type="button" className="kav-btn primary" disabled={busy} onClick={() => onTurn(true)}>
                Turn on Share
              </button>
            )}
          </div>
        )}
        {inFlight.map((t) => (
          <div key={t.id} className="shr-row">
            <div className="shr-row-main">
              <strong>To {t.peer_name || "a device"}</strong>
              <span className="shr-dim">
                {statusWord(t.status)} ·{" "}
                {t.status === "sending" && t.current
                  ? t.current
                  : `${itemsText(t.items)} · ${t.done} of ${t.count}`}
                {t.total > 0 ? ` · ${formatSize(t.bytes)} of ${formatSize(t.total)}` : ""}
              </span>
              <Bar value={t.bytes} total={t.total} />
            </div>
            <button
              type="button"
              className="kav-btn"
              onClick={() => void cancelShare(t.id).catch((e) => toastError(messageOf(e)))}
            >
              Cancel
            </button>
          </div>
        ))}
      </section>

      {selectedItems.length > 0 && (
        <div className="shr-selbar" role="toolbar" aria-label="Selection">
          <Covers series={[...bySeries.keys()]} covers={covers} />
          <span>{[itemsText(selectedItems), formatSize(total)].filter(Boolean).join(" · ")}</span>
          <button
            type="button"
            className="kav-btn"
            onClick={() => {
              selection.clear();
              refresh();
            }}
          >
            Clear all
          </button>
          {[...bySeries.entries()].map(([series, items]) => (
            <span key={series} className="shr-chip">
              {series} · {items.length}
              <button
                type="button"
                aria-label={`Remove ${series}`}
                onClick={() => {
                  for (const i of items) selection.delete(i.path);
                  refresh();
                }}
              >
                ×
              </button>
            </span>
          ))}
          <span className="shr-next">{next}</span>
        </div>
      )}
    </div>
  );
}

function SeriesItems({ items, onChange }: { items: SendableItem[] | undefined; onChange(): void }) {
  if (!items) return <p className="shr-dim">Reading the series…</p>;
  if (items.length === 0) return <p className="shr-dim">Nothing on disk to send.</p>;
  const groups = [
    { title: "Volumes", list: items.filter((i) => i.kind === "volume") },
    { title: "Chapters", list: items.filter((i) => i.kind === "chapter") },
  ].filter((g) => g.list.length > 0);
  return (
    <div className="shr-items">
      {groups.map((g) => {
        const all = g.list.every((i) => selection.has(i.path));
        return (
          <div key={g.title}>
            <label className="shr-check shr-group">
              <input
                type="checkbox"
                checked={all}
                onChange={() => {
                  for (const i of g.list) {
                    if (all) selection.delete(i.path);
                    else selection.set(i.path, i);
                  }
                  onChange();
                }}
              />
              {g.title} · {g.list.length}
            </label>
            {g.list.map((i) => (
              <label key={i.path} className="shr-check shr-item">
                <input
                  type="checkbox"
                  checked={selection.has(i.path)}
                  onChange={() => {
                    if (selection.has(i.path)) selection.delete(i.path);
                    else selection.set(i.path, i);
                    onChange();
                  }}
                />
                {i.label || i.name} <span className="shr-dim">{formatSize(i.size)}</span>
              </label>
            ))}
          </div>
        );
      })}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// History

function HistoryView({ history, covers }: { history: HistoryRecord[]; covers: CoverLookup }) {
  const frame = useFrame();
  const [filter, setFilter] = useState<"all" | "received" | "sent">("all");
  const [open, setOpen] = useState<string | null>(null);
  const received = history.filter((r) => r.dir === "received");
  const sent = history.filter((r) => r.dir === "sent");
  const shown = filter === "all" ? history : filter === "received" ? received : sent;
  const clear = async () => {
    const ok = await frame.askConfirm({
      title: "Clear Share history?",
      body: "This only forgets the list. Nothing you sent or received is deleted.",
      okLabel: "Clear history",
      cancelLabel: "Keep",
      danger: true,
    });
    if (ok === true) clearShareHistory();
  };
  return (
    <div className="shr-tab-body">
      <div className="shr-tools">
        {(
          [
            ["all", "All", history.length],
            ["received", "Received", received.length],
            ["sent", "Sent", sent.length],
          ] as const
        ).map(([id, label, n]) => (
          <button
            key={id}
            type="button"
            className="kav-btn"
            aria-pressed={filter === id}
            onClick={() => setFilter(id)}
          >
            {label} <span className="shr-count">{n}</span>
          </button>
        ))}
        {history.length > 0 && (
          <button type="button" className="kav-btn danger" onClick={() => void clear()}>
            Clear history
          </button>
        )}
      </div>
      {shown.length === 0 ? (
        <p className="shr-empty">
          {filter === "sent"
            ? "Nothing sent yet."
            : filter === "received"
              ? "Nothing received yet."
              : "What you send and receive with Kavrel Share will be listed here."}
        </p>
      ) : (
        groupByDay(shown).map((g) => (
          <section key={g.label} className="shr-card">
            <h3>{g.label}</h3>
            {g.records.map((r) => {
              const device = r.device.name || "a device";
              const done = r.status === "done";
              const isOpen = open === r.id;
              return (
                <div key={r.id} className="shr-hist">
                  <button
                    type="button"
                    className="shr-hist-row"
                    aria-expanded={isOpen}
                    onClick={() => setOpen(isOpen ? null : r.id)}
                  >
                    <Covers series={r.items.map((i) => i.series)} covers={covers} />
                    <span className="shr-dir" aria-hidden="true">
                      {r.dir === "sent" ? "↑" : "↓"}
                    </span>
                    <span className="shr-row-main">
                      <strong>
                        {itemsText(r.items)} {r.dir === "sent" ? "to" : "from"} {device}
                      </strong>
                      <small>
                        {[seriesText(r.items), formatSize(r.total)].filter(Boolean).join(" · ")}
                        {r.dir === "received" && done && (r.skipped ?? 0) > 0
                          ? ` · ${r.skipped} already in your library`
                          : ""}
                      </small>
                    </span>
                    <span className="shr-hist-side">
                      <span className={"shr-status " + r.status}>
                        {done ? (r.dir === "sent" ? "Sent" : "Received") : statusWord(r.status)}
                      </span>
                      <small>
                        {new Date(r.at).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}
                      </small>
                    </span>
                  </button>
                  {isOpen && (
                    <div className="shr-hist-detail">
                      {r.error && <p className="shr-warn">{r.error}</p>}
                      <ul>
                        {r.items.map((i, k) => (
                          <li key={k}>
                            {i.name} <span className="shr-dim">{formatSize(i.size)}</span>
                          </li>
                        ))}
                      </ul>
                      {r.folders[0] && (
                        <button
                          type="button"
                          className="kav-btn"
                          onClick={() => void openFolder(r.folders[0]!)}
                        >
                          Show in folder
                        </button>
                      )}
                      <button type="button" className="kav-btn" onClick={() => forgetHistoryItem(r.id)}>
                        Remove from history
                      </button>
                    </div>
                  )}
                </div>
              );
            })}
          </section>
        ))
      )}
    </div>
  );
}
