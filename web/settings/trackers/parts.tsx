// Pieces every tracker view uses: the site mark, the modal frame and the wording helpers.
import { useEffect, useRef, type ReactNode } from "react";

import { useModalDialog } from "../../app/pieces/dialogs";
import type { SiteId, TrackerClient } from "../../app/trackers/common";
import { trackerClient } from "../../app/trackers/store";

const INSET: Partial<Record<SiteId, { margin: number; bg?: string }>> = {
  mangaupdates: { margin: 0.02 },
  kitsu: { margin: 0.14, bg: "#2e2a33" },
  shikimori: { margin: 0.16, bg: "#f2f3f5" },
};

/** A site's small mark: its initial on its colours, on a rounded square. */
export function SiteMark({ site, size = 16, radius }: { site: string; size?: number; radius?: number }) {
  const client: TrackerClient | null = trackerClient(site as SiteId) ?? null;
  const inset = INSET[site as SiteId];
  const r = radius ?? size * 0.26;
  return (
    <span
      className="trk-mark"
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        borderRadius: r,
        background: inset?.bg ?? client?.bg ?? "var(--card2)",
        padding: inset ? size * inset.margin : 0,
      }}
    >
      {client && (
        <span style={{ color: client.color, fontSize: size * 0.62, lineHeight: 1 }}>
          {client.name.slice(0, 1)}
        </span>
      )}
    </span>
  );
}

const open: symbol[] = [];

export function Modal({
  title,
  onClose,
  children,
  wide = false,
  closable = true,
  className = "",
}: {
  title: ReactNode;
  onClose(): void;
  children: ReactNode;
  wide?: boolean;
  closable?: boolean;
  className?: string;
}) {
  const { headingId, props } = useModalDialog();
  // Escape closes the top tracker dialog only, wherever the focus went (a pane redrawn under it).
  const latest = useRef({ onClose, closable });
  useEffect(() => {
    latest.current = { onClose, closable };
  });
  useEffect(() => {
    const me = Symbol("modal");
    open.push(me);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || open[open.length - 1] !== me || !latest.current.closable) return;
      e.stopPropagation();
      latest.current.onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      open.splice(open.indexOf(me), 1);
      document.removeEventListener("keydown", onKey);
    };
  }, []);
  return (
    <div
      className="kav-dim trk-dim"
      onPointerDown={(e) => closable && e.target === e.currentTarget && onClose()}
    >
      <div {...props} className={"trk-dialog kav-pop " + (wide ? "wide " : "") + className} data-state="open">
        <header className="trk-dialog-head">
          <h2 id={headingId}>{title}</h2>
          {closable && (
            <button type="button" className="trk-close" aria-label="Close" onClick={onClose}>
              ×
            </button>
          )}
        </header>
        {children}
      </div>
    </div>
  );
}

/** The plural of the front end's rule: "1 change", "2 changes". */
export function counted(n: number, one: string, many = one + "s"): string {
  return `${n} ${new Intl.PluralRules().select(n) === "one" ? one : many}`;
}

export function relativeTime(at: number, now = Date.now()): string {
  const s = (now - at) / 1000;
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  return `${Math.round(s / 86400)} d ago`;
}

export const errorText = (e: unknown, fallback: string) =>
  e instanceof Error && e.message ? e.message : fallback;

export const numbersText = (c: number, v: number) =>
  [c ? `ch. ${c}` : "", v ? `vol. ${v}` : ""].filter(Boolean).join(" · ") || "—";
