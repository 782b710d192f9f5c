// The series list of the tool pages (duplicates, pages): a searchable, sortable list of the
// library's series to choose one from, plus the empty-state panel and the sort-direction toggle
// those pages use elsewhere. Search and sort are the page's passing state and are not stored.
import { useId, useMemo, useState, type ReactNode } from "react";

import { compareText, countOf } from "../app/pieces/format";
import { CoverImage } from "../app/pieces/CoverImage";
import { Icon, type IconName } from "../app/pieces/Icon";
import "./seriesPicker.css";

export interface PickerSeries {
  id?: string;
  title?: string;
  path?: string;
  chapters?: unknown;
  vols?: unknown;
  volumesEstimated?: unknown;
  volumeArchives?: unknown;
  [field: string]: unknown;
}

export type PickerSort = "title" | "chapters";
export type SortDir = "asc" | "desc";

const count = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/** The series with a folder, matching the search, sorted; equal keys keep the library's order. */
export function pickerList<T extends PickerSeries>(
  series: readonly T[],
  search: string,
  sort: PickerSort,
  dir: SortDir,
): T[] {
  const needle = search.trim().toLowerCase();
  const list = series.filter(
    (s) => !!s.path && (needle === "" || (s.title ?? "").toLowerCase().includes(needle)),
  );
  // Array.prototype.sort is stable; reversing for "desc" would flip ties, so the sign is flipped.
  const sign = dir === "desc" ? -1 : 1;
  const by =
    sort === "chapters"
      ? (a: T, b: T) => count(a.chapters) - count(b.chapters)
      : (a: T, b: T) => compareText(a.title, b.title);
  return list.sort((a, b) => sign * by(a, b));
}

/** The row's detail: volumes unless guessed, chapters unless the series is volume archives. */
export function pickerDetail(s: PickerSeries): string {
  const vols = s.volumesEstimated ? 0 : count(s.vols);
  const ch = s.volumeArchives ? 0 : count(s.chapters);
  const parts: string[] = [];
  if (vols > 0) parts.push(countOf(vols, "vol"));
  if (ch > 0) parts.push(`${ch} ch`);
  return parts.length > 0 ? parts.join(" · ") : `${count(s.chapters)} ch`;
}

export function SortDirToggle({ dir, onToggle }: { dir: SortDir; onToggle(next: SortDir): void }) {
  const asc = dir === "asc";
  return (
    <button
      type="button"
      className="kav-sortdir"
      title={asc ? "Ascending" : "Descending"}
      aria-label={asc ? "Sort ascending" : "Sort descending"}
      onClick={() => onToggle(asc ? "desc" : "asc")}
    >
      <Icon name={asc ? "sortAsc" : "sortDesc"} />
    </button>
  );
}

export type EmptyTone = "accent" | "dim" | "warning" | "danger" | "green";

export function EmptyPanel({
  icon,
  tone = "accent",
  title,
  body,
  steps,
}: {
  icon: IconName;
  tone?: EmptyTone;
  title: ReactNode;
  body?: ReactNode;
  steps?: readonly ReactNode[];
}) {
  return (
    <div className="kav-empty-panel">
      <span className={`kav-empty-icon tone-${tone}`}>
        <Icon name={icon} size={26} />
      </span>
      <h2 className="kav-empty-title">{title}</h2>
      {body !== undefined && <p className="kav-empty-body">{body}</p>}
      {steps && steps.length > 0 && (
        <ol className="kav-empty-steps">
          {steps.map((step, i) => (
            <li key={i}>{step}</li>
          ))}
        </ol>
      )}
    </div>
  );
}

export function SeriesPicker<T extends PickerSeries>({
  series,
  coverOf,
  chosenPath,
  busy = false,
  heading = "Series",
  label = "Series",
  onChoose,
}: {
  series: readonly T[];
  /** The series' cover: its own, else the locally made one. */
  coverOf(series: T): string | null | undefined;
  chosenPath: string | null | undefined;
  /** While busy only the chosen series stays pressable. */
  busy?: boolean;
  heading?: string;
  /** The accessible label of the list. */
  label?: string;
  onChoose(series: T): void;
}) {
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<PickerSort>("title");
  const [dir, setDir] = useState<SortDir>("asc");
  const headingId = useId();
  const withPath = useMemo(() => series.filter((s) => !!s.path), [series]);
  const rows = useMemo(() => pickerList(withPath, search, sort, dir), [withPath, search, sort, dir]);

  return (
    <section className="kav-picker" aria-labelledby={headingId}>
      <h2 className="kav-picker-heading" id={headingId}>
        {heading}
      </h2>
      {withPath.length === 0 ? (
        <p className="kav-picker-note">No series in your library yet.</p>
      ) : (
        <>
          <div className="kav-picker-tools">
            <label className="kav-picker-search">
              <Icon name="search" size={14} />
              <input
                type="search"
                value={search}
                placeholder="Search library…"
                aria-label="Search library"
                onChange={(e) => setSearch(e.target.value)}
              />
            </label>
            <div className="kav-picker-sort">
              <select
                value={sort}
                aria-label="Sort series by"
                onChange={(e) => setSort(e.target.value as PickerSort)}
              >
                <option value="title">Title A–Z</option>
                <option value="chapters">Chapters</option>
              </select>
              <SortDirToggle dir={dir} onToggle={setDir} />
            </div>
          </div>
          {rows.length === 0 ? (
            <p className="kav-picker-note">No matches.</p>
          ) : (
            <ul className="kav-picker-list" aria-label={label}>
              {rows.map((s) => {
                const chosen = !!chosenPath && s.path === chosenPath;
                return (
                  <li key={s.path}>
                    <button
                      type="button"
                      className={"kav-picker-row" + (chosen ? " active" : "")}
                      aria-pressed={chosen}
                      disabled={busy && !chosen}
                      onClick={() => onChoose(s)}
                    >
                      <CoverImage
                        src={coverOf(s)}
                        alt=""
                        style={{ width: 34, height: 48, borderRadius: 4, flex: "none" }}
                      />
                      <span className="kav-picker-text">
                        <span className="kav-picker-title">{s.title || s.path}</span>
                        <span className="kav-picker-detail">{pickerDetail(s)}</span>
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
