// The Share page's Send tab: picking volumes and chapters and the device to send them to.
import { useEffect, useState, type ReactNode } from "react";
import type { SendableItem, ShareDevice, SharePeer, ShareTransfer } from "../../app/bridge/shareCommands";
import { formatSize } from "../../app/pieces/format";
import { useFrame } from "../../app/Frame";
import { cancelShare, sendItems, SHARE_KEYS } from "../../app/share/client";
import type { ShareSeed } from "../../app/share/frame";
import { isInFlight, itemsText, statusWord } from "../../app/share/words";
import { readFlagOff, readText, writeFlag, writeText } from "../../app/bridge/storage";
import { push, toastError } from "../../app/pieces/toasts";
import {
  defaultItems,
  seededItems,
  sendOrder,
  sortKeyOf,
  SORT_WORDS,
  tickState,
  type SortKey,
} from "./logic";
import { Bar, type CoverLookup, Covers, DeviceMap, messageOf } from "./SharePieces";
import { itemsCache, itemsOf, selection } from "./sendSelection";

interface LibSeries {
  title: string;
  path?: string;
  vols?: number;
  chapters?: number;
  size?: number;
  mtime?: number;
}

export function SendTab({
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
