// The drawer's chapters tab: the chapter list with its states and the chosen chapters.
import { useMemo, useState, type ReactNode } from "react";
import { countOf } from "../../../app/pieces/format";
import { Icon } from "../../../app/pieces/Icon";
import { volumeName, type ChapterEntry, type ChapterState } from "./rules";
import { SelectionBar } from "./SelectionBar";
import { plain } from "./text";

export function ChaptersTab(props: {
  chapters: ChapterEntry[];
  pages: Map<number, number> | null;
  state(n: number): ChapterState;
  ownedCount: number;
  onOne(c: ChapterEntry): void;
  onMany(list: ChapterEntry[]): Promise<unknown>;
  onAll(): void;
}) {
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const groups = useMemo(() => {
    const out = new Map<number, ChapterEntry[]>();
    for (const c of props.chapters) out.set(c.vol, [...(out.get(c.vol) ?? []), c]);
    // Chapters without a volume come after the volumes.
    return [...out].sort((a, b) => (a[0] === 0 ? 1 : b[0] === 0 ? -1 : a[0] - b[0]));
  }, [props.chapters]);
  const [open, setOpen] = useState<ReadonlySet<number>>(
    () => new Set(groups.length > 0 ? [groups[0]![0]] : []),
  );
  if (props.chapters.length === 0)
    return <p className="dd-note">No chapter list is available for this series yet.</p>;
  const free = (list: ChapterEntry[]) => list.filter((c) => !props.state(c.n));
  const setMany = (list: ChapterEntry[], on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      for (const c of list)
        if (on) next.add(c.n);
        else next.delete(c.n);
      return next;
    });
  const chosen = props.chapters.filter((c) => selected.has(c.n));
  return (
    <div className="dd-chapters">
      <div className="dd-ch-tools">
        <span className="dd-dim">
          {props.ownedCount} of {props.chapters.length} in library
        </span>
        <span className="dd-grow" />
        <button type="button" className="kav-btn small" onClick={() => setMany(free(props.chapters), true)}>
          Select all
        </button>
        <button type="button" className="kav-btn small" onClick={() => setSelected(new Set())}>
          None
        </button>
        <button type="button" className="kav-btn small accent-solid" onClick={props.onAll}>
          Download all
        </button>
      </div>
      {groups.map(([vol, list]) => {
        const isOpen = open.has(vol);
        const name = vol === 0 ? "Sin volumen" : volumeName(vol);
        return (
          <section key={vol} className="dd-ch-group">
            <div className="dd-ch-head">
              <button
                type="button"
                className="dd-ch-toggle"
                aria-expanded={isOpen}
                onClick={() =>
                  setOpen((o) => {
                    const next = new Set(o);
                    if (next.has(vol)) next.delete(vol);
                    else next.add(vol);
                    return next;
                  })
                }
              >
                <span aria-hidden="true">{isOpen ? "▾" : "▸"}</span> {name}{" "}
                <span className="dd-dim">· {list.length}</span>
              </button>
              <span className="dd-grow" />
              <button
                type="button"
                className="dd-link"
                aria-label={`Select vol. ${name}`}
                onClick={() => setMany(free(list), true)}
              >
                Select vol.
              </button>
              <button
                type="button"
                className="dd-link"
                aria-label={`None of ${name}`}
                onClick={() => setMany(list, false)}
              >
                None
              </button>
            </div>
            {isOpen && (
              <ul className="dd-ch-rows">
                {list.map((c) => (
                  <ChapterRow
                    key={c.n}
                    entry={c}
                    pages={props.pages?.get(c.n)}
                    state={props.state(c.n)}
                    selected={selected.has(c.n)}
                    onSelect={(on) => setMany([c], on)}
                    onDownload={() => props.onOne(c)}
                  />
                ))}
              </ul>
            )}
          </section>
        );
      })}
      {chosen.length > 0 && (
        <SelectionBar
          count={chosen.length}
          noun="chapter"
          onClear={() => setSelected(new Set())}
          onDownload={() => void props.onMany(chosen).then(() => setSelected(new Set()))}
        />
      )}
    </div>
  );
}

function ChapterRow({
  entry,
  pages,
  state,
  selected,
  onSelect,
  onDownload,
}: {
  entry: ChapterEntry;
  pages: number | undefined;
  state: ChapterState;
  selected: boolean;
  onSelect(on: boolean): void;
  onDownload(): void;
}) {
  const n = plain(entry.n);
  let end: ReactNode;
  if (state === "owned" || state === "done")
    end = (
      <>
        <span className="dd-badge ok">{state === "owned" ? "In library" : "Downloaded"}</span>
        <button
          type="button"
          className="kav-icon-btn"
          aria-label={`Download chapter ${n} again`}
          title={`Download chapter ${n} again`}
          onClick={onDownload}
        >
          <Icon name="restore" />
        </button>
      </>
    );
  else if (state === "active" || state === "queued")
    end = (
      <span className="dd-dim dd-ch-busy">
        <span className="kav-spinner" aria-hidden="true" /> {state === "active" ? "Downloading…" : "Queued"}
      </span>
    );
  else
    end = (
      <button
        type="button"
        className="kav-icon-btn"
        aria-label={`Download chapter ${n} (loose)`}
        title={`Download chapter ${n} (loose)`}
        onClick={onDownload}
      >
        ↓
      </button>
    );
  return (
    <li className="dd-ch-row">
      <label>
        <input
          type="checkbox"
          checked={selected}
          disabled={!!state}
          onChange={(e) => onSelect(e.target.checked)}
          aria-label={`Select chapter ${n}`}
        />
        Ch. {n}
      </label>
      {pages !== undefined && pages > 0 && <span className="dd-dim">{countOf(pages, "page")}</span>}
      <span className="dd-grow" />
      {end}
    </li>
  );
}
