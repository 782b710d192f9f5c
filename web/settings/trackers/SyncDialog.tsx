// The sync dialog: previews what a site would get (or what its list would change here), then
// sends or imports the rows left ticked.
import { useEffect, useRef, useState } from "react";
import type { SiteId } from "../../app/trackers/common";
import { normTitle, STATUS_WORDS } from "../../app/trackers/rules";
import { allTrackers, refreshTrackerList } from "../../app/trackers/store";
import type { Progress } from "../../app/trackers/records";
import { applyImport, previewImport, type ImportPreview } from "../../app/trackers/importList";
import { previewSend, sendChanges, type SendPreview } from "../../app/trackers/bulkSend";
import { statusLabel } from "../../app/model/collections";
import { counted, errorText, Modal, numbersText } from "./parts";

const PHASES: Record<string, (name: string) => string> = {
  numbers: () => "Reading chapter numbers from your files",
  match: (n) => `Matching your series with ${n}`,
  compare: () => "Comparing with your list",
  list: (n) => `Fetching your ${n} list`,
  send: (n) => `Sending to ${n}`,
};

export function SyncDialog({
  site,
  mode,
  onClose,
}: {
  site: SiteId;
  mode: "push" | "pull";
  onClose(): void;
}) {
  const c = allTrackers().find((t) => t.id === site)!;
  const [progress, setProgress] = useState<Progress | null>({ done: 0, total: 0 });
  const [push, setPush] = useState<SendPreview | null>(null);
  const [pull, setPull] = useState<ImportPreview | null>(null);
  const [error, setError] = useState("");
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [result, setResult] = useState<{ title: string; detail: string } | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    const report = (p: Progress) => alive.current && setProgress(p);
    (async () => {
      try {
        if (mode === "push") {
          const p = await previewSend(site, report);
          if (!alive.current) return;
          setPush(p);
          setTicked(new Set(p.rows.filter((r) => r.kind !== "new" || !r.estimated).map((r) => "p:" + r.key)));
        } else {
          report({ phase: "list", done: 0, total: 0 });
          const list = await refreshTrackerList(site, true);
          const p = await previewImport(site, list, report);
          if (!alive.current) return;
          setPull(p);
          setTicked(
            new Set([
              ...p.progress.filter((r) => !r.estimated).map((r) => "r:" + r.key),
              ...p.statuses.filter((r) => !r.from).map((r) => "s:" + r.id),
              ...p.lists.map((r) => "l:" + r.name),
            ]),
          );
        }
      } catch (e) {
        if (alive.current) setError(errorText(e, `${c.name} didn't answer.`));
      }
      if (alive.current) setProgress(null);
    })();
    return () => void (alive.current = false);
  }, [site, mode, c.name]);

  const working = progress !== null;
  const title = mode === "push" ? `Send to ${c.name}` : `Import from ${c.name}`;
  const toggle = (k: string) => setTicked((t) => (t.has(k) ? (t.delete(k), new Set(t)) : new Set(t).add(k)));

  const groups: {
    name: string;
    note: string;
    rows: { key: string; title: string; line: string; change: string; guessed: boolean }[];
  }[] = [];
  if (push) {
    const row = (r: SendPreview["rows"][number]) => ({
      key: "p:" + r.key,
      title: r.title,
      line: normTitle(r.siteTitle) !== normTitle(r.title) ? `On ${c.name} as “${r.siteTitle}”` : "",
      change:
        r.kind === "new"
          ? `${STATUS_WORDS[r.patch.status ?? "reading"]} ${numbersText(r.patch.progress ?? 0, r.patch.volumes ?? 0)}`
          : `${numbersText(r.before?.progress ?? 0, r.before?.volumes ?? 0)} → ${numbersText(r.patch.progress ?? 0, r.patch.volumes ?? 0)}${
              r.patch.status && r.patch.status !== r.before?.status
                ? ` · ${STATUS_WORDS[r.patch.status]}`
                : ""
            }`,
      guessed: r.estimated,
    });
    groups.push({
      name: "Move forward",
      note: "",
      rows: push.rows.filter((r) => r.kind === "forward").map(row),
    });
    groups.push({
      name: "Mark completed",
      note: "You finished these and the series has ended.",
      rows: push.rows.filter((r) => r.kind === "complete").map(row),
    });
    groups.push({
      name: "Add to your list",
      note: `Read in Kavrel but not on your ${c.name} list yet.`,
      rows: push.rows.filter((r) => r.kind === "new").map(row),
    });
  }
  if (pull) {
    groups.push({
      name: "Reading progress",
      note: `Further along on ${c.name} than in your library. Only moves forward.`,
      rows: pull.progress.map((r) => ({
        key: "r:" + r.key,
        title: r.title,
        line: `${c.name}: ${r.label}`,
        change: `${r.from} read → ${r.to} of ${r.chapters}`,
        guessed: r.estimated,
      })),
    });
    groups.push({
      name: "Reading status",
      note: "Shown in Collections. Ones that would replace a status you set in Kavrel start unticked.",
      rows: pull.statuses.map((r) => ({
        key: "s:" + r.id,
        title: r.title,
        line: r.from ? "You set a different status in Kavrel" : "",
        change: `${statusLabel(r.from) ?? "—"} → ${statusLabel(r.to) ?? r.to}`,
        guessed: false,
      })),
    });
    groups.push({
      name: "Custom lists",
      note: "Each becomes a Kavrel collection with the same name.",
      rows: pull.lists.map((r) => ({
        key: "l:" + r.name,
        title: r.name,
        line: r.exists ? "Adds to your collection with this name" : "Creates a new collection",
        change: `+${counted(r.ids.length, "series", "series")}`,
        guessed: false,
      })),
    });
  }
  const total = groups.reduce((n, g) => n + g.rows.length, 0);
  const count = groups.reduce((n, g) => n + g.rows.filter((r) => ticked.has(r.key)).length, 0);
  const guessedAny = groups.some((g) => g.rows.some((r) => r.guessed));

  const apply = async () => {
    if (push) {
      const rows = push.rows.filter((r) => ticked.has("p:" + r.key));
      setProgress({ phase: "send", done: 0, total: rows.length });
      const r = await sendChanges(site, rows, (p) => alive.current && setProgress(p)).catch((e) => ({
        sent: 0,
        error: errorText(e, ""),
      }));
      if (!alive.current) return;
      setProgress(null);
      setResult(
        r.error
          ? { title: `${r.sent} of ${rows.length} sent`, detail: `${r.error} Send again to try the rest.` }
          : {
              title: `${counted(r.sent, "series", "series")} updated on ${c.name}`,
              detail: `Your list on ${c.site} now matches your library.`,
            },
      );
    } else if (pull) {
      const r = applyImport(
        pull.progress.filter((x) => ticked.has("r:" + x.key)),
        pull.statuses.filter((x) => ticked.has("s:" + x.id)),
        pull.lists.filter((x) => ticked.has("l:" + x.name)),
      );
      const parts = [
        r.moved ? `${counted(r.moved, "series", "series")} moved forward in your library` : "",
        r.statuses ? `${counted(r.statuses, "reading status", "reading statuses")} set in Collections` : "",
        r.lists ? `${counted(r.lists, "collection")} filled` : "",
      ].filter(Boolean);
      setResult({
        title: `Imported from ${c.name}`,
        detail: parts.length ? parts.join(" · ") + "." : "Nothing changed.",
      });
    }
  };

  return (
    <Modal title={title} onClose={onClose} closable={!working} wide className="trk-syncdlg">
      <p className="trk-dim-text">
        {mode === "push" ? `Your library's progress → your ${c.name} list` : `Your ${c.name} list → Kavrel`}
      </p>
      {working && (
        <div className="trk-progress" role="status">
          <span>
            {progress.phase
              ? PHASES[progress.phase]!(c.name)
              : mode === "push"
                ? "Looking at your library"
                : `Fetching your ${c.name} list`}
            …{progress.total > 0 ? ` ${progress.done} / ${progress.total}` : ""}
          </span>
          {progress.total > 0 && (
            <span className="trk-bar">
              <span style={{ width: `${(100 * progress.done) / progress.total}%` }} />
            </span>
          )}
        </div>
      )}
      {error && (
        <div className="trk-result">
          <strong>Couldn't reach {c.name}</strong>
          <p>{error}</p>
        </div>
      )}
      {result ? (
        <div className="trk-result">
          <strong>{result.title}</strong>
          <p>{result.detail}</p>
          <button type="button" className="kav-btn accent-solid" onClick={onClose}>
            Done
          </button>
        </div>
      ) : (
        !working &&
        !error &&
        (push || pull) && (
          <>
            {total === 0 ? (
              <div className="trk-result">
                <strong>
                  {mode === "push" ? `${c.name} is already up to date` : "Nothing new to import"}
                </strong>
                <p>
                  {mode === "push"
                    ? "Every series you've read here is as far along on your list."
                    : `Kavrel already has everything from your ${c.name} list.`}
                </p>
              </div>
            ) : (
              <div className="trk-review">
                <p className="trk-counts">
                  {push
                    ? [
                        [groups[0]!.rows.length, "move forward"],
                        [groups[1]!.rows.length, "to complete"],
                        [groups[2]!.rows.length, "new on your list"],
                        [push.upToDate, "up to date"],
                        [push.completedThere, "completed there, left alone"],
                      ]
                        .filter(([n]) => n)
                        .map(([n, w]) => `${n} ${w}`)
                        .join(" · ")
                    : [
                        `${pull!.progress.length} further on ${c.name}`,
                        counted(pull!.statuses.length, "reading status", "reading statuses"),
                        counted(pull!.lists.length, "custom list"),
                        `${pull!.size} on your ${c.name}`,
                      ].join(" · ")}
                </p>
                {guessedAny && (
                  <p className="trk-guess-note">
                    <span className="trk-pill">≈ guessed</span>: these series have no chapter numbers in their
                    file names, so Kavrel counted their files. Check the number before you tick them.
                  </p>
                )}
                {groups
                  .filter((g) => g.rows.length > 0)
                  .map((g) => {
                    const n = g.rows.filter((r) => ticked.has(r.key)).length;
                    return (
                      <section key={g.name} className="trk-group">
                        <header className="trk-row">
                          <strong>{g.name}</strong>
                          <span className="trk-dim-text">
                            {n}/{g.rows.length}
                          </span>
                          <span className="trk-space" />
                          <button
                            type="button"
                            className="kav-link"
                            onClick={() =>
                              setTicked((t) => {
                                const next = new Set(t);
                                for (const r of g.rows)
                                  if (n === g.rows.length) next.delete(r.key);
                                  else next.add(r.key);
                                return next;
                              })
                            }
                          >
                            {n === g.rows.length ? "Untick all" : "Tick all"}
                          </button>
                        </header>
                        {g.note && <p className="trk-dim-text">{g.note}</p>}
                        {g.rows.map((r) => (
                          <label key={r.key} className="trk-sync-row">
                            <input
                              type="checkbox"
                              checked={ticked.has(r.key)}
                              onChange={() => toggle(r.key)}
                            />
                            <span className="trk-media-body">
                              <strong>{r.title}</strong>
                              {r.line && <span className="trk-dim-text">{r.line}</span>}
                            </span>
                            {r.guessed && (
                              <span
                                className="trk-pill"
                                title="This series' file names carry no chapter numbers, so Kavrel counted its files. Check the number before applying."
                              >
                                ≈ guessed
                              </span>
                            )}
                            <span className="trk-change">{r.change}</span>
                          </label>
                        ))}
                      </section>
                    );
                  })}
              </div>
            )}
            {push && push.unmatched.length > 0 && (
              <details className="trk-unmatched">
                <summary>
                  {push.unmatched.length} not found on {c.name}
                </summary>
                <p className="trk-dim-text">
                  No exact title match. Open the series and use Tracking in its ⋯ menu to pick the right
                  entry.
                </p>
                <ul>
                  {push.unmatched.map((u) => (
                    <li key={u.key}>{u.title}</li>
                  ))}
                </ul>
              </details>
            )}
            {pull && pull.notInCatalog > 0 && (
              <p className="trk-dim-text">
                {counted(pull.notInCatalog, "series", "series")} on your list aren't in Kavrel's catalog, so
                they get no status here.
              </p>
            )}
            <footer className="trk-foot">
              <span className="trk-dim-text">
                {count} of {total} selected
              </span>
              <span className="trk-space" />
              <button type="button" className="kav-btn" onClick={onClose}>
                Cancel
              </button>
              {total > 0 && (
                <button
                  type="button"
                  className="kav-btn accent-solid"
                  disabled={count === 0}
                  onClick={() => void apply()}
                >
                  {mode === "push" ? "Send " : "Apply "}
                  {counted(count, "change")}
                </button>
              )}
            </footer>
          </>
        )
      )}
    </Modal>
  );
}
