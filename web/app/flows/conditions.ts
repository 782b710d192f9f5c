// A flow's conditions: what each test block checks about the series being run.
import { titleKey } from "../catalog/match";
import { chapterCount, libraryBytes } from "../bridge/commands";
import { flowFreeSpace } from "../bridge/toolCommands";
import { readJson } from "../bridge/storage";
import { PROCESSED_KEY } from "./model";
import type { EngineDeps } from "./deps";
import { num, type Context } from "./runContext";

const MIB = 1_048_576;
const GIB = 1_073_741_824;

export const CONDITION_TYPES = ["folder_exists", "count_gt", "size_gt", "download_ok", "already_processed"];

export const readProcessed = (): string[] => readJson<string[]>(PROCESSED_KEY, [], "array");

export async function testCondition(
  type: string,
  params: Record<string, unknown>,
  ctx: Context,
  deps: Pick<EngineDeps, "downloadRoot">,
): Promise<boolean> {
  const value = num(params.value);
  switch (type) {
    case "folder_exists":
      return ctx.path !== "";
    case "download_ok":
      return ctx.flags.downloadOk === true;
    case "already_processed": {
      const seen = readProcessed().includes(titleKey(ctx.target.title));
      return params.negate ? !seen : seen;
    }
    case "count_gt":
      if (!ctx.path) return false;
      return num(await chapterCount(ctx.path).catch(() => 0)) > value;
    case "size_gt":
      if (!ctx.path) return false;
      return num(await libraryBytes(ctx.path).catch(() => 0)) > value * MIB;
    case "space_lt": {
      const where = ctx.path || deps.downloadRoot();
      const free = where ? num(await flowFreeSpace(where).catch(() => 0)) : 0;
      return free < value * GIB;
    }
    default:
      return true;
  }
}
