// The bell at the foot of the rail and the centre behind it: new chapters, the maker's news, the
// activity log and the queue of running jobs, each a tab with its count.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { onAppEvent } from "../bridge/appEvents";
import { cancelJob, subscribeJobs, type JobListing } from "../bridge/jobs";
import {
  activityLine,
  activitySeenAt,
  clearActivity,
  markActivitySeen,
  readActivity,
  timeAgo,
  type ActivityRecord,
} from "../notify/activity";
import { markNewsRead, useNewsState } from "../notify/news";
import { useDownloadQueue } from "../downloads/store";
import { openUrl } from "../plugins/opener";
import { useUpdates } from "../newChapters/store";
import type { UpdateEntry } from "../newChapters/updates";
import { badgeCount, badgeText, openingTab, queueRows, type CentreTab } from "./centre";
import "./centre.css";

function useActivity(): [ActivityRecord[], number] {
  const read = () => [readActivity(), activitySeenAt()] as [ActivityRecord[], number];
  const [state, setState] = useState(read);
  useEffect(() => onAppEvent("kavrel:notifications", () => setState(read())), []);
  return state;
}

function useJobs(): JobListing[] {
  const [jobs, setJobs] = useState<JobListing[]>([]);
  useEffect(() => subscribeJobs(setJobs), []);
  return jobs;
}

const TABS: { id: CentreTab; label: string }[] = [
  { id: "updates", label: "Updates" },
  { id: "news", label: "News" },
  { id: "activity", label: "Activity" },
  { id: "queue", label: "Queue" },
];

function BellIcon() {
  return (
    <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
      <path
        d="M10 2.5a5 5 0 0 0-5 5v3.2L3.6 13.5h12.8L15 10.7V7.5a5 5 0 0 0-5-5zM8 15.5a2 2 0 0 0 4 0"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function NotificationBell({
  expanded,
  onOpenDownloads,
  onOpenUpdate,
  onDownloadUpdate,
}: {
  expanded: boolean;
  onOpenDownloads?: () => void;
  /** Opens the series of an updates row; its "Download" checks it for new chapters. */
  onOpenUpdate?: (entry: UpdateEntry) => void;
  onDownloadUpdate?: (entry: UpdateEntry) => void;
}) {
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<CentreTab>("activity");
  const [records, seenAt] = useActivity();
  const news = useNewsState();
  const jobs = useJobs();
  const updates = useUpdates().entries;
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: 0, bottom: 0 });
  const counts = {
    updates: updates.length,
    unreadNews: news.unread,
    newActivity: records.filter((r) => r.at > seenAt).length,
    queue: jobs.length,
  };
  const badge = badgeCount(counts);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  // The seen time moves on when the centre opens; the Activity tab counts from the time before.
  const [openedSeen, setOpenedSeen] = useState(seenAt);
  // Items read by opening the News tab keep their dot while the centre stays open.
  const [openedUnread, setOpenedUnread] = useState<ReadonlySet<string>>(new Set());
  const toggle = () => {
    if (open) return close(false);
    setTab(openingTab(counts));
    setOpenedSeen(activitySeenAt());
    setOpenedUnread(new Set(news.items.filter((n) => n.unread).map((n) => n.id)));
    setOpen(true);
    markActivitySeen();
  };
  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const r = button.current.getBoundingClientRect();
    setPlace({ left: r.right + 10, bottom: Math.max(8, window.innerHeight - r.bottom) });
  }, [open, expanded]);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!panel.current?.contains(t) && !button.current?.contains(t)) close(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close(true);
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
  // Everything listed on the News tab counts as read.
  const newsIds = news.items
    .filter((n) => n.unread)
    .map((n) => n.id)
    .join("\n");
  useEffect(() => {
    if (open && tab === "news" && newsIds) markNewsRead(newsIds.split("\n"));
  }, [open, tab, newsIds]);

  const tabCount: Record<CentreTab, number> = {
    updates: counts.updates,
    news: counts.unreadNews,
    activity: records.filter((r) => r.at > openedSeen).length,
    queue: counts.queue,
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className={"rail-btn rail-bell" + (open ? " active" : "")}
        title="Notifications"
        aria-label={badge > 0 ? `Notifications, ${badge} new` : "Notifications"}
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={toggle}
      >
        <BellIcon />
        {expanded && <span className="rail-label">Notifications</span>}
        {badge > 0 && <span className="rail-badge nc-badge">{badgeText(badge)}</span>}
      </button>
      {open &&
        createPortal(
          <div
            ref={panel}
            className="nc-panel kav-pop"
            data-state="open"
            role="dialog"
            aria-label="Notifications"
            style={{ left: place.left, bottom: place.bottom }}
          >
            <div className="nc-tabs" role="tablist">
              {TABS.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="tab"
                  aria-selected={tab === t.id}
                  className={"nc-tab" + (tab === t.id ? " on" : "")}
                  onClick={() => setTab(t.id)}
                >
                  {t.label}
                  {tabCount[t.id] > 0 && <span className="nc-count">{tabCount[t.id]}</span>}
                </button>
              ))}
            </div>
            <div className="nc-body" role="tabpanel">
              {tab === "updates" &&
                (updates.length === 0 ? (
                  <p className="nc-empty">
                    You're all caught up. New chapters for series in your library — or ones you follow in
                    Discover — show here.
                  </p>
                ) : (
                  updates.map((u) => (
                    <UpdateRow
                      key={u.id}
                      entry={u}
                      onOpen={() => {
                        close(false);
                        onOpenUpdate?.(u);
                      }}
                      onDownload={() => onDownloadUpdate?.(u)}
                    />
                  ))
                ))}
              {tab === "news" &&
                (news.items.length === 0 ? (
                  <p className="nc-empty">
                    No news right now. Announcements from the Kavrel team show up here.
                  </p>
                ) : (
                  news.items.map((n) => (
                    <div key={n.id} className="nc-row">
                      <span
                        className={"nc-dot" + (n.unread || openedUnread.has(n.id) ? " accent" : " none")}
                        aria-hidden="true"
                      />
                      <div className="nc-main">
                        <div className="nc-title">{n.title}</div>
                        {n.body && <div className="nc-text">{n.body}</div>}
                        <div className="nc-meta">
                          {n.date && Number.isFinite(Date.parse(n.date)) && (
                            <span>{new Date(Date.parse(n.date)).toLocaleDateString()}</span>
                          )}
                          {n.url && (
                            <button
                              type="button"
                              className="kav-link"
                              onClick={() => void openUrl(n.url).catch(() => {})}
                            >
                              {(n.cta || "Open") + " ↗"}
                            </button>
                          )}
                        </div>
                      </div>
                    </div>
                  ))
                ))}
              {tab === "activity" &&
                (records.length === 0 ? (
                  <p className="nc-empty">
                    No activity yet. Download events (started, finished, failed) will be logged here with
                    timestamps.
                  </p>
                ) : (
                  <>
                    {records.map((r) => {
                      const line = activityLine(r);
                      return (
                        <div key={r.id} className="nc-row">
                          <span className={"nc-dot " + line.colour} aria-hidden="true" />
                          <div className="nc-main">
                            <div className="nc-title">
                              {typeof r.title === "string" && r.title ? r.title : "Series"}
                            </div>
                            <div className="nc-text">{line.verb}</div>
                            {line.detail && <div className="nc-detail">{line.detail}</div>}
                          </div>
                          <span className="nc-when">{timeAgo(r.at)}</span>
                        </div>
                      );
                    })}
                    <button type="button" className="kav-link nc-clear" onClick={clearActivity}>
                      Clear activity
                    </button>
                  </>
                ))}
              {tab === "queue" && <QueueTab jobs={jobs} />}
              {tab === "queue" && onOpenDownloads && (
                <DownloadsRow
                  onOpen={() => {
                    close(false);
                    onOpenDownloads();
                  }}
                />
              )}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}

function QueueTab({ jobs }: { jobs: JobListing[] }) {
  const [now, setNow] = useState(Date.now);
  const anyRunning = jobs.some((j) => j.running);
  useEffect(() => {
    if (!anyRunning) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [anyRunning]);
  if (jobs.length === 0)
    return (
      <p className="nc-empty">
        Nothing running. When you start several Organize, Optimize or Duplicates jobs, they line up here and
        run one at a time.
      </p>
    );
  return (
    <>
      {queueRows(jobs, now).map((r) => (
        <div key={r.id} className="nc-row">
          <span className={"nc-dot" + (r.running ? " green pulse" : " dim")} aria-hidden="true" />
          <div className="nc-main">
            <div className="nc-title">{r.label}</div>
            <div className="nc-text">{r.status}</div>
          </div>
          {r.action && (
            <button type="button" className="kav-btn" title={r.action.title} onClick={() => cancelJob(r.id)}>
              {r.action.label}
            </button>
          )}
        </div>
      ))}
    </>
  );
}

/** The downloads run on a line of their own; the row opens their page. */
function DownloadsRow({ onOpen }: { onOpen: () => void }) {
  const { pending } = useDownloadQueue();
  if (pending === 0) return null;
  return (
    <button type="button" className="nc-row nc-downloads" onClick={onOpen}>
      <span className="nc-dot accent" aria-hidden="true" />
      <div className="nc-main">
        <div className="nc-title">Downloads · {pending} in queue</div>
        <div className="nc-text">separate line</div>
      </div>
    </button>
  );
}

/** "+3 new chapters", or a plain notice for followed series (their count is not known). */
export function updateLine(entry: UpdateEntry): string {
  const count =
    entry.newCount > 0
      ? `+${entry.newCount} new ${entry.newCount === 1 ? "chapter" : "chapters"}`
      : "New chapters available";
  return entry.followed ? `${count} · following` : count;
}

function UpdateRow({
  entry,
  onOpen,
  onDownload,
}: {
  entry: UpdateEntry;
  onOpen: () => void;
  onDownload: () => void;
}) {
  return (
    <div className="nc-row nc-update">
      <button type="button" className="nc-update-open" onClick={onOpen}>
        {entry.cover ? (
          <img className="nc-cover" src={entry.cover} alt="" width={34} height={48} loading="lazy" />
        ) : (
          <span className="nc-cover" aria-hidden="true" />
        )}
        <div className="nc-main">
          <div className="nc-title">{entry.title}</div>
          <div className="nc-text">{updateLine(entry)}</div>
        </div>
      </button>
      <button
        type="button"
        className="kav-btn"
        aria-label={`Download the new chapters of ${entry.title}`}
        title={`Download the new chapters of ${entry.title}`}
        onClick={onDownload}
      >
        Download
      </button>
    </div>
  );
}
