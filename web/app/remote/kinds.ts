// What each remote task kind does on this PC: organize, optimize, scan for duplicates, delete the
// duplicate pages a phone picked, start a flow, find a series' page on a source.
import type { CatalogRecord } from "../catalog/match";
import {
  deleteDuplicatePages,
  optimizeImages,
  organizeByPlan,
  organizeSeries,
  scanSeriesDuplicates,
  type PlanVolume,
} from "../bridge/toolCommands";
import type { FlowEngine } from "../flows/engine";
import { loadFlows } from "../flows/model";
import { countOf } from "../pieces/format";
import { stopDuplicateScan, stopOptimize } from "../bridge/jobs";
import { type Source } from "../sources/matching";
import { matchOnSource } from "../sources/sourceSearch";
import { readFormat, readTemplate, PER_VOLUME } from "../model/organize";
import { readNumber } from "../bridge/storage";
import { joinSourceUrl } from "../sources/suwayomi";
import { deletedMessage, librarySelections, type RemoteTask } from "./rules";
import type { TaskContext, TaskOutcome, TaskSeries } from "./tasks";

/** The optimizer's settings as its page last had them; none until the page has been opened. */
export interface OptimizerSettings {
  format: string;
  width: number;
  height: number;
  quality: number;
  grayscale: boolean;
}
let optimizerSettings: (() => OptimizerSettings) | null = null;
export const setOptimizerSettingsSource = (read: (() => OptimizerSettings) | null) =>
  void (optimizerSettings = read);

export interface KindDeps {
  library(): readonly TaskSeries[];
  /** The catalogue series with this id, else the one matching the title, its plan loaded. */
  catalogSeries(id: string, title: string): Promise<CatalogRecord | null>;
  flows: FlowEngine;
  sources(): Promise<Source[]>;
}

const has = (o: Record<string, unknown>, k: string) => o[k] !== undefined && o[k] !== null && o[k] !== "";
const num = (v: unknown, fallback: number) => {
  const n = Number(v);
  return v !== undefined && v !== null && v !== "" && Number.isFinite(n) ? n : fallback;
};

export async function runTask(task: RemoteTask, ctx: TaskContext, deps: KindDeps): Promise<TaskOutcome> {
  const p = task.params;
  switch (task.kind) {
    case "organize": {
      const series = await deps.catalogSeries(task.series, task.title);
      const plan = (Array.isArray(series?.volumePlan) ? (series!.volumePlan as PlanVolume[]) : []).filter(
        (v) => Array.isArray(v.chapters) && v.chapters.length > 0,
      );
      const volumes =
        plan.length > 0
          ? await organizeByPlan(task.path, plan, readFormat(), readTemplate(), ctx.progress)
          : await organizeSeries(
              task.path,
              num(p.perVolume, PER_VOLUME) || PER_VOLUME,
              readFormat(),
              readTemplate(),
              ctx.progress,
            );
      return { message: `${countOf(volumes.length, "volume")} organized` };
    }
    case "optimize": {
      ctx.setStop(() => void stopOptimize());
      const cur = optimizerSettings?.() ?? null;
      const answer = await optimizeImages(
        task.path,
        {
          format: String(has(p, "format") ? p.format : (cur?.format ?? "webp")),
          maxWidth: has(p, "maxWidth") ? p.maxWidth : (cur?.width ?? 0),
          maxHeight: has(p, "maxHeight") ? p.maxHeight : (cur?.height ?? 0),
          quality: has(p, "quality") ? p.quality : (cur?.quality ?? 80),
          threads: has(p, "threads") ? p.threads : readNumber("kavrel.optimize.threads", 0),
          grayscale: has(p, "grayscale") ? p.grayscale === true : (cur?.grayscale ?? false),
        },
        ctx.progress,
      );
      if (answer?.cancelled) return { status: "cancelled", message: "Cancelled" };
      return { message: "Images optimized" };
    }
    case "dedup": {
      ctx.setStop(() => void stopDuplicateScan());
      const result = await scanSeriesDuplicates(
        task.path,
        { exact: p.exact !== false, similar: p.similar !== false, threshold: num(p.threshold, 5) },
        ctx.progress,
      );
      const groups = Array.isArray(result?.groups) ? result!.groups.length : 0;
      return {
        status: result?.cancelled ? "cancelled" : "done",
        message: groups > 0 ? `${countOf(groups, "duplicate group")} found` : "No duplicates found",
        result,
      };
    }
    case "dedup_delete": {
      // Only pages inside the library's own series folders are ever deleted for a remote device.
      const folders = deps.library().map((s) => (typeof s.path === "string" ? s.path : ""));
      const selections = librarySelections(p.selections, folders);
      const answer = selections.length > 0 ? await deleteDuplicatePages(selections) : null;
      return { message: deletedMessage(answer) };
    }
    case "flow": {
      const flow = loadFlows().find((f) => f.id === String(p.flowId ?? ""));
      if (!flow) throw new Error("That flow no longer exists on your PC");
      if (deps.flows.busy) throw new Error("Another flow is already running");
      const own = task.path ? [{ title: task.title, catalogId: task.series || null, path: task.path }] : [];
      const targets = own.length > 0 ? own : flow.targets;
      if (targets.length === 0) throw new Error("The flow has no series — add some on your PC or pick one");
      const name = flow.name || "Flow";
      if (!deps.flows.start(flow, targets, own.length > 0 ? "manual" : "auto")) throw new Error("Failed");
      return {
        message: `Flow “${name}” started on ${countOf(targets.length, "series", "series")}`,
        activityTitle: name,
      };
    }
    default:
      throw new Error("Unknown job");
  }
}

/** Finds the series' page on the source the task names. */
export async function linkOnSource(
  task: RemoteTask,
  deps: KindDeps,
): Promise<Pick<RemoteTask, "status" | "message" | "result">> {
  const sourceId = String(task.params.sourceId ?? "");
  const source = (await deps.sources()).find((s) => String(s.id) === sourceId);
  if (!source) return { status: "error", message: "Source not installed", result: null };
  const series = (await deps.catalogSeries(task.series, task.title)) ?? {
    id: task.series,
    title: task.title,
  };
  const match = await matchOnSource(source, series);
  if (!match) return { status: "error", message: "Not found on this source", result: null };
  return { status: "done", message: "", result: { url: joinSourceUrl(source.base_url, match.url) } };
}
