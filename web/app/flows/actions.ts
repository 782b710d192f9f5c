// A flow's actions on a series folder (optimize, dedup, organize, rename, move, metadata …) and
// the catalog record they work from.
import type { CatalogRecord } from "../catalog/match";
import { titleKey } from "../catalog/match";
import {
  deleteDuplicatePages,
  flowCopyPath,
  flowMovePath,
  flowRenamePath,
  flowWriteMetadata,
  optimizeImages,
  organizeByPlan,
  organizeSeries,
  scanSeriesDuplicates,
  type PageSel,
  type PlanVolume,
} from "../bridge/toolCommands";
import { cancelDedup, cancelOptimize, type Progress } from "../bridge/jobs";
import { readJson } from "../bridge/storage";
import { PROFILES_KEY, type FlowTarget } from "./model";
import type { EngineDeps } from "./deps";
import { num, type Context } from "./runContext";

/** What an action reports: a line for the log, or a line with notes logged beneath it. */
export type ActionResult = string | void | { text: string; notes: string[] };

interface OptimizeProfile {
  id?: string;
  name?: string;
  format?: string;
  width?: number;
  height?: number;
  quality?: number;
  grayscale?: boolean;
}

/** What an action needs from the engine: the frame's pieces, and where to put the way to cancel
 * the step that runs now (null once it can no longer be cancelled). */
export interface ActionHost {
  deps: Pick<EngineDeps, "organizer" | "catalog" | "withPlan">;
  setCancel(cancel: (() => void) | null): void;
}

export function catalogueOf(list: readonly CatalogRecord[], target: FlowTarget): CatalogRecord | null {
  if (target.catalogId) {
    const byId = list.find((r) => r.id != null && String(r.id) === String(target.catalogId));
    if (byId) return byId;
  }
  const key = titleKey(target.title);
  return (key && list.find((r) => titleKey(r.title) === key)) || null;
}

export async function planOf(deps: ActionHost["deps"], target: FlowTarget): Promise<PlanVolume[]> {
  const record = catalogueOf(deps.catalog(), target);
  if (!record) return [];
  const loaded = Array.isArray(record.volumePlan) ? record : await deps.withPlan(record).catch(() => record);
  return Array.isArray(loaded.volumePlan) ? (loaded.volumePlan as PlanVolume[]) : [];
}

export async function runPathAction(
  type: string,
  params: Record<string, unknown>,
  ctx: Context,
  onProgress: (p: Progress) => void,
  host: ActionHost,
): Promise<ActionResult> {
  const org = host.deps.organizer();
  const path = ctx.path;
  switch (type) {
    case "optimize": {
      const profiles = readJson<OptimizeProfile[]>(PROFILES_KEY, [], "array");
      const profile = profiles.find((p) => params.profileId && p.id === params.profileId) ?? profiles[0];
      if (!profile) throw new Error("No Optimize profile saved. Create one in Optimize.");
      host.setCancel(() => void cancelOptimize());
      const format = profile.format || "webp";
      await optimizeImages(
        path,
        {
          format,
          maxWidth: num(profile.width),
          maxHeight: num(profile.height),
          quality: num(profile.quality) || 80,
          threads: 0,
          grayscale: profile.grayscale === true,
        },
        onProgress,
      );
      return `optimized (${profile.name || format})`;
    }
    case "dedup": {
      host.setCancel(() => void cancelDedup());
      const report = await scanSeriesDuplicates(
        path,
        {
          exact: params.exact !== false,
          similar: params.similar !== false,
          threshold: num(params.threshold) || 5,
        },
        onProgress,
      );
      const groups = (report?.groups ?? []) as {
        kind?: string;
        pages?: {
          chapter_path: string;
          chapter_label?: string;
          entry: string;
          name?: string;
          in_archive: boolean;
          deletable?: boolean;
        }[];
      }[];
      if (groups.length === 0) return "no duplicates";
      if (!params.del) return `${groups.length} duplicate group(s) (report only)`;
      // Only byte-identical pages go unattended: pages that merely look alike (text-only pages,
      // a recap) are often different pages, so they are listed for the user to judge.
      const exact = groups.filter((g) => g.kind === "exact");
      const similar = groups.filter((g) => g.kind !== "exact");
      const notes = similar.map(
        (g) =>
          `    ◦ Similar: ${(g.pages ?? []).map((p) => `${p.chapter_label || "?"} · ${p.name || p.entry}`).join(", ")}`,
      );
      const left = similar.length
        ? [`${similar.length} similar group(s) kept — review them on the Duplicates page`]
        : [];
      const picks: PageSel[] = exact.flatMap((g) =>
        (g.pages ?? [])
          .filter((p) => p.deletable !== false)
          .slice(1)
          .map((p) => ({ chapterPath: p.chapter_path, entry: p.entry, inArchive: p.in_archive })),
      );
      if (picks.length === 0) {
        const none = exact.length ? [`${exact.length} group(s), nothing deletable`] : [];
        return { text: [...none, ...left].join("; "), notes };
      }
      host.setCancel(null);
      const answer = (await deleteDuplicatePages(picks)) as
        (Record<string, unknown> & { deleted?: number }) | null;
      const k = num(answer?.deleted) || num(answer?.count) || picks.length;
      return { text: [`${k} duplicate page(s) deleted`, ...left].join("; "), notes };
    }
    case "organize": {
      const format = String(params.format || org.orgFormat || "cbz");
      const template = String(params.nameTemplate || org.orgNameTemplate || "");
      const plan = await planOf(host.deps, ctx.target);
      const volumes =
        plan.length > 0
          ? await organizeByPlan(path, plan, format, template, onProgress)
          : await organizeSeries(path, 8, format, template, onProgress);
      return `${volumes.length} volume(s) organized`;
    }
    case "create_cbz": {
      // Always one CBZ, whatever format the organizer is set to pack.
      const volumes = await organizeSeries(path, 100_000, "cbz", org.orgNameTemplate || "", onProgress);
      return `${volumes.length} CBZ created`;
    }
    case "rename": {
      const template = typeof params.template === "string" && params.template ? params.template : "{title}";
      const name = template
        .split("{title}")
        .join(ctx.target.title)
        .replace(/[\\/:*?"<>|]/g, "")
        .trim();
      if (!name) throw new Error("The resulting name is empty.");
      ctx.path = await flowRenamePath(path, name);
      return `renamed → ${name}`;
    }
    case "move":
    case "copy": {
      const dest = typeof params.dest === "string" ? params.dest.trim() : "";
      if (!dest) throw new Error("Missing destination folder.");
      if (type === "move") {
        ctx.path = await flowMovePath(path, dest);
        return `moved to ${dest}`;
      }
      await flowCopyPath(path, dest);
      return `copied to ${dest}`;
    }
    case "metadata": {
      const r: CatalogRecord = catalogueOf(host.deps.catalog(), ctx.target) ?? {};
      const plan = await planOf(host.deps, ctx.target);
      const genres = Array.isArray(r.genres) ? r.genres : Array.isArray(r.tags) ? r.tags : [];
      await flowWriteMetadata(path, {
        title: r.title || ctx.target.title,
        author: r.author ?? null,
        description: r.description ?? null,
        genres,
        status: r.status ?? null,
        chapters: r.chaps ?? r.chapters ?? null,
        volumes: plan.length > 0 ? plan.length : (r.vols ?? null),
        coverImage: r.coverImage ?? null,
        source: "kavrel-catalog",
        savedAt: new Date().toISOString(),
      });
      return "metadata.json saved";
    }
    default:
      return undefined;
  }
}
