// The drawer's volumes tab: the volume grid, choosing volumes, and the volume viewer.
import { useEffect, useRef, useState } from "react";
import type { PlanVolume } from "../../../app/bridge/toolCommands";
import { countOf, formatSize } from "../../../app/pieces/format";
import { Icon } from "../../../app/pieces/Icon";
import { cardLabel } from "../../../app/model/volumeCards";
import { volumeName } from "./rules";
import { SelectionBar } from "./SelectionBar";
import { plain } from "./text";

interface VolumeSelection {
  selecting: boolean;
  setSelecting(on: boolean | ((on: boolean) => boolean)): void;
  selected: ReadonlySet<number>;
  setSelected(s: ReadonlySet<number>): void;
  toggle(n: number): void;
}

/** The chosen volumes, shared by the grid and the viewer. */
export function useVolumeSelection(): VolumeSelection {
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<number>>(new Set());
  const toggle = (n: number) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });
  return { selecting, setSelecting, selected, setSelected, toggle };
}

const volumeStateText = (s: string | null, owned: boolean) =>
  s === "active"
    ? "Downloading…"
    : s === "queued"
      ? "Queued for download"
      : owned || s === "done"
        ? "In your library"
        : "";

function rangeText(v: PlanVolume): string {
  const nums = (v.chapters ?? []).map(Number).filter(Number.isFinite);
  if (nums.length === 0) return "";
  const a = Math.min(...nums);
  const b = Math.max(...nums);
  return a === b ? `Ch. ${plain(a)}` : `Ch. ${plain(a)} – ${plain(b)}`;
}

export function VolumesTab(props: {
  plan: PlanVolume[];
  covers: Map<number, string>;
  fallbackCover: string;
  unverified: boolean;
  state(n: number): string | null;
  isOwned(n: number): boolean;
  pending: number[];
  suggestions: Map<number, { start: number; end: number }>;
  newChapters: number[];
  onOpen(index: number): void;
  onRead(n: number): void;
  onDownload(v: PlanVolume): void;
  onDownloadMany(vols: PlanVolume[]): Promise<unknown>;
  onEdit(anchor: HTMLElement | null, focus?: number): void;
  onSeeChapters(): void;
  selection: VolumeSelection;
}) {
  const { selecting, setSelecting, selected, setSelected, toggle } = props.selection;
  const chosen = props.plan.filter((v) => selected.has(Number(v.n)));
  const anySuggested = props.pending.some((n) => props.suggestions.has(n));
  return (
    <div className="dd-volumes">
      {props.unverified && (
        <div className="dd-unverified">
          <b>These volume ranges haven't been checked yet</b>
          <span>
            Spot a chapter in the wrong volume? Suggest the right order and help verify this series.
          </span>
          <button type="button" className="kav-btn small" onClick={(e) => props.onEdit(e.currentTarget)}>
            Edit volume plan
          </button>
        </div>
      )}
      <div className="dd-vol-tools">
        <button
          type="button"
          className="kav-btn small"
          aria-pressed={selecting}
          onClick={() => {
            setSelecting((s) => !s);
            setSelected(new Set());
          }}
        >
          {selecting ? "Done" : "Select"}
        </button>
        {!props.unverified && (
          <button type="button" className="kav-btn small" onClick={(e) => props.onEdit(e.currentTarget)}>
            Edit volume plan
          </button>
        )}
      </div>
      <ul className="dd-vol-grid" aria-label="Volumes">
        {props.plan.map((v, i) => {
          const n = Number(v.n);
          const state = props.state(n);
          const owned = props.isOwned(n);
          const text = volumeStateText(state, owned);
          const src = props.covers.get(n) || props.fallbackCover;
          const on = selected.has(n);
          return (
            <li
              key={n}
              className={`dd-vol${state ? ` ${state}` : ""}${owned ? " owned" : ""}${on ? " selected" : ""}`}
            >
              <button
                type="button"
                className="dd-vol-cover"
                aria-label={
                  selecting
                    ? `${on ? "Deselect" : "Select"} volume ${plain(n)}`
                    : `${volumeName(n)}, ${rangeText(v)}`
                }
                aria-pressed={selecting ? on : undefined}
                onClick={() => (selecting ? toggle(n) : props.onOpen(i))}
              >
                {src ? <img src={src} alt="" loading="lazy" /> : <span className="dd-cover-ph" />}
                {state === "active" || state === "queued" ? (
                  <span className="kav-spinner dd-vol-spin" aria-hidden="true" />
                ) : null}
              </button>
              <span className="dd-vol-label">VOL. {cardLabel(n)}</span>
              <span className="dd-dim">{rangeText(v)}</span>
              {text ? <span className="dd-vol-state">{text}</span> : null}
              {!selecting &&
                (owned ? (
                  <button type="button" className="dd-link" onClick={() => props.onRead(n)}>
                    Read this volume
                  </button>
                ) : (
                  !state && (
                    <button type="button" className="kav-btn small" onClick={() => props.onDownload(v)}>
                      Download just this volume
                    </button>
                  )
                ))}
            </li>
          );
        })}
      </ul>
      {selecting && chosen.length > 0 && (
        <SelectionBar
          count={chosen.length}
          noun="volume"
          onClear={() => setSelected(new Set())}
          onDownload={() => void props.onDownloadMany(chosen).then(() => setSelected(new Set()))}
        />
      )}
      {props.pending.length > 0 && (
        <section className="dd-new">
          <h3>New volumes with no ranges</h3>
          <p className="dd-dim">
            {anySuggested
              ? "Suggested ranges follow the earlier volumes. Check one and add it; it's reviewed like any fix."
              : "Know which chapters one holds? Add its range and it's reviewed like any fix."}
          </p>
          <ul>
            {props.pending.map((n) => {
              const s = props.suggestions.get(n);
              return (
                <li key={n}>
                  <span>{volumeName(n)}</span>
                  {s && (
                    <span className="dd-dim">
                      ~Ch. {s.start}–{s.end}
                    </span>
                  )}
                  <button
                    type="button"
                    className="kav-btn small"
                    onClick={(e) => props.onEdit(e.currentTarget, n)}
                  >
                    {s ? "Suggested · Add" : "No range yet · Add"}
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {props.newChapters.length > 0 && (
        <section className="dd-new">
          <h3>New chapters</h3>
          <p className="dd-dim">Out already, not in a volume yet.</p>
          <p>
            {countOf(props.newChapters.length, "new chapter")} · Ch. {plain(props.newChapters[0]!)}–
            {plain(props.newChapters.at(-1)!)}{" "}
            <button type="button" className="dd-link" onClick={props.onSeeChapters}>
              See chapters
            </button>
          </p>
        </section>
      )}
    </div>
  );
}

export function VolumeViewer(props: {
  plan: PlanVolume[];
  index: number;
  covers: Map<number, string>;
  fallbackCover: string;
  owned(n: number): boolean;
  state(n: number): string | null;
  onMove(index: number): void;
  onClose(): void;
  onDownload(v: PlanVolume): void;
  onRead(n: number): void;
  selection: VolumeSelection;
}) {
  const { plan, index } = props;
  const v = plan[index]!;
  const n = Number(v.n);
  const picked = props.selection.selected.has(n);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.focus(), []);
  const go = (to: number) => to >= 0 && to < plan.length && props.onMove(to);
  const state = props.state(n);
  const owned = props.owned(n);
  const src = props.covers.get(n) || props.fallbackCover;
  const nums = (v.chapters ?? []).map(Number);
  return (
    <div
      ref={box}
      className="dd-viewer"
      role="group"
      aria-label={`Volume ${index + 1} of ${plan.length}`}
      tabIndex={-1}
      onKeyDown={(e) => {
        if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
        e.preventDefault();
        go(index + (e.key === "ArrowLeft" ? -1 : 1));
      }}
    >
      <div className="dd-viewer-bar">
        <span>
          Volume {index + 1} of {plan.length}
        </span>
        <span className="dd-grow" />
        <button
          type="button"
          className="kav-btn small"
          aria-label="Previous"
          disabled={index === 0}
          onClick={() => go(index - 1)}
        >
          <Icon name="chevronLeft" />
        </button>
        <button
          type="button"
          className="kav-btn small"
          aria-label="Next"
          disabled={index === plan.length - 1}
          onClick={() => go(index + 1)}
        >
          <Icon name="chevronRight" />
        </button>
        <button
          type="button"
          className="kav-icon-btn"
          aria-label="Close (Esc)"
          title="Close (Esc)"
          onClick={props.onClose}
        >
          <Icon name="close" />
        </button>
      </div>
      <div className="dd-viewer-body">
        <div className="dd-viewer-cover">
          {src ? <img src={src} alt={`Cover of ${volumeName(n)}`} /> : <span className="dd-cover-ph" />}
        </div>
        <div className="dd-viewer-info">
          <h3>{volumeName(n)}</h3>
          {nums.length > 0 && (
            <p>
              Ch. {plain(nums[0]!)} – {plain(nums.at(-1)!)}
            </p>
          )}
          {Number(v.sizeBytes) > 0 && <p className="dd-dim">{formatSize(Number(v.sizeBytes))}</p>}
          {volumeStateText(state, owned) && <p className="dd-vol-state">{volumeStateText(state, owned)}</p>}
          <div className="dd-viewer-actions">
            <button
              type="button"
              className="kav-btn small"
              aria-pressed={picked}
              onClick={() => {
                props.selection.setSelecting(true);
                props.selection.toggle(n);
              }}
            >
              {picked ? "Selected" : "Select"}
            </button>
            {!state && (
              <button
                type="button"
                className="kav-btn small accent-solid"
                onClick={() => props.onDownload(v)}
              >
                Download this volume
              </button>
            )}
            {owned && (
              <button type="button" className="kav-btn small" onClick={() => props.onRead(n)}>
                Read this volume
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
