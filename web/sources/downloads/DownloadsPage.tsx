// The Downloads page: the queue as it runs (what downloads now, what waits, what finished or
// failed) with its controls, the large-queue warning, the account's download history and the
// data this device used.
import { useEffect, useLayoutEffect, useState } from "react";

import { lastDownloadsLog, fetchDownloadsLog } from "../../app/account/sync";
import { deviceId } from "../../app/account/client";
import { onAppEvent } from "../../app/bridge/appEvents";
import { inDesktop } from "../../app/bridge/bridge";
import { deleteSeries, openFolder } from "../../app/bridge/commands";
import { canDelete, deletionPaths, spacingSeconds, type QueueItem } from "../../app/downloads/queue";
import { downloadQueue, useDownloadQueue, useLiveProgress } from "../../app/downloads/store";
import { formatUsage, usageSummary, USAGE_EVENT } from "../../app/downloads/usage";
import { useFrame } from "../../app/Frame";
import { CoverImage } from "../../app/pieces/CoverImage";
import { PageHeader } from "../../app/pieces/pieces";
import { watcherTarget } from "../../app/roots/roots";
import { storedRoots } from "../../app/roots/store";
import { watcherRescan } from "../../app/model/scan";
import { push, toastError } from "../../app/pieces/toasts";
import {
  countdown,
  deleteManyRequest,
  deleteOneRequest,
  finishedLine,
  groupByDay,
  headerLine,
  historyEntries,
  historyLine,
  largeQueue,
  librarySeriesOf,
  metaLine,
  readVolumeOf,
  rowNotes,
  sections,
  seriesFolder,
  speedText,
  statusLabel,
  type HistoryEntry,
} from "./downloadsPage";
import "./downloads.css";

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const NOT_IN_LIBRARY = "This series isn't in your library yet — try rescanning.";

/** The time, re-read every 500 ms until `until` has passed. */
function useCountdownClock(until: number): number {
  const [now, setNow] = useState(() => Date.now());
  useLayoutEffect(() => {
    // Read before the first paint of a new countdown, so it never shows a stale figure.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setNow(Date.now());
    const timer = setInterval(() => {
      const t = Date.now();
      setNow(t);
      if (t >= until) clearInterval(timer);
    }, 500);
    return () => clearInterval(timer);
  }, [until]);
  return now;
}

export default function DownloadsPage() {
  const frame = useFrame();
  const { items, nextStartAt } = useDownloadQueue();
  const queue = downloadQueue();
  const spacing = spacingSeconds();
  const now = useCountdownClock(nextStartAt);
  const { inProgress, finished } = sections(items);
  const [selecting, setSelecting] = useState(false);
  const [picked, setSelected] = useState<Set<string>>(new Set());
  const desktop = inDesktop();
  const doneItems = finished.filter((i) => i.status === "done");
  // Only done items can be selected; one that is no longer done drops out.
  const selected = new Set(doneItems.filter((i) => picked.has(i.id)).map((i) => i.id));
  const chosen = doneItems.filter((i) => selected.has(i.id));
  const wait = countdown(nextStartAt, now);
  const firstQueued = inProgress.find((i) => i.status === "queued");
  const warning = largeQueue(inProgress, spacing);

  const rescan = () => void watcherRescan(watcherTarget);
  const deleteOne = async (item: QueueItem) => {
    const request = deleteOneRequest(item);
    if (!request) return queue.remove(item.id);
    if ((await frame.askConfirm(request)) !== true) return;
    try {
      await deleteSeries(storedRoots(), deletionPaths(item));
      queue.remove(item.id);
      rescan();
      push(`Moved ${item.title} to the Recycle Bin.`, { kind: "success" });
    } catch (e) {
      toastError(messageOf(e));
    }
  };
  const deleteMany = async (list: QueueItem[]) => {
    const ask = deleteManyRequest(list);
    const finish = () => {
      queue.removeMany(list.map((i) => i.id));
      setSelected(new Set());
      setSelecting(false);
    };
    if (!ask) return finish();
    if ((await frame.askConfirm(ask.request)) !== true) return;
    try {
      await deleteSeries(storedRoots(), ask.paths);
      finish();
      rescan();
      push(`Moved ${list.length} downloads to the Recycle Bin.`, { kind: "success" });
    } catch (e) {
      toastError(messageOf(e));
    }
  };
  const openSeries = (item: QueueItem, read: boolean) => {
    const card = librarySeriesOf(item, frame.library);
    if (!card) return toastError(NOT_IN_LIBRARY);
    if (!read) return frame.openSeries(card);
    const volume = readVolumeOf(item);
    frame.readSeries(card, volume === null ? "start" : { volume });
  };

  const rowProps = {
    desktop,
    selecting,
    onToggle: (id: string) =>
      setSelected((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    onDelete: (i: QueueItem) => void deleteOne(i),
    onOpen: (i: QueueItem, read: boolean) => openSeries(i, read),
  };

  return (
    <div className="dl-page">
      <PageHeader title="Downloads">
        {selecting ? (
          <>
            <button
              type="button"
              className="kav-btn"
              onClick={() => setSelected(new Set(doneItems.map((i) => i.id)))}
            >
              Select all
            </button>
            <span className="dl-selected">{chosen.length} selected</span>
            <button
              type="button"
              className="kav-btn danger-solid"
              disabled={chosen.length === 0}
              onClick={() => void deleteMany(chosen)}
            >
              Delete {chosen.length}
            </button>
            <button type="button" className="kav-btn" onClick={() => setSelecting(false)}>
              Done
            </button>
          </>
        ) : (
          doneItems.length > 0 &&
          desktop && (
            <button type="button" className="kav-btn" onClick={() => setSelecting(true)}>
              Select
            </button>
          )
        )}
        {finished.length > 0 && (
          <button type="button" className="kav-btn" onClick={() => queue.clearFinished()}>
            Clear finished
          </button>
        )}
      </PageHeader>
      <p className="dl-line">{headerLine(inProgress.length, spacing)}</p>

      {warning && (
        <div className="dl-warning" role="note">
          <b>{warning.title}</b>
          <p>{warning.text}</p>
        </div>
      )}

      {items.length === 0 && (
        <div className="dl-empty">
          <h2>No downloads yet</h2>
          <p>
            Open a series you don&apos;t own in Discover and choose Download. They&apos;ll download here, one
            after another.
          </p>
          <button type="button" className="kav-btn accent-solid" onClick={frame.goDiscover}>
            Browse Discover
          </button>
        </div>
      )}

      {inProgress.length > 0 && (
        <section className="dl-section" aria-label="In progress">
          <h2 className="dl-section-title">In progress · {inProgress.length}</h2>
          {inProgress.map((item) => (
            <DownloadRow
              key={item.id}
              item={item}
              lead={item.status === "active"}
              startsIn={item === firstQueued && wait > 0 ? wait : 0}
              checked={false}
              {...rowProps}
            />
          ))}
        </section>
      )}
      {finished.length > 0 && (
        <section className="dl-section" aria-label="Finished">
          <h2 className="dl-section-title">Finished · {finished.length}</h2>
          {finished.map((item) => (
            <DownloadRow
              key={item.id}
              item={item}
              lead={false}
              startsIn={0}
              checked={selected.has(item.id)}
              {...rowProps}
            />
          ))}
        </section>
      )}
      <History doneCount={doneItems.length} />
      <UsageBlock />
    </div>
  );
}

interface RowProps {
  item: QueueItem;
  lead: boolean;
  startsIn: number;
  desktop: boolean;
  selecting: boolean;
  checked: boolean;
  onToggle(id: string): void;
  onDelete(item: QueueItem): void;
  onOpen(item: QueueItem, read: boolean): void;
}

function DownloadRow({
  item,
  lead,
  startsIn,
  desktop,
  selecting,
  checked,
  onToggle,
  onDelete,
  onOpen,
}: RowProps) {
  const queue = downloadQueue();
  const live = useLiveProgress(item.status === "active" ? item.id : null);
  const progress = item.status === "active" ? live : item.status === "paused" ? item.progress : null;
  const done = item.status === "done";
  const folder = item.status !== "queued" ? seriesFolder(item) : "";
  const status = startsIn > 0 ? `Starts in ${startsIn}s` : statusLabel[item.status];
  const tone = startsIn > 0 ? "accent" : item.status;
  const pct = progress && progress.total > 0 ? Math.round((progress.done / progress.total) * 100) : 0;
  const notes = rowNotes(item);
  const deletable = desktop && canDelete(item);

  return (
    <div className={"dl-row" + (lead ? " lead" : "")} data-status={item.status}>
      {selecting && done && (
        <input
          type="checkbox"
          className="dl-check"
          aria-label={`Select ${item.title}`}
          checked={checked}
          onChange={() => onToggle(item.id)}
        />
      )}
      <div className="dl-cover-box">
        {done ? (
          <button
            type="button"
            className="dl-cover-btn"
            title={`Open ${item.title} in your library`}
            onClick={() => onOpen(item, false)}
          >
            <CoverImage src={item.cover} alt="" style={{ width: lead ? 72 : 42, aspectRatio: "2 / 3" }} />
          </button>
        ) : (
          <CoverImage src={item.cover} alt="" style={{ width: lead ? 72 : 42, aspectRatio: "2 / 3" }} />
        )}
        {done && (
          <button
            type="button"
            className="dl-read"
            aria-label={`Read ${item.title} now`}
            title={`Read ${item.title} now`}
            onClick={() => onOpen(item, true)}
          >
            ▶
          </button>
        )}
      </div>
      <div className="dl-body">
        <div className="dl-title-line">
          {done ? (
            <button type="button" className="kav-link dl-title link" onClick={() => onOpen(item, false)}>
              {item.title}
            </button>
          ) : (
            <span className="dl-title">{item.title}</span>
          )}
          <span className="dl-status" data-tone={tone}>
            {status}
          </span>
        </div>
        <div className="dl-meta">{metaLine(item)}</div>
        {(done || item.status === "error" || item.status === "cancelled") && (
          <div className="dl-meta">{finishedLine(item)}</div>
        )}
        {progress && (
          <div className="dl-progress">
            <div className="dl-progress-text">
              <span>
                {item.status === "paused"
                  ? "Paused · resume to continue"
                  : (progress.phase === "organize" ? "Packing volumes · " : "") +
                    (progress.label || "Starting…")}
              </span>
              {item.status === "active" && (progress.bytes_per_sec ?? 0) > 0 && (
                <span>{speedText(progress.bytes_per_sec!)}</span>
              )}
              <span>{pct}%</span>
            </div>
            <div
              className="dl-bar"
              role="progressbar"
              aria-valuenow={pct}
              aria-valuemin={0}
              aria-valuemax={100}
            >
              <div style={{ width: `${pct}%` }} />
            </div>
          </div>
        )}
        {notes.map((n) => (
          <p key={n} className={"dl-note" + (item.status === "error" && n === item.error ? " error" : "")}>
            {n}
          </p>
        ))}
      </div>
      <div className="dl-buttons">
        {item.status === "active" && (
          <>
            <button type="button" className="kav-btn small" onClick={() => queue.pause(item.id)}>
              Pause
            </button>
            <button type="button" className="kav-btn small danger-solid" onClick={() => queue.cancelActive()}>
              Cancel
            </button>
          </>
        )}
        {item.status === "paused" && (
          <button type="button" className="kav-btn small" onClick={() => queue.resume(item.id)}>
            Resume
          </button>
        )}
        {folder && desktop && (
          <button
            type="button"
            className="kav-btn small"
            title="Open the series folder on disk"
            onClick={() => void openFolder(folder)}
          >
            Open folder
          </button>
        )}
        {deletable && (
          <button type="button" className="kav-btn small" onClick={() => onDelete(item)}>
            {item.status === "cancelled"
              ? "Delete the partially downloaded files"
              : "Delete downloaded files"}
          </button>
        )}
        {(item.status === "error" || item.status === "cancelled") && (
          <button type="button" className="kav-btn small" onClick={() => queue.retry(item.id)}>
            Retry
          </button>
        )}
        {item.status !== "active" && (
          <button
            type="button"
            className="kav-icon-btn"
            aria-label={`Remove ${item.title}`}
            title="Remove"
            onClick={() => queue.remove(item.id)}
          >
            ×
          </button>
        )}
      </div>
    </div>
  );
}

const FIRST = 8;
const MORE = 20;

function History({ doneCount }: { doneCount: number }) {
  const [log, setLog] = useState<HistoryEntry[]>(() => historyEntries(lastDownloadsLog()));
  const [now, setNow] = useState(() => Date.now());
  const [device, setDevice] = useState("");
  const [shown, setShown] = useState(FIRST);
  useEffect(() => {
    let wanted = true;
    const read = () =>
      void fetchDownloadsLog().then((l) => {
        if (!wanted) return;
        setLog(historyEntries(l));
        setNow(Date.now());
      });
    read();
    const stop = onAppEvent("kavrel:downloads-logged", read);
    return () => {
      wanted = false;
      stop();
    };
  }, [doneCount]);
  useEffect(() => {
    void deviceId().then(setDevice);
  }, []);
  if (log.length === 0) return null;
  const groups = groupByDay(log.slice(0, shown), now);
  return (
    <section className="dl-section dl-history" aria-label="History">
      <h2 className="dl-section-title">
        History <span className="dl-note-inline">Synced to your account</span>
      </h2>
      {groups.map((g) => (
        <div key={g.label} className="dl-day">
          <h3 className="dl-day-title">{g.label}</h3>
          {g.entries.map((e, i) => (
            <div key={e.id || `${e.at}-${i}`} className="dl-hist">
              <CoverImage src={e.cover} alt="" style={{ width: 30, aspectRatio: "2 / 3" }} />
              <span className="dl-hist-title">{e.title}</span>
              <span className="dl-meta">{historyLine(e)}</span>
              {e.device && device && e.device !== device && (
                <span className="dl-pill" title="Downloaded on another device">
                  Another device
                </span>
              )}
              <span className="dl-meta dl-hist-time">
                {new Date(e.at).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })}
              </span>
            </div>
          ))}
        </div>
      ))}
      <div className="dl-hist-foot">
        <span className="dl-meta">
          {Math.min(shown, log.length)} of {log.length}
        </span>
        {shown < log.length && (
          <button type="button" className="kav-link" onClick={() => setShown((s) => s + MORE)}>
            Show {Math.min(MORE, log.length - shown)} more
          </button>
        )}
        {shown > FIRST && (
          <button type="button" className="kav-link" onClick={() => setShown(FIRST)}>
            Show less
          </button>
        )}
      </div>
    </section>
  );
}

function UsageBlock() {
  const [usage, setUsage] = useState(() => usageSummary());
  useEffect(() => {
    const read = () => setUsage(usageSummary());
    const stop = onAppEvent(USAGE_EVENT, read);
    const timer = setInterval(read, 60_000);
    return () => {
      stop();
      clearInterval(timer);
    };
  }, []);
  if (!(usage.all > 0)) return null;
  const cells: [string, number][] = [
    ["Today", usage.today],
    ["7 days", usage.week],
    ["30 days", usage.month],
    ["12 months", usage.year],
    ["All time", usage.all],
  ];
  return (
    <section className="dl-section" aria-label="Data used on this device">
      <h2 className="dl-section-title">Data used on this device</h2>
      <div className="dl-usage">
        {cells.map(([label, bytes]) => (
          <div key={label} className="dl-usage-cell">
            <span className="dl-usage-value">{formatUsage(bytes)}</span>
            <span className="dl-meta">{label}</span>
          </div>
        ))}
      </div>
    </section>
  );
}
