// One plug-in card: icon, name with its explanatory tip, state badge, tagline, version and pills,
// the folded feature list, the release-note bar with its dialog, a note and the actions.
import { useState, type ReactNode } from "react";

import { useModalDialog } from "../../app/pieces/dialogs";
import { markPluginSeen, type ReleaseEntry } from "../../app/features/notes";
import { InfoTip } from "../../app/pieces/Tooltip";
import { foldFeatures, noteBar, type Feature } from "./cards";

export type CardState = "connected" | "starting" | "stopped" | "paused" | "absent" | "on" | "off";

const STATE_TEXT: Record<CardState, string> = {
  connected: "Connected",
  starting: "Starting up…",
  stopped: "Installed · stopped",
  paused: "Paused · starts when needed",
  absent: "Not connected",
  on: "On",
  off: "Off",
};

export function StateBadge({ state }: { state: CardState | string }) {
  const known = (state in STATE_TEXT ? state : "absent") as CardState;
  return (
    <span className={`plg-badge plg-badge-${known}`}>
      <span className="plg-dot" aria-hidden="true" />
      {STATE_TEXT[known]}
    </span>
  );
}

export interface PendingUpdate {
  rawJson?: Record<string, unknown>;
}

export interface PluginCardProps {
  id: string;
  icon: ReactNode;
  name: string;
  description: ReactNode;
  state: CardState;
  tagline: string;
  version?: string | null;
  pills?: ReactNode;
  features: Feature[];
  /** The plug-in whose release notes the card shows, if any. */
  notesOf?: string;
  update?: PendingUpdate | null;
  onInstallUpdate?: () => void;
  note?: ReactNode;
  actions?: ReactNode;
  footer?: ReactNode;
}

export function PluginCard(p: PluginCardProps) {
  const [expanded, setExpanded] = useState(false);
  const { shown, fold } = foldFeatures(p.features, expanded);
  return (
    <article className="plg-card" data-plugin={p.id} aria-label={p.name}>
      <header className="plg-head">
        <span className="plg-icon" aria-hidden="true">
          {p.icon}
        </span>
        <div className="plg-title">
          <div className="plg-name-row">
            <h2 className="plg-name">{p.name}</h2>
            <InfoTip label={`What ${p.name} does`} body={p.description} />
            <StateBadge state={p.state} />
          </div>
          <div className="plg-sub">
            <span className="plg-tagline">{p.tagline}</span>
            {p.version && <span className="plg-version">v{p.version}</span>}
            {p.pills}
          </div>
        </div>
      </header>
      <ul className="plg-features">
        {shown.map((f) => (
          <li key={f.text} className={f.soon ? "soon" : "ready"}>
            <span className="plg-mark" aria-hidden="true">
              {f.soon ? "" : "✓"}
            </span>
            {f.soon && <span className="plg-soon">SOON</span>}
            <span>{f.text}</span>
          </li>
        ))}
      </ul>
      {fold && (
        <button
          type="button"
          className="kav-link plg-fold"
          aria-expanded={expanded}
          onClick={() => setExpanded((x) => !x)}
        >
          {fold}
        </button>
      )}
      {p.notesOf && (
        <NoteBarView id={p.notesOf} name={p.name} update={p.update ?? null} onInstall={p.onInstallUpdate} />
      )}
      {p.note && <div className="plg-note">{p.note}</div>}
      {p.actions && <div className="plg-actions">{p.actions}</div>}
      {p.footer}
    </article>
  );
}

function NoteBarView({
  id,
  name,
  update,
  onInstall,
}: {
  id: string;
  name: string;
  update: PendingUpdate | null;
  onInstall?: () => void;
}) {
  const [hidden, setHidden] = useState(false);
  const [open, setOpen] = useState(false);
  const bar = noteBar(id, update);
  if (!bar || hidden) return null;
  const dismiss = () => {
    markPluginSeen(id);
    setHidden(true);
  };
  return (
    <div className={"plg-notebar" + (bar.pending ? " pending" : "")}>
      <span className="plg-notebar-kind">{bar.pending ? "Update available" : "Updated"}</span>
      <span className="plg-version">v{bar.version}</span>
      <span className="plg-notebar-first">{bar.first}</span>
      <button type="button" className="kav-link" onClick={() => setOpen(true)}>
        {bar.link}
      </button>
      {bar.pending ? (
        <button type="button" className="kav-btn accent-solid plg-small" onClick={onInstall}>
          Update
        </button>
      ) : (
        <button
          type="button"
          className="kav-icon-btn"
          aria-label={`Dismiss ${name} update notes`}
          title={`Dismiss ${name} update notes`}
          onClick={dismiss}
        >
          ×
        </button>
      )}
      {open && (
        <NotesDialog
          name={name}
          entries={bar.entries}
          pending={bar.pending}
          onClose={() => setOpen(false)}
          onGotIt={() => {
            setOpen(false);
            dismiss();
          }}
          onUpdate={() => {
            setOpen(false);
            onInstall?.();
          }}
        />
      )}
    </div>
  );
}

const KINDS = [
  ["new", "New"],
  ["improved", "Improved"],
  ["fixed", "Fixed"],
] as const;

function NotesDialog({
  name,
  entries,
  pending,
  onClose,
  onGotIt,
  onUpdate,
}: {
  name: string;
  entries: ReleaseEntry[];
  pending: boolean;
  onClose(): void;
  onGotIt(): void;
  onUpdate(): void;
}) {
  const { props } = useModalDialog();
  const version = entries[0]!.version;
  return (
    <div
      className="kav-dim"
      onPointerDown={(e) => e.target === e.currentTarget && onClose()}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        e.stopPropagation();
        onClose();
      }}
    >
      <div
        {...props}
        aria-labelledby={undefined}
        aria-label={`${name} v${version}: what's new`}
        className="kav-confirm plg-notes"
      >
        <div className="kav-confirm-eyebrow">{pending ? "Update available" : "What's new"}</div>
        <h2 className="kav-confirm-title">
          {name} v{version}
        </h2>
        {entries.map((e) => (
          <section key={e.version} className="plg-notes-entry">
            {entries.length > 1 && <h3>v{e.version}</h3>}
            {KINDS.filter(([k]) => (e[k] ?? []).length > 0).map(([k, label]) => (
              <div key={k}>
                <h4>{label}</h4>
                <ul>
                  {e[k]!.map((t) => (
                    <li key={t}>{t}</li>
                  ))}
                </ul>
              </div>
            ))}
          </section>
        ))}
        <div className="kav-confirm-buttons">
          {pending ? (
            <>
              <button type="button" className="kav-btn" onClick={onClose}>
                Later
              </button>
              <button type="button" className="kav-btn accent-solid" onClick={onUpdate}>
                Update Kavrel
              </button>
            </>
          ) : (
            <button type="button" className="kav-btn accent-solid" autoFocus onClick={onGotIt}>
              Got it
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
