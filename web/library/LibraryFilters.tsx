// The library's filter panel: reading state, status and genre chips with their counts.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { FilterChip, OngoingBadge } from "../app/pieces/pieces";
import { filterOptions, readingCounts, type LibraryCard, type ReadingFilter } from "./listing";

const READING_CHIPS: { id: ReadingFilter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "progress", label: "Reading" },
  { id: "unread", label: "Unread" },
  { id: "completed", label: "Finished" },
];

export function FiltersPanel(props: {
  shown: LibraryCard[];
  excluded: Set<string>;
  reading: ReadingFilter;
  status: string;
  genre: string;
  total: number;
  onReading(f: ReadingFilter): void;
  onStatus(s: string): void;
  onGenre(g: string): void;
  onClose(): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(400);
  useLayoutEffect(() => {
    const top = ref.current?.getBoundingClientRect().top ?? 0;
    setHeight(Math.max(240, Math.min(560, window.innerHeight - top - 22)));
  }, []);
  // Counted only while the panel is open: nothing else shows them, and they go through every series.
  const counts = useMemo(() => readingCounts(props.shown, props.excluded), [props.shown, props.excluded]);
  const options = useMemo(() => filterOptions(props.shown, props.excluded), [props.shown, props.excluded]);
  const chips = [
    ...READING_CHIPS,
    ...(counts.excluded > 0 ? [{ id: "excluded" as const, label: "Excluded" }] : []),
  ];
  const active = props.reading !== "all" || props.status !== "all" || props.genre !== "all";
  return (
    <div
      className="lib-filters kav-pop"
      data-state="open"
      ref={ref}
      style={{ maxHeight: height }}
      role="dialog"
      aria-label="Filters"
    >
      <h3>Filters</h3>
      <div className="lib-group" role="group" aria-label="Reading">
        <h4>Reading</h4>
        {chips.map((c) => (
          <FilterChip
            key={c.id}
            on={props.reading === c.id}
            count={counts[c.id]}
            onClick={() => props.onReading(c.id)}
          >
            {c.label}
          </FilterChip>
        ))}
      </div>
      <OptionGroup name="Status" options={options.statuses} value={props.status} onPick={props.onStatus} />
      <OptionGroup name="Genre" options={options.genres} value={props.genre} onPick={props.onGenre} />
      <div className="lib-filter-buttons">
        {active && (
          <button
            type="button"
            className="kav-btn"
            onClick={() => {
              props.onReading("all");
              props.onStatus("all");
              props.onGenre("all");
            }}
          >
            Clear all
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" className="kav-btn accent-solid" onClick={props.onClose}>
          Show {props.total} series
        </button>
      </div>
    </div>
  );
}

/** "Any" and one chip per option with its count; not offered with fewer than two options. */
function OptionGroup(props: {
  name: string;
  options: { value: string; count: number }[];
  value: string;
  onPick(v: string): void;
}) {
  if (props.options.length === 0) return null;
  const chip = (value: string, label: string, count?: number) => (
    <FilterChip key={value} on={props.value === value} count={count} onClick={() => props.onPick(value)}>
      {props.name === "Status" && label.toLowerCase() === "ongoing" ? <OngoingBadge /> : null}
      {label}
    </FilterChip>
  );
  return (
    <div className="lib-group" role="group" aria-label={props.name}>
      <h4>{props.name}</h4>
      {chip("all", "Any")}
      {props.options.map((o) => chip(o.value, o.value, o.count))}
    </div>
  );
}
