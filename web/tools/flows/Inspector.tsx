// The right panel: the selected node's options and wiring, or the flow's own settings (series,
// start, triggers and the run bar).
import { useEffect, useRef, useState, type ReactNode } from "react";

import {
  blockInfo,
  blockLabel,
  PROFILES_KEY,
  START_ID,
  TRIGGER_TYPES,
  type Flow,
  type FlowGraph,
  type FlowNode,
  type FlowTarget,
  type Trigger,
} from "../../app/flows/model";
import { readJson } from "../../app/bridge/storage";
import {
  KIND_NAMES,
  addTarget,
  kindOf,
  nodeLabel,
  optionLabel,
  outputsOf,
  pickRows,
  runNote,
  runnable,
  wire,
  wiredTo,
} from "./graph";

type Params = Record<string, unknown>;

interface Profile {
  id?: string;
  name?: string;
  format?: string;
  quality?: number;
  grayscale?: boolean;
}

const profileLabel = (p: Profile) =>
  p.name ||
  `${String(p.format || "webp").toUpperCase()} · q${p.quality ?? 80}${p.grayscale ? " · gray" : ""}`;

const numberOf = (v: string) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

function Field({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <label className="fl-field">
      <span className="fl-field-label">{label}</span>
      {children}
    </label>
  );
}

function Wiring({
  graph,
  node,
  onGraph,
  startLabel,
}: {
  graph: FlowGraph;
  node: FlowNode;
  onGraph(g: FlowGraph): void;
  startLabel?: boolean;
}) {
  const others = graph.nodes.filter((n) => n.id !== START_ID && n.id !== node.id);
  return (
    <>
      {outputsOf(node).map((o) => (
        <Field key={o.handle ?? "next"} label={startLabel ? "First step" : o.label}>
          <select
            aria-label={`${o.label} after ${nodeLabel(node)}`}
            value={wiredTo(graph, node.id, o.handle)}
            onChange={(e) => onGraph(wire(graph, node.id, o.handle, e.target.value))}
          >
            <option value="">Nothing (ends here)</option>
            {others.map((n) => (
              <option key={n.id} value={n.id}>
                {optionLabel(n)}
              </option>
            ))}
          </select>
        </Field>
      ))}
    </>
  );
}

function FailChoice({ params, set }: { params: Params; set(p: Params): void }) {
  return (
    <Field label="When the test fails">
      <select
        value={params.onFail === "stop" ? "stop" : "skip"}
        onChange={(e) => set({ onFail: e.target.value })}
      >
        <option value="skip">Skip this series</option>
        <option value="stop">Stop the flow</option>
      </select>
    </Field>
  );
}

function NumberField({
  label,
  unit,
  value,
  set,
  min,
  max,
}: {
  label: string;
  unit?: string;
  value: unknown;
  set(n: number): void;
  min?: number;
  max?: number;
}) {
  return (
    <label className="fl-field fl-field-number">
      <span className="fl-field-label">{label}</span>
      <span className="fl-number">
        <input
          type="number"
          value={String(value ?? "")}
          min={min}
          max={max}
          aria-label={unit ? `${label} ${unit}` : label}
          onChange={(e) => set(numberOf(e.target.value))}
        />
        {unit && <span className="fl-unit">{unit}</span>}
      </span>
    </label>
  );
}

const WAIT_CHOICES: [string, number][] = [
  ["5 min", 300],
  ["30 min", 1800],
  ["1 hour", 3600],
];

const UNTIL_TESTS = ["folder_exists", "download_ok", "count_gt", "size_gt", "space_lt", "already_processed"];

function NodeOptions({
  node,
  set,
  orgTemplate,
}: {
  node: FlowNode;
  set(p: Params): void;
  orgTemplate: string;
}) {
  const p = node.data.params ?? {};
  const type = node.data.blockType;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  switch (type) {
    case "optimize": {
      const profiles = readJson<Profile[]>(PROFILES_KEY, [], "array");
      if (profiles.length === 0)
        return <p className="fl-warn">No profiles yet. Save one in Optimize first.</p>;
      return (
        <Field label="Profile">
          <select value={text(p.profileId)} onChange={(e) => set({ profileId: e.target.value })}>
            <option value="">First profile</option>
            {profiles.map((pr, i) => (
              <option key={pr.id ?? i} value={pr.id ?? ""}>
                {profileLabel(pr)}
              </option>
            ))}
          </select>
        </Field>
      );
    }
    case "dedup":
      return (
        <>
          <label className="fl-check">
            <input
              type="checkbox"
              checked={p.exact !== false}
              onChange={(e) => set({ exact: e.target.checked })}
            />
            Exact matches
          </label>
          <label className="fl-check">
            <input
              type="checkbox"
              checked={p.similar !== false}
              onChange={(e) => set({ similar: e.target.checked })}
            />
            Similar pages
          </label>
          <label className="fl-check">
            <input
              type="checkbox"
              checked={p.del === true}
              onChange={(e) => set({ del: e.target.checked })}
            />
            Delete the duplicates, keeping one copy
          </label>
          {p.del === true && <p className="fl-warn">Deleted pages can't be recovered.</p>}
        </>
      );
    case "organize":
      return (
        <Field label="Name template">
          <input
            type="text"
            value={text(p.nameTemplate)}
            placeholder={orgTemplate || "Default template"}
            onChange={(e) => set({ nameTemplate: e.target.value })}
          />
        </Field>
      );
    case "download":
      return <p className="fl-note">Downloads the missing volumes via Suwayomi.</p>;
    case "create_cbz":
      return <p className="fl-note">Packs the whole series into a single CBZ.</p>;
    case "metadata":
      return <p className="fl-note">Writes metadata.json from the catalog.</p>;
    case "rename":
      return (
        <Field label="New name (use {title})">
          <input
            type="text"
            value={p.template === undefined ? "{title}" : text(p.template)}
            onChange={(e) => set({ template: e.target.value })}
          />
        </Field>
      );
    case "move":
    case "copy":
      return (
        <Field label="Destination folder">
          <input
            type="text"
            value={text(p.dest)}
            placeholder="/path/to/destination"
            onChange={(e) => set({ dest: e.target.value })}
          />
        </Field>
      );
    case "count_gt":
      return (
        <>
          <NumberField label="More than" unit="chapters" value={p.value} set={(n) => set({ value: n })} />
          <FailChoice params={p} set={set} />
        </>
      );
    case "size_gt":
      return (
        <>
          <NumberField label="Bigger than" unit="MB" value={p.value} set={(n) => set({ value: n })} />
          <FailChoice params={p} set={set} />
        </>
      );
    case "space_lt":
      return (
        <>
          <NumberField label="Less than" unit="GB free" value={p.value} set={(n) => set({ value: n })} />
          <FailChoice params={p} set={set} />
        </>
      );
    case "folder_exists":
    case "download_ok":
      return <FailChoice params={p} set={set} />;
    case "already_processed":
      return (
        <>
          <Field label="Processed">
            <select
              value={p.negate ? "not" : "yes"}
              onChange={(e) => set({ negate: e.target.value === "not" })}
            >
              <option value="not">Only if NOT processed</option>
              <option value="yes">Only if already processed</option>
            </select>
          </Field>
          <FailChoice params={p} set={set} />
        </>
      );
    case "wait":
      return (
        <>
          <NumberField
            label="Wait"
            unit="seconds"
            value={p.seconds}
            min={0}
            set={(n) => set({ seconds: n })}
          />
          <div className="fl-quick" role="group" aria-label="Quick choices">
            {WAIT_CHOICES.map(([label, secs]) => (
              <button
                key={secs}
                type="button"
                className={"fl-chip" + (Number(p.seconds) === secs ? " on" : "")}
                aria-pressed={Number(p.seconds) === secs}
                onClick={() => set({ seconds: secs })}
              >
                {label}
              </button>
            ))}
          </div>
        </>
      );
    case "repeat":
      return (
        <>
          <NumberField
            label="Repeat"
            unit="times"
            value={p.times ?? 2}
            min={1}
            max={1000}
            set={(n) => set({ times: n })}
          />
          <p className="fl-note">
            Wire the loop output through the body and back to this node; done continues after.
          </p>
        </>
      );
    case "repeat_until":
      return (
        <>
          <Field label="Repeat until">
            <select value={text(p.test) || "download_ok"} onChange={(e) => set({ test: e.target.value })}>
              {UNTIL_TESTS.map((t) => (
                <option key={t} value={t}>
                  {blockLabel(t)}
                </option>
              ))}
            </select>
          </Field>
          <p className="fl-note">Runs the loop body (wire it back here) until the test is true, then done.</p>
        </>
      );
    default:
      return <p className="fl-note">This node has no options.</p>;
  }
}

export function NodeInspector({
  flow,
  node,
  orgTemplate,
  onBack,
  onParams,
  onGraph,
  onDelete,
}: {
  flow: Flow;
  node: FlowNode;
  orgTemplate: string;
  onBack(): void;
  onParams(p: Params): void;
  onGraph(g: FlowGraph): void;
  onDelete(): void;
}) {
  const info = blockInfo(node.data.blockType);
  return (
    <div className="fl-inspector" aria-label="Node options">
      <div className="fl-insp-head">
        <button
          type="button"
          className="kav-icon-btn fl-back"
          aria-label="Back to flow settings"
          title="Back to flow settings"
          onClick={onBack}
        >
          ‹
        </button>
        <span className={`fl-kind fl-kind-${kindOf(node)}`}>{KIND_NAMES[kindOf(node)]}</span>
        <h2 className="fl-insp-title">{nodeLabel(node)}</h2>
      </div>
      {info && <p className="fl-desc">{info.description}</p>}
      <div className="fl-section">
        <NodeOptions node={node} set={onParams} orgTemplate={orgTemplate} />
      </div>
      <h3 className="fl-h3">Then</h3>
      <div className="fl-section">
        <Wiring graph={flow.graph} node={node} onGraph={onGraph} />
      </div>
      <button type="button" className="kav-btn danger-solid fl-delete-node" onClick={onDelete}>
        Delete node
      </button>
    </div>
  );
}

export interface PickerSources {
  library: readonly { title?: string; path?: string; catalogId?: unknown }[];
  catalog: readonly { id?: string | number; title?: string }[];
}

function SeriesAdd({
  sources,
  targets,
  onPick,
  onClose,
}: {
  sources: PickerSources;
  targets: readonly FlowTarget[];
  onPick(t: FlowTarget): void;
  onClose(): void;
}) {
  const [query, setQuery] = useState("");
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("pointerdown", down, true);
    return () => document.removeEventListener("pointerdown", down, true);
  }, [onClose]);
  const rows = pickRows(sources.library, sources.catalog, targets, query);
  return (
    <div
      className="fl-picker"
      ref={box}
      role="dialog"
      aria-label="Add series"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onClose();
        }
      }}
    >
      <input
        type="search"
        className="fl-picker-search"
        placeholder="Search series…"
        aria-label="Search series…"
        autoFocus
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {rows.length === 0 ? (
        <p className="fl-note">No series match “{query}”.</p>
      ) : (
        <ul className="fl-picker-list">
          {rows.map((r) => (
            <li key={`${r.where}:${r.title}:${r.path}`}>
              <button
                type="button"
                className="fl-picker-row"
                disabled={r.added}
                onClick={() => onPick({ title: r.title, catalogId: r.catalogId, path: r.path })}
              >
                <span className="fl-picker-title">{r.title}</span>
                <span className="fl-picker-meta">
                  {r.added ? "Added" : r.where}
                  {r.path ? ` · ${r.path}` : ""}
                  {r.catalogId ? ` · #${r.catalogId}` : ""}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function FlowSettings({
  flow,
  flows,
  sources,
  busy,
  pickerOpen,
  setPickerOpen,
  onFlow,
  onRun,
}: {
  flow: Flow;
  flows: readonly Flow[];
  sources: PickerSources;
  busy: boolean;
  pickerOpen: boolean;
  setPickerOpen(open: boolean): void;
  onFlow(patch: Partial<Flow>): void;
  onRun(mode: "manual" | "auto"): void;
}) {
  const start = flow.graph.nodes.find((n) => n.id === START_ID);
  const hasOthers = flow.graph.nodes.some((n) => n.id !== START_ID);
  const has = (type: string) => flow.triggers.some((t) => t.type === type);
  const trigger = (type: string) => flow.triggers.find((t) => t.type === type);
  const setTrigger = (type: string, patch: Partial<Trigger>) =>
    onFlow({ triggers: flow.triggers.map((t) => (t.type === type ? { ...t, ...patch } : t)) });
  const toggle = (type: string, on: boolean) => {
    const rest = flow.triggers.filter((t) => t.type !== type);
    const added: Trigger = type === "at_time" ? { type, time: "03:00" } : { type };
    onFlow({ triggers: on ? [...rest, added] : rest });
  };
  const uniqueTitles = [...new Set(flow.targets.map((t) => t.title))];
  const runOk = runnable(flow, busy);
  return (
    <div className="fl-inspector fl-settings" aria-label="Flow settings">
      <div className="fl-series-head">
        <h3 className="fl-h3">Series {flow.targets.length}</h3>
        <div className="fl-picker-anchor">
          <button
            type="button"
            className="kav-btn small"
            onClick={() => setPickerOpen(!pickerOpen)}
            aria-expanded={pickerOpen}
          >
            Add
          </button>
          {pickerOpen && (
            <SeriesAdd
              sources={sources}
              targets={flow.targets}
              onClose={() => setPickerOpen(false)}
              onPick={(t) => {
                onFlow({ targets: addTarget(flow.targets, t) });
                setPickerOpen(false);
              }}
            />
          )}
        </div>
      </div>
      {flow.targets.length === 0 ? (
        <p className="fl-note">Pick the series this flow works on.</p>
      ) : (
        <ul className="fl-tags">
          {uniqueTitles.map((title) => (
            <li key={title} className="fl-tag">
              <span>{title}</span>
              <button
                type="button"
                aria-label={`Remove ${title}`}
                title={`Remove ${title}`}
                onClick={() => onFlow({ targets: flow.targets.filter((t) => t.title !== title) })}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {flow.targets.length > 1 && (
        <NumberField
          label="Wait between series"
          unit="seconds"
          min={0}
          value={flow.betweenSeriesWaitSec ?? 0}
          set={(n) => onFlow({ betweenSeriesWaitSec: n })}
        />
      )}
      <NumberField
        label="Max series per run"
        unit="0 = all"
        min={0}
        value={flow.maxTargets ?? 0}
        set={(n) => onFlow({ maxTargets: n })}
      />
      {hasOthers && start && (
        <>
          <h3 className="fl-h3">Starts with</h3>
          <Wiring graph={flow.graph} node={start} startLabel onGraph={(graph) => onFlow({ graph })} />
        </>
      )}
      <h3 className="fl-h3">Runs automatically</h3>
      <p className="fl-note">You can always run it by hand from the bar below.</p>
      {TRIGGER_TYPES.filter((t) => t.type !== "manual").map((t) => (
        <div key={t.type} className="fl-trigger">
          <label className="fl-check">
            <input type="checkbox" checked={has(t.type)} onChange={(e) => toggle(t.type, e.target.checked)} />
            {t.label}
          </label>
          {t.type === "at_time" && has("at_time") && (
            <Field label="Time (24h)">
              <input
                type="time"
                value={trigger("at_time")?.time || "03:00"}
                onChange={(e) => setTrigger("at_time", { time: e.target.value })}
              />
            </Field>
          )}
          {t.type === "after_flow" && has("after_flow") && (
            <Field label="Run after flow">
              <select
                value={trigger("after_flow")?.flowId ?? ""}
                onChange={(e) => setTrigger("after_flow", { flowId: e.target.value })}
              >
                <option value="">Pick a flow</option>
                {flows
                  .filter((f) => f.id !== flow.id)
                  .map((f) => (
                    <option key={f.id} value={f.id}>
                      {f.name || "Untitled flow"}
                    </option>
                  ))}
              </select>
            </Field>
          )}
        </div>
      ))}
      <div className="fl-runbar" role="group" aria-label="Run">
        <p className="fl-runbar-note">{runNote(flow, busy)}</p>
        <div className="fl-runbar-buttons">
          <button
            type="button"
            className="kav-btn accent-solid"
            disabled={!runOk}
            onClick={() => onRun("manual")}
          >
            Run on 1st series
          </button>
          <button type="button" className="kav-btn" disabled={!runOk} onClick={() => onRun("auto")}>
            Start automatic on all
          </button>
        </div>
      </div>
    </div>
  );
}
