// The Share page's history of what was received and sent.
import { useState } from "react";
import { openFolder } from "../../app/bridge/commands";
import { formatSize } from "../../app/pieces/format";
import { useFrame } from "../../app/Frame";
import { clearShareHistory, forgetHistoryItem, type HistoryRecord } from "../../app/share/client";
import { itemsText, seriesText, statusWord } from "../../app/share/words";
import { groupByDay } from "./logic";
import { type CoverLookup, Covers } from "./SharePieces";

export function HistoryView({ history, covers }: { history: HistoryRecord[]; covers: CoverLookup }) {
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
