// The editor's rules without React: node kinds and their outputs, the one-line summaries, edge
// labels, wiring by choice, node placement and the run bar's note.
import { titleKey } from "../../app/catalog/match";
import {
  START_ID,
  blockLabel,
  edgeId,
  hasBlocks,
  type Flow,
  type FlowEdge,
  type FlowGraph,
  type FlowNode,
  type FlowTarget,
} from "../../app/flows/model";

export type Kind = "start" | "action" | "condition" | "loop" | "control";

export interface Output {
  /** The edge's `sourceHandle`: null for a node's only output. */
  handle: string | null;
  label: string;
}

export function kindOf(node: FlowNode): Kind {
  const { group, blockType } = node.data;
  if (node.id === START_ID || group === "trigger") return "start";
  if (group === "condition") return "condition";
  if (group === "control") return blockType === "repeat" || blockType === "repeat_until" ? "loop" : "control";
  return "action";
}

export function outputsOf(node: FlowNode): Output[] {
  switch (kindOf(node)) {
    case "start":
      return [{ handle: null, label: "First step" }];
    case "condition":
      return [
        { handle: "true", label: "If true" },
        { handle: "false", label: "If false" },
      ];
    case "loop":
      return [
        { handle: "loop", label: "Loop body" },
        { handle: "done", label: "When done" },
      ];
    default:
      return [{ handle: null, label: "Next step" }];
  }
}

export const nodeLabel = (node: FlowNode) =>
  kindOf(node) === "start" ? "Start" : blockLabel(node.data.blockType);

export const KIND_NAMES: Record<Kind, string> = {
  start: "Start",
  action: "Action",
  condition: "Condition",
  loop: "Control",
  control: "Control",
};

export function summaryOf(node: FlowNode): string {
  const p = node.data.params ?? {};
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  switch (node.data.blockType) {
    case "wait":
      return `${Number(p.seconds) || 0}s`;
    case "optimize":
      return text(p.profileId) ? "profile set" : "first profile";
    case "dedup":
      return p.del ? "delete dups" : "report only";
    case "organize":
      return text(p.nameTemplate) || "default name";
    case "rename":
      return text(p.template) || "{title}";
    case "move":
    case "copy":
      return text(p.dest) || "no destination";
    case "count_gt":
      return `chapters > ${p.value ?? 0}`;
    case "size_gt":
      return `> ${p.value ?? 0} MB`;
    case "space_lt":
      return `free < ${p.value ?? 0} GB`;
    case "already_processed":
      return p.negate ? "if NOT processed" : "if processed";
    case "repeat":
      return `× ${p.times ?? 0}`;
    case "repeat_until":
      return text(p.test) ? `until ${p.test}` : "until …";
    default:
      return "";
  }
}

export function optionLabel(node: FlowNode): string {
  const summary = summaryOf(node);
  return summary ? `${nodeLabel(node)} · ${summary}` : nodeLabel(node);
}

const sameHandle = (e: FlowEdge, handle: string | null) => (e.sourceHandle ?? null) === handle;

/** "{from label}{ (handle)} to {to label}". */
export function edgeLabel(edge: FlowEdge, nodes: readonly FlowNode[]): string {
  const from = nodes.find((n) => n.id === edge.source);
  const to = nodes.find((n) => n.id === edge.target);
  const handle = edge.sourceHandle ? ` (${edge.sourceHandle})` : "";
  return `${from ? nodeLabel(from) : edge.source}${handle} to ${to ? nodeLabel(to) : edge.target}`;
}

/** The target of the node's edge from that output (the first one found), or "". */
export function wiredTo(graph: FlowGraph, nodeId: string, handle: string | null): string {
  return graph.edges.find((e) => e.source === nodeId && sameHandle(e, handle))?.target ?? "";
}

/** Every edge from that output replaced by one to `target`; an empty target removes them. */
export function wire(graph: FlowGraph, nodeId: string, handle: string | null, target: string): FlowGraph {
  const edges = graph.edges.filter((e) => !(e.source === nodeId && sameHandle(e, handle)));
  if (target) {
    const edge: FlowEdge = { id: edgeId(), source: nodeId, target };
    if (handle) edge.sourceHandle = handle;
    edges.push(edge);
  }
  return { ...graph, edges };
}

export function removeNode(graph: FlowGraph, nodeId: string): FlowGraph {
  if (nodeId === START_ID) return graph;
  return {
    nodes: graph.nodes.filter((n) => n.id !== nodeId),
    edges: graph.edges.filter((e) => e.source !== nodeId && e.target !== nodeId),
  };
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// A node not measured yet counts as the widest a node gets, with two lines.
export const NODE_SIZE = { width: 220, height: 61 };
const GAP_X = 40;
const GAP_Y = 48;

const overlaps = (a: Box, b: Box, margin: number) =>
  a.x < b.x + b.width + margin &&
  b.x < a.x + a.width + margin &&
  a.y < b.y + b.height + margin &&
  b.y < a.y + a.height + margin;

export const inside = (a: Box, view: Box) =>
  a.x >= view.x &&
  a.y >= view.y &&
  a.x + a.width <= view.x + view.width &&
  a.y + a.height <= view.y + view.height;

/**
 * Where a new node goes: below `after` (the node it follows), else at the top left of the view; a
 * place no node's box touches, inside `view` (the visible part of the canvas, in graph units)
 * when one is free there, else the first free one (the page then brings it into view). `boxes` are
 * the graph's nodes as drawn.
 */
export function placement(
  boxes: readonly Box[],
  after: Box | null,
  view: Box | null,
  size: { width: number; height: number } = NODE_SIZE,
): { x: number; y: number } {
  const origin = after
    ? { x: after.x, y: after.y + after.height + GAP_Y }
    : view
      ? { x: view.x + GAP_X, y: view.y + GAP_Y }
      : { x: 80, y: 150 };
  const columns = [0, 1, -1, 2, -2, 3, -3];
  let firstFree: { x: number; y: number } | null = null;
  for (let row = 0; row < 40; row++) {
    for (const col of columns) {
      const spot = {
        x: Math.round(origin.x + col * (size.width + GAP_X)),
        y: Math.round(origin.y + row * (size.height + GAP_Y)),
        ...size,
      };
      if (boxes.some((b) => overlaps(spot, b, 16))) continue;
      if (!view || inside(spot, view)) return { x: spot.x, y: spot.y };
      firstFree ??= { x: spot.x, y: spot.y };
    }
  }
  // Nothing free below it in view: the free place of the view nearest to it.
  if (view) {
    let best: { x: number; y: number; d: number } | null = null;
    for (let y = view.y + GAP_Y / 2; y + size.height <= view.y + view.height; y += size.height + GAP_Y)
      for (let x = view.x + GAP_X / 2; x + size.width <= view.x + view.width; x += size.width + GAP_X) {
        const spot = { x: Math.round(x), y: Math.round(y), ...size };
        if (boxes.some((b) => overlaps(spot, b, 16))) continue;
        const d = Math.hypot(spot.x - origin.x, spot.y - origin.y);
        if (!best || d < best.d) best = { x: spot.x, y: spot.y, d };
      }
    if (best) return { x: best.x, y: best.y };
  }
  return firstFree ?? origin;
}

/**
 * The graph with `node` added after `after`: wired from that node's first output that leads
 * nowhere yet (an output keeps one edge), else left unwired.
 */
export function addAfter(graph: FlowGraph, node: FlowNode, after: FlowNode | null): FlowGraph {
  const g = { ...graph, nodes: [...graph.nodes, node] };
  if (!after) return g;
  const free = outputsOf(after).find((o) => !wiredTo(graph, after.id, o.handle));
  return free ? wire(g, after.id, free.handle, node.id) : g;
}

const nodesWord = (k: number) => `${k} ${k === 1 ? "node" : "nodes"}`;
export const blockCount = (flow: Flow) => flow.graph.nodes.filter((n) => n.id !== START_ID).length;

export const flowLine = (flow: Flow) => `${nodesWord(blockCount(flow))} · ${flow.targets.length} series`;

export function runNote(flow: Flow, busy: boolean): string {
  if (!hasBlocks(flow)) return "Add a node to the canvas to run this flow.";
  if (flow.targets.length === 0) return "Add at least one series to run this flow.";
  if (busy) return "A flow is already running.";
  return `Runs ${nodesWord(blockCount(flow))} on ${flow.targets.length} series.`;
}

export const runnable = (flow: Flow, busy: boolean) => !busy && hasBlocks(flow) && flow.targets.length > 0;

/** A target added once per title key. */
export function addTarget(targets: readonly FlowTarget[], t: FlowTarget): FlowTarget[] {
  const key = titleKey(t.title);
  return targets.some((x) => titleKey(x.title) === key) ? [...targets] : [...targets, t];
}

export interface PickRow {
  title: string;
  catalogId: string | null;
  path: string;
  where: "In library" | "Catalog";
  added: boolean;
}

export function pickRows(
  library: readonly { title?: string; path?: string; catalogId?: unknown }[],
  catalog: readonly { id?: string | number; title?: string }[],
  targets: readonly FlowTarget[],
  query: string,
  limit = 40,
): PickRow[] {
  const needle = titleKey(query);
  const added = new Set(targets.map((t) => titleKey(t.title)));
  const inLibrary = new Set<string>();
  const rows: PickRow[] = [];
  for (const s of library) {
    const key = titleKey(s.title);
    if (!s.title || !key) continue;
    inLibrary.add(key);
    if (needle && !key.includes(needle)) continue;
    const id =
      s.catalogId === undefined || s.catalogId === null || s.catalogId === "" ? null : String(s.catalogId);
    rows.push({
      title: s.title,
      catalogId: id,
      path: s.path ?? "",
      where: "In library",
      added: added.has(key),
    });
  }
  for (const r of catalog) {
    const key = titleKey(r.title);
    if (!r.title || !key || inLibrary.has(key)) continue;
    if (needle && !key.includes(needle)) continue;
    rows.push({
      title: r.title,
      catalogId: r.id === undefined ? null : String(r.id),
      path: "",
      where: "Catalog",
      added: added.has(key),
    });
  }
  return rows.slice(0, limit);
}
