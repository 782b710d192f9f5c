// What the Organize and Optimize pages share: the library series they can pick from, the list's
// head and rows and the inline yes/no question.
import { useEffect, useMemo, type ReactNode } from "react";

import { inDesktop } from "../../app/bridge/bridge";
import { openFolder } from "../../app/bridge/commands";
import { useLocalCovers } from "../../app/model/covers";
import { useFrame, type SeriesCard } from "../../app/Frame";
import { CoverImage } from "../../app/pieces/CoverImage";

export type Series = SeriesCard & { path: string };

/** The library's series with a folder, their covers, and the picks still in the library. */
export function useLibraryPicks(picks: readonly string[], setPicks: (list: string[]) => void) {
  const frame = useFrame();
  const library = useMemo(
    () => frame.library.filter((s): s is Series => typeof s.path === "string" && s.path !== ""),
    [frame.library],
  );
  const covers = useLocalCovers(library);
  const byPath = useMemo(() => new Map(library.map((s) => [s.path, s])), [library]);
  // Picks of series that left the library are dropped.
  const live = picks.filter((p) => byPath.has(p));
  useEffect(() => {
    if (live.length !== picks.length) setPicks(live);
  });
  return { frame, library, covers, byPath, picked: live.map((p) => byPath.get(p)!) };
}

export function SeriesListHead({
  selected,
  query,
  onQuery,
  selectAllCount,
  onSelectAll,
  onClear,
  disabled,
  children,
}: {
  selected: ReactNode;
  query: string;
  onQuery: (q: string) => void;
  selectAllCount: number;
  onSelectAll: () => void;
  onClear: () => void;
  disabled: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="tool-series-head">
      <strong>Library series</strong>
      <span className="tool-dim">{selected}</span>
      <input
        className="kav-input tool-search"
        type="search"
        placeholder="Search your library…"
        aria-label="Search your library…"
        value={query}
        onChange={(e) => onQuery(e.target.value)}
      />
      <button type="button" className="kav-btn" disabled={disabled} onClick={onSelectAll}>
        Select all ({selectAllCount})
      </button>
      <button type="button" className="kav-btn" disabled={disabled} onClick={onClear}>
        Clear
      </button>
      {children}
    </div>
  );
}

export function SeriesRow({
  s,
  cover,
  checked,
  disabled,
  detail,
  onToggle,
  folderButton = false,
  children,
}: {
  s: Series;
  cover: string;
  checked: boolean;
  disabled: boolean;
  detail: ReactNode;
  onToggle: () => void;
  folderButton?: boolean;
  children?: ReactNode;
}) {
  return (
    <li className={"tool-row" + (checked ? " picked" : "")}>
      <label className="tool-row-main">
        <input type="checkbox" checked={checked} disabled={disabled} onChange={onToggle} />
        <CoverImage src={cover} alt="" style={{ width: 32, height: 46, borderRadius: 5, flex: "none" }} />
        <span className="tool-row-text">
          <strong>{s.title}</strong>
          <span className="tool-dim">{detail}</span>
        </span>
        {children}
      </label>
      {folderButton && inDesktop() && (
        <button
          type="button"
          className="kav-icon-btn"
          title="Open this series' folder"
          aria-label="Open this series' folder"
          onClick={() => void openFolder(s.path)}
        >
          ↗
        </button>
      )}
    </li>
  );
}

/** A question asked in place: the text, "Cancel" and the confirming button. */
export function InlineConfirm({
  text,
  okLabel,
  busy = false,
  onCancel,
  onConfirm,
}: {
  text: ReactNode;
  okLabel: string;
  busy?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <div className="tool-history-ask">
      <span>{text}</span>
      <div className="tool-row-buttons">
        <button type="button" className="kav-btn" onClick={onCancel} disabled={busy}>
          Cancel
        </button>
        <button type="button" className="kav-btn danger-solid" autoFocus disabled={busy} onClick={onConfirm}>
          {okLabel}
        </button>
      </div>
    </div>
  );
}
