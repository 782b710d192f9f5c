// Flows: what a flow, its graph and its run look like, the block catalogue and the templates, and
// how stored flows are read back (older flows kept a plain list of steps instead of a graph).
import { readJson, writeJson } from "../bridge/storage";

export const FLOWS_KEY = "kavrel.flows";
export const RUN_KEY = "kavrel.flows.run";
export const PROCESSED_KEY = "kavrel.flows.processed";
export const PROFILES_KEY = "kavrel.optimize.profiles";

export type Group = "trigger" | "action" | "condition" | "control";

export interface NodeData {
  blockType: string;
  group: Group;
  params: Record<string, unknown>;
  [field: string]: unknown;
}

export interface FlowNode {
  id: string;
  type: "flowNode";
  position: { x: number; y: number };
  data: NodeData;
}

export interface FlowEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
}

export interface FlowGraph {
  nodes: FlowNode[];
  edges: FlowEdge[];
}

export interface Trigger {
  type: string;
  time?: string;
  flowId?: string;
}

export interface FlowTarget {
  title: string;
  catalogId: string | null;
  path: string;
}

/** A step of the old list form; repeat blocks hold their body as children. */
export interface Block {
  id: string;
  group: Group;
  type: string;
  params: Record<string, unknown>;
  children?: Block[];
}

export interface Flow {
  id: string;
  name: string;
  enabled: boolean;
  triggers: Trigger[];
  graph: FlowGraph;
  targets: FlowTarget[];
  betweenSeriesWaitSec?: number;
  maxTargets?: number;
  blocks?: Block[];
}

export type RunStatus = "running" | "waiting" | "paused" | "stopped" | "done" | "resuming";
export type LogLevel = "title" | "info" | "ok" | "warn" | "error";

export interface RunProgress {
  label: string;
  done: number;
  total: number;
  blockType?: string;
}

export interface LogEntry {
  at: number;
  text: string;
  level: LogLevel;
}

export interface RunRecord {
  flowId: string;
  flowName: string;
  mode: "manual" | "auto";
  graph: FlowGraph | null;
  blocks: Block[] | null;
  targets: FlowTarget[];
  betweenSeriesWaitSec: number;
  targetIndex: number;
  status: RunStatus;
  nextResumeAt: number;
  progress: RunProgress | null;
  log: LogEntry[];
  startedAt: number;
  finishedAt?: number;
}

export interface BlockInfo {
  group: Exclude<Group, "trigger">;
  type: string;
  label: string;
  description: string;
  params: Record<string, unknown>;
  children?: true;
}

export const BLOCKS: readonly BlockInfo[] = [
  {
    group: "action",
    type: "download",
    label: "Download series",
    description: "Search the series in your Suwayomi sources and download the missing volumes.",
    params: {},
  },
  {
    group: "action",
    type: "optimize",
    label: "Optimize (profile)",
    description: "Re-encode images with a saved Optimize profile.",
    params: { profileId: "" },
  },
  {
    group: "action",
    type: "dedup",
    label: "Remove / find duplicates",
    description: "Scan for duplicate pages; optionally delete the repeats (destructive).",
    params: { threshold: 5, exact: true, similar: true, del: false },
  },
  {
    group: "action",
    type: "organize",
    label: "Name / pack volumes",
    description: "Organize into volumes with a name template.",
    params: { nameTemplate: "", format: "" },
  },
  {
    group: "action",
    type: "create_cbz",
    label: "Create CBZ",
    description: "Pack the whole series into a single CBZ file.",
    params: {},
  },
  {
    group: "action",
    type: "rename",
    label: "Rename folder",
    description: "Rename the series folder from a template ({title}).",
    params: { template: "{title}" },
  },
  {
    group: "action",
    type: "move",
    label: "Move to folder",
    description: "Move the series folder to another location.",
    params: { dest: "" },
  },
  {
    group: "action",
    type: "copy",
    label: "Copy to folder",
    description: "Copy the series folder to another location.",
    params: { dest: "" },
  },
  {
    group: "action",
    type: "metadata",
    label: "Save metadata",
    description: "Write a metadata.json in the series with the catalog data.",
    params: {},
  },
  {
    group: "condition",
    type: "folder_exists",
    label: "Series is on disk",
    description: "Continue only if the series folder exists locally.",
    params: { onFail: "skip" },
  },
  {
    group: "condition",
    type: "count_gt",
    label: "Chapters > X",
    description: "Continue only if the series has more than X chapters on disk.",
    params: { value: 1, onFail: "skip" },
  },
  {
    group: "condition",
    type: "size_gt",
    label: "Size > X MB",
    description: "Continue only if the series takes more than X MB.",
    params: { value: 100, onFail: "skip" },
  },
  {
    group: "condition",
    type: "space_lt",
    label: "Free space < X GB",
    description: "Continue only if the downloads disk has less than X GB free.",
    params: { value: 5, onFail: "skip" },
  },
  {
    group: "condition",
    type: "download_ok",
    label: "Download succeeded",
    description: "Continue only if the previous download step finished without error.",
    params: { onFail: "skip" },
  },
  {
    group: "condition",
    type: "already_processed",
    label: "Series already processed",
    description: "Continue only if (or only if NOT) this series was already processed by a flow.",
    params: { negate: true, onFail: "skip" },
  },
  {
    group: "control",
    type: "wait",
    label: "Wait",
    description: "Pause the flow for a while before the next block.",
    params: { seconds: 300 },
  },
  {
    group: "control",
    type: "repeat",
    label: "Repeat X times",
    description: "Run the blocks inside X times.",
    params: { times: 2 },
    children: true,
  },
  {
    group: "control",
    type: "repeat_until",
    label: "Repeat until…",
    description: "Run the blocks inside until a condition is met.",
    params: { test: "download_ok", value: 0 },
    children: true,
  },
  { group: "control", type: "stop", label: "Stop flow", description: "End the flow entirely.", params: {} },
];

export const blockInfo = (type: string): BlockInfo | undefined => BLOCKS.find((b) => b.type === type);
export const blockLabel = (type: string): string => blockInfo(type)?.label ?? type;

export const TRIGGER_TYPES: readonly { type: string; label: string }[] = [
  { type: "manual", label: "Manually" },
  { type: "auto", label: "When you press 'Start automatic'" },
  { type: "on_startup", label: "When Kavrel starts" },
  { type: "at_time", label: "At a set time" },
  { type: "on_new_download", label: "When a new download appears" },
  { type: "after_flow", label: "After another flow finishes" },
];

// ---------------------------------------------------------------------------------------------
// Makers

let counter = 0;
const nextCount = () => ++counter;

export const START_ID = "start";

export function startNode(x = 80, y = 32): FlowNode {
  return {
    id: START_ID,
    type: "flowNode",
    position: { x, y },
    data: { blockType: "start", group: "trigger", params: {} },
  };
}

export function newNode(type: string, position = { x: 0, y: 0 }): FlowNode {
  const info = blockInfo(type);
  return {
    id: `nd_${Date.now()}_${nextCount()}`,
    type: "flowNode",
    position: { ...position },
    data: { blockType: type, group: info?.group ?? "action", params: { ...(info?.params ?? {}) } },
  };
}

export function newFlow(name = "New flow"): Flow {
  return {
    id: `flow_${Date.now()}_${nextCount()}`,
    name,
    enabled: true,
    triggers: [{ type: "manual" }],
    graph: { nodes: [startNode()], edges: [] },
    targets: [],
    betweenSeriesWaitSec: 0,
    maxTargets: 0,
  };
}

export const edgeId = () => `eg_${Date.now()}_${Math.random().toString(36).slice(2, 6).padEnd(4, "0")}`;

// ---------------------------------------------------------------------------------------------
// Templates

export interface Template {
  key: string;
  name: string;
  description: string;
  steps: string;
  build(): Flow;
}

type Step = [type: string, params?: Record<string, unknown>];

function chain(name: string, steps: Step[], extra: Partial<Flow> = {}): Flow {
  const flow = newFlow(name);
  const nodes = [startNode(80, 32)];
  const edges: FlowEdge[] = [];
  steps.forEach(([type, params], i) => {
    const node = newNode(type, { x: 80, y: 150 + 120 * i });
    node.data.params = { ...node.data.params, ...(params ?? {}) };
    const prev = nodes[nodes.length - 1]!;
    const edge: FlowEdge = { id: edgeId() + i, source: prev.id, target: node.id };
    if (prev.data.group === "condition") edge.sourceHandle = "true";
    edges.push(edge);
    nodes.push(node);
  });
  return { ...flow, graph: { nodes, edges }, ...extra };
}

export const TEMPLATES: readonly Template[] = [
  {
    key: "download_organize",
    name: "Download & organize",
    description:
      "The basics: fetch the series from your sources, then pack the chapters into cleanly-named volumes.",
    steps: "Download → Name/pack volumes",
    build: () => chain("Download & organize", [["download"], ["organize"]]),
  },
  {
    key: "full_pipeline",
    name: "Full pipeline",
    description:
      "The whole treatment for new series: download, shrink the images with your Optimize profile, drop duplicate pages, then pack into volumes.",
    steps: "Download → Optimize → Find duplicates → Name/pack volumes",
    build: () => chain("Full pipeline", [["download"], ["optimize"], ["dedup"], ["organize"]]),
  },
  {
    key: "tidy_library",
    name: "Tidy existing series",
    description:
      "Clean up series you already downloaded: only runs if it's on disk, deletes duplicate pages, repacks volumes and writes a metadata file. No downloading.",
    steps: "If on disk → Remove duplicates → Name/pack volumes → Save metadata",
    build: () =>
      chain("Tidy existing series", [
        ["folder_exists"],
        ["dedup", { del: true }],
        ["organize"],
        ["metadata"],
      ]),
  },
  {
    key: "overnight",
    name: "Overnight batch",
    description:
      "Runs on its own at 3 AM: downloads, optimizes and organizes up to 5 series, waiting 5 min between each so your sources aren't hammered.",
    steps: "At 03:00 · Download → Optimize → Name/pack volumes",
    build: () =>
      chain("Overnight batch", [["download"], ["optimize"], ["organize"]], {
        triggers: [{ type: "manual" }, { type: "at_time", time: "03:00" }],
        betweenSeriesWaitSec: 300,
        maxTargets: 5,
      }),
  },
];

// ---------------------------------------------------------------------------------------------
// Reading back, with the old list form turned into a graph

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

function blockOf(step: unknown): Block | null {
  if (!isObject(step)) return null;
  const type = typeof step.type === "string" ? step.type : "";
  if (!type) return null;
  const id = typeof step.id === "string" && step.id ? step.id : `blk_${Date.now()}_${nextCount()}`;
  const children = Array.isArray(step.children)
    ? step.children.map(blockOf).filter((b): b is Block => b !== null)
    : undefined;
  // Already in block form (a run stored by an older version).
  if (isObject(step.params) && typeof step.group === "string") {
    return {
      id,
      group: step.group as Group,
      type,
      params: { ...step.params },
      ...(children ? { children } : {}),
    };
  }
  if (type === "wait") {
    const s = Number(step.seconds);
    return {
      id,
      group: "control",
      type,
      params: { seconds: step.seconds === undefined || !Number.isFinite(s) ? 300 : s },
    };
  }
  const params: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(step))
    if (k !== "type" && k !== "id" && k !== "children") params[k] = v;
  const info = blockInfo(type);
  return {
    id,
    // Known condition and control types keep their group, so a migrated graph still tests them.
    group: info?.group ?? "action",
    type,
    params,
    ...(children ? { children } : {}),
  };
}

function flatten(blocks: readonly Block[]): Block[] {
  return blocks.flatMap((b) => [b, ...flatten(b.children ?? [])]);
}

export function graphFromBlocks(blocks: readonly Block[]): FlowGraph {
  const nodes: FlowNode[] = [startNode(60, 40)];
  const edges: FlowEdge[] = [];
  flatten(blocks).forEach((b, i) => {
    const node: FlowNode = {
      id: `nd_${Date.now()}_${nextCount()}`,
      type: "flowNode",
      position: { x: 60, y: 140 + 100 * i },
      data: { blockType: b.type, group: b.group, params: { ...b.params } },
    };
    edges.push({ id: `${edgeId()}${i}`, source: nodes[nodes.length - 1]!.id, target: node.id });
    nodes.push(node);
  });
  return { nodes, edges };
}

export function migrateFlow(raw: unknown): Flow | null {
  if (!isObject(raw)) return null;
  const steps = Array.isArray(raw.steps) ? raw.steps : Array.isArray(raw.blocks) ? raw.blocks : [];
  const blocks = steps.map(blockOf).filter((b): b is Block => b !== null);
  const graphRaw = isObject(raw.graph) ? raw.graph : {};
  const nodes = Array.isArray(graphRaw.nodes) ? (graphRaw.nodes as FlowNode[]) : [];
  const edges = Array.isArray(graphRaw.edges) ? (graphRaw.edges as FlowEdge[]) : [];
  const graph = nodes.length > 0 ? { nodes, edges } : graphFromBlocks(blocks);
  const triggers =
    Array.isArray(raw.triggers) && raw.triggers.length > 0
      ? (raw.triggers as Trigger[])
      : [{ type: "manual" }];
  const rest = { ...raw };
  delete rest.steps;
  delete rest.blocks;
  return {
    ...(rest as unknown as Flow),
    id: typeof raw.id === "string" && raw.id ? raw.id : `flow_${Date.now()}_${nextCount()}`,
    name: typeof raw.name === "string" ? raw.name : "",
    enabled: raw.enabled !== false,
    triggers,
    graph,
    targets: Array.isArray(raw.targets) ? (raw.targets as FlowTarget[]) : [],
  };
}

export function loadFlows(): Flow[] {
  const raw = readJson<unknown>(FLOWS_KEY, []);
  if (!Array.isArray(raw)) return [];
  return raw.map(migrateFlow).filter((f): f is Flow => f !== null);
}

export const saveFlows = (list: readonly Flow[]) => void writeJson(FLOWS_KEY, list);

/** Whether the flow has something to run: a node besides the start, or an old list of blocks. */
export const hasBlocks = (flow: Pick<Flow, "graph" | "blocks">) =>
  (flow.graph?.nodes ?? []).some((n) => n.id !== START_ID) || (flow.blocks?.length ?? 0) > 0;

export const blocksOf = (steps: unknown): Block[] =>
  Array.isArray(steps) ? steps.map(blockOf).filter((b): b is Block => b !== null) : [];
