// The update dialog: the offer with its release notes, the download and install with a progress
// ring and bar, "ready to restart", and the error with "Try again".
import { useEffect, useState } from "react";

import { useModalDialog } from "../pieces/dialogs";
import { formatSize, plural } from "../pieces/format";
import { platform } from "../titlebar/platform";
import {
  installUpdate,
  parseNotes,
  restartApp,
  type Offer,
  type OfferResult,
  type UpdateProgress,
} from "./updates";
import "./update.css";

export type DialogState = "offer" | "downloading" | "ready" | "error";

const ZERO: UpdateProgress = { downloaded: 0, total: 0, finished: false };
const RING = 2 * Math.PI * 52;

/** What a close request does in a state: nothing while busy, else the caller's result. */
export function closeResult(state: DialogState, busy: boolean): OfferResult | null {
  if (busy || state === "downloading") return null;
  return state === "ready" ? "installed" : state === "error" ? "failed" : "later";
}

export function percentOf(p: UpdateProgress): number | null {
  return p.total > 0 ? Math.min(100, Math.round((p.downloaded / p.total) * 100)) : null;
}

export function UpdateDialog({ offer }: { offer: Offer }) {
  const { update } = offer;
  const { headingId, props } = useModalDialog();
  const [state, setState] = useState<DialogState>("offer");
  const [progress, setProgress] = useState<UpdateProgress>(ZERO);
  const [error, setError] = useState("");
  const [restarting, setRestarting] = useState(false);
  const notes = parseNotes(offer.notes);
  const windows = platform() === "windows";
  const busy = state === "downloading" || restarting;
  const close = () => {
    const result = closeResult(state, busy);
    if (result) offer.close(result);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      const result = closeResult(state, busy);
      if (result) offer.close(result);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [state, busy, offer]);

  const install = async () => {
    setState("downloading");
    setError("");
    setProgress(ZERO);
    const r = await installUpdate(update, setProgress);
    if (r.status === "installed") setState("ready");
    else {
      setError(r.message || "Something went wrong.");
      setState("error");
    }
  };
  const restart = async () => {
    setRestarting(true);
    try {
      await restartApp();
    } catch (e) {
      setRestarting(false);
      setError(e instanceof Error ? e.message : String(e));
      setState("error");
    }
  };

  const p = percentOf(progress);
  const ring = state === "ready" ? 100 : state === "downloading" ? (p ?? 0) : state === "error" ? 100 : 0;
  const spinning = state === "downloading" && p === null;
  const line = progress.finished
    ? windows
      ? "Closing to install…"
      : "Installing…"
    : progress.downloaded > 0
      ? `${formatSize(progress.downloaded)}${progress.total > 0 ? ` of ${formatSize(progress.total)}` : ""}`
      : "Connecting…";

  const texts = {
    offer: {
      eyebrow: "Update available",
      heading: `Kavrel ${update.version} is here`,
      body: "Kavrel is in beta and we ship fixes often. Updating takes about a minute.",
    },
    downloading: {
      eyebrow: "Updating",
      heading: `Installing Kavrel ${update.version}`,
      body: windows
        ? "When the download finishes, Kavrel closes, installs the update and opens again by itself. Your library and reading progress stay as they are."
        : "Keep Kavrel open until it's done. Your library and reading progress stay as they are.",
    },
    ready: {
      eyebrow: "Ready to restart",
      heading: `Kavrel ${update.version} is installed`,
      body: "Restart to open the new version. If you restart later, it opens the next time you launch Kavrel.",
    },
    error: { eyebrow: "Update failed", heading: "The update didn't finish", body: error },
  }[state];

  return (
    <div className="upd-dim" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div {...props} className={"upd-dialog kav-pop upd-" + state} data-state="open" aria-busy={busy}>
        <button
          type="button"
          className="upd-x kav-icon-btn"
          title="Close (Esc)"
          aria-label="Close (Esc)"
          onClick={close}
        >
          ×
        </button>
        <div className={"upd-ring" + (spinning ? " spinning" : "")} aria-hidden="true">
          <svg viewBox="0 0 128 128" width="128" height="128">
            {state !== "offer" && <circle className="upd-ring-track" cx="64" cy="64" r="52" />}
            {state !== "offer" && (
              <circle
                className="upd-ring-fill"
                cx="64"
                cy="64"
                r="52"
                strokeDasharray={RING}
                strokeDashoffset={spinning ? RING * 0.72 : RING * (1 - ring / 100)}
                style={state === "error" ? { stroke: "#e0614a" } : undefined}
              />
            )}
          </svg>
          <img src="/kavrel-icon.png" width={76} height={76} alt="" />
        </div>
        <div className="upd-eyebrow">{texts.eyebrow}</div>
        <h2 id={headingId} className="upd-heading">
          {texts.heading}
        </h2>
        {update.currentVersion && update.currentVersion !== update.version && (
          <div className="upd-chips">
            <span className="upd-chip">v{update.currentVersion}</span>
            <span className="upd-arrow" aria-label="to">
              →
            </span>
            <span className="upd-chip new">v{update.version}</span>
          </div>
        )}
        <p className="upd-body">{texts.body}</p>
        {state === "offer" && notes.length > 0 && (
          <section className="upd-notes">
            <h3>
              What's new · {notes.length} {plural(notes.length, "change")}
            </h3>
            <ul tabIndex={0} aria-label={`What's new in ${update.version}`}>
              {notes.map((n, i) => (
                <li key={i} style={{ animationDelay: `${Math.min(i, 8) * 35 + 120}ms` }}>
                  {n.lead && <b>{n.lead}:</b>} {n.text}
                </li>
              ))}
            </ul>
          </section>
        )}
        {state === "downloading" && (
          <div className="upd-progress">
            <div
              className={"upd-bar" + (p === null ? " indeterminate" : "")}
              role="progressbar"
              aria-valuenow={p ?? undefined}
              aria-valuemin={0}
              aria-valuemax={100}
            >
              <span style={p === null ? undefined : { width: `${Math.max(p, 2)}%` }} />
            </div>
            <div className="upd-line">
              <span>{line}</span>
              {p !== null && <span>{p}%</span>}
            </div>
          </div>
        )}
        <div className="upd-buttons">
          {state === "offer" && (
            <>
              <button type="button" className="kav-btn" onClick={close}>
                Later
              </button>
              <button type="button" className="kav-btn accent-solid" autoFocus onClick={() => void install()}>
                Update now
              </button>
            </>
          )}
          {state === "ready" && (
            <>
              <button type="button" className="kav-btn" disabled={restarting} onClick={close}>
                Restart later
              </button>
              <button
                type="button"
                className="kav-btn accent-solid"
                autoFocus
                disabled={restarting}
                onClick={() => void restart()}
              >
                {restarting ? "Restarting…" : "Restart now"}
              </button>
            </>
          )}
          {state === "error" && (
            <>
              <button type="button" className="kav-btn" onClick={close}>
                Close
              </button>
              <button type="button" className="kav-btn accent-solid" autoFocus onClick={() => void install()}>
                Try again
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
