// The list of duplicate groups, virtualised, each group a row of its pages.
import { countOf } from "../../app/pieces/format";
import { Icon } from "../../app/pieces/Icon";
import { VirtualGrid } from "../../app/pieces/VirtualGridView";
import {
  addGroup,
  groupLine,
  pageKey,
  pickAll,
  toggle,
  type DupGroup,
  type DupPage,
  type DupReport,
} from "./model";

export const READ_ONLY = "Read-only (CBR/7z) — can't delete";
const GROUP_H = 262;

export function Groups({
  report,
  selected,
  setSelected,
  selectable,
  previewKey,
  onPreview,
}: {
  report: DupReport;
  selected: Set<string>;
  setSelected(s: Set<string>): void;
  selectable: boolean;
  previewKey: string;
  onPreview(p: DupPage): void;
}) {
  return (
    <div className="kav-dup-groups">
      <div className="kav-dup-groups-bar">
        <span className="kav-dup-dim">
          {countOf(report.scanned_pages, "page")} · {countOf(report.chapters, "chapter")} scanned
        </span>
        <span className="kav-dup-spacer" />
        <button
          type="button"
          className="kav-selbtn"
          disabled={!selectable}
          title="Pick every copy but the first page of each group"
          onClick={() => setSelected(pickAll(report.groups, true))}
        >
          Select copies
        </button>
        <button
          type="button"
          className="kav-selbtn"
          disabled={!selectable}
          title="Pick every page, the first ones too — nothing of these pages is left"
          onClick={() => setSelected(pickAll(report.groups, false))}
        >
          Select every page
        </button>
        {selected.size > 0 && (
          <button type="button" className="kav-selbtn" onClick={() => setSelected(new Set())}>
            Clear
          </button>
        )}
      </div>
      <VirtualGrid
        items={report.groups}
        columns={1}
        gap={12}
        estimate={() => GROUP_H}
        itemKey={(g) => g.id}
        render={(g) => (
          <GroupRow
            group={g}
            selected={selected}
            setSelected={setSelected}
            previewKey={previewKey}
            onPreview={onPreview}
          />
        )}
      />
    </div>
  );
}

function GroupRow({
  group,
  selected,
  setSelected,
  previewKey,
  onPreview,
}: {
  group: DupGroup;
  selected: Set<string>;
  setSelected(s: Set<string>): void;
  previewKey: string;
  onPreview(p: DupPage): void;
}) {
  const readOnly = group.pages.filter((p) => !p.deletable).length;
  return (
    <section className="kav-dup-group" style={{ height: GROUP_H }} aria-label={`Group ${group.id + 1}`}>
      <header className="kav-dup-group-head">
        <span className={"kav-dup-kind " + group.kind}>
          {group.kind === "exact" ? "Identical" : "Similar"}
        </span>
        <span className="kav-dup-dim">{groupLine(group)}</span>
        {readOnly > 0 && (
          <span
            className="kav-dup-readonly"
            title="CBR/7z archives can't be rewritten, so these pages can't be deleted"
          >
            <Icon name="lock" size={12} /> {readOnly}
          </span>
        )}
        <span className="kav-dup-spacer" />
        <button
          type="button"
          className="kav-link"
          onClick={() => setSelected(addGroup(selected, group, true))}
        >
          Select copies
        </button>
        <button
          type="button"
          className="kav-link"
          onClick={() => setSelected(addGroup(selected, group, false))}
        >
          All
        </button>
      </header>
      <div className="kav-dup-tiles">
        {group.pages.map((p, i) => {
          const key = pageKey(p);
          const picked = selected.has(key);
          return (
            <div
              key={key}
              className={
                "kav-dup-tile" +
                (picked ? " picked" : "") +
                (previewKey === key ? " previewed" : "") +
                (p.deletable ? "" : " readonly")
              }
              title={`${p.chapter_label} · ${p.name}`}
            >
              <button
                type="button"
                className="kav-dup-thumb"
                aria-label={`Open ${p.chapter_label} · ${p.name}`}
                onClick={() => onPreview(p)}
              >
                {p.thumb ? (
                  <img src={p.thumb} alt="" draggable={false} />
                ) : (
                  <span className="kav-dup-nothumb" />
                )}
              </button>
              {i === 0 && !picked && (
                <span className="kav-dup-keep" title="Kept: the copies are picked, this one stays">
                  keep
                </span>
              )}
              {p.deletable ? (
                <input
                  type="checkbox"
                  className="kav-dup-check"
                  checked={picked}
                  aria-label={picked ? "Deselect" : "Select for deletion"}
                  title={picked ? "Deselect" : "Select for deletion"}
                  onChange={() => setSelected(toggle(selected, p))}
                />
              ) : (
                <span className="kav-dup-lock" title={READ_ONLY} aria-label={READ_ONLY} role="img">
                  <Icon name="lock" size={12} />
                </span>
              )}
              <span className="kav-dup-tile-label">{p.chapter_label}</span>
            </div>
          );
        })}
      </div>
    </section>
  );
}
