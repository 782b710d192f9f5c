// Small view pieces that many pages share: status marks, notices, chips, the recent-searches
// drop-down, the page header and the site icon.
import { useState, type ReactNode } from "react";

import { scoreOutOfTen } from "./format";
import { Icon, type IconName } from "./Icon";
import { InfoTip, Tooltip } from "./Tooltip";

// ---------------------------------------------------------------------------------------------
// Status marks

export type SeriesStatus = "ongoing" | "completed" | "hiatus" | "cancelled";
const STATUS_GLYPHS: Record<SeriesStatus, string> = {
  ongoing: "●",
  completed: "✓",
  hiatus: "❚❚",
  cancelled: "✕",
};

export function StatusMark({ status, overArt = false }: { status: SeriesStatus; overArt?: boolean }) {
  const dim = status === "hiatus" || status === "cancelled";
  return (
    <span className={"kav-status" + (dim ? " dim" : "") + (overArt ? " over-art" : "")} data-status={status}>
      <span aria-hidden="true">{STATUS_GLYPHS[status]}</span> {status.toUpperCase()}
    </span>
  );
}

export function OngoingBadge() {
  return (
    <Tooltip title="Ongoing" body="Still publishing new chapters.">
      <span className="kav-ongoing" role="img" aria-label="Ongoing: still publishing new chapters" />
    </Tooltip>
  );
}

export function ScoreMark({ score }: { score: number }) {
  if (!(score > 0)) return null;
  const shown = scoreOutOfTen(score);
  return (
    <span className="kav-score" title={`Rated ${shown}/10 on AniList`}>
      {shown} <span aria-hidden="true">★</span>
    </span>
  );
}

// ---------------------------------------------------------------------------------------------
// Notices and chips

export function NoticeBar({
  tone = "info",
  children,
}: {
  tone?: "info" | "warning" | "danger";
  children: ReactNode;
}) {
  return (
    <div className={`kav-notice ${tone}`} role={tone === "info" ? "status" : "alert"}>
      <Icon name={tone === "info" ? "info" : "alert"} />
      <span>{children}</span>
    </div>
  );
}

export function FilterChip({
  on,
  onClick,
  count,
  tip,
  icon,
  tint,
  children,
}: {
  on: boolean;
  onClick: () => void;
  count?: number;
  tip?: string;
  icon?: IconName;
  tint?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={"kav-chip" + (on ? " on" : "")}
      aria-pressed={on}
      title={tip}
      onClick={onClick}
    >
      {icon && (
        <span style={tint ? { color: tint } : undefined}>
          <Icon name={icon} size={14} />
        </span>
      )}
      {children}
      {count !== undefined && <span className="kav-chip-count">{count}</span>}
    </button>
  );
}

// ---------------------------------------------------------------------------------------------
// Recent searches drop-down

export function RecentSearchesDropdown({
  entries,
  onPick,
  onRemove,
  onClear,
}: {
  entries: string[];
  onPick: (text: string) => void;
  onRemove: (text: string) => void;
  onClear: () => void;
}) {
  if (entries.length === 0) return null;
  // Pressing here keeps the focus in the search field.
  return (
    <div className="kav-recent" onMouseDown={(e) => e.preventDefault()}>
      <div className="kav-recent-head">
        <span>Recent searches</span>
        <button type="button" className="kav-link" onClick={onClear}>
          Clear
        </button>
      </div>
      <div className="kav-recent-list">
        {entries.map((text) => (
          <div key={text} className="kav-recent-row">
            <button type="button" className="kav-recent-pick" onClick={() => onPick(text)}>
              <Icon name="history" size={14} /> {text}
            </button>
            <button
              type="button"
              className="kav-icon-btn"
              title="Remove from recent"
              aria-label="Remove from recent"
              onClick={() => onRemove(text)}
            >
              <Icon name="close" size={12} />
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

export function PageHeader({
  title,
  subtitle,
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
}) {
  const name = typeof title === "string" ? title : "this page";
  return (
    <header className="kav-page-header">
      <h1 className="kav-page-title">{title}</h1>
      {subtitle !== undefined && <InfoTip label={`About ${name}`} body={subtitle} width={320} below />}
      <div className="kav-page-header-side">{children}</div>
    </header>
  );
}

export function SiteIcon({ url, name, size = 16 }: { url?: string | null; name: string; size?: number }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (url && failed !== url)
    return (
      <img
        src={url}
        alt=""
        width={size}
        height={size}
        className="kav-site-icon"
        onError={() => setFailed(url)}
      />
    );
  const letter = name.trim().charAt(0).toUpperCase() || "?";
  return (
    <span
      className="kav-site-icon letter"
      style={{ width: size, height: size, fontSize: size * 0.6 }}
      aria-hidden="true"
    >
      {letter}
    </span>
  );
}
