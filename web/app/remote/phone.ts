// Downloads a phone asks for, and the pause / resume / cancel / clear it sends for them. Requests
// that cannot be met are reported back to the phone; ones that meet a stopped download server
// wait for the next round without counting as attempts.
import type { PlanVolume } from "../bridge/toolCommands";
import {
  MAX_ATTEMPTS,
  addReport,
  chapterNumbers,
  downloadList,
  itemMatches,
  liveReports,
  mergeRequests,
  phoneTitle,
  requestKey,
  type ListedItem,
  type PhoneReport,
  type PhoneRequest,
  type PushedDownload,
} from "./rules";

export interface PhoneSeries {
  id?: unknown;
  title?: string;
  volumePlan?: PlanVolume[];
  [field: string]: unknown;
}

export interface PhoneItem extends ListedItem {
  id: string;
}

export interface Found {
  mangaId: number;
  matchTitle: string;
}

export interface PhoneDeps {
  now(): number;
  /** The catalogue series with this id, its plan loaded; null when the catalogue has none. */
  catalogSeries(id: string): Promise<PhoneSeries | null>;
  items(): readonly PhoneItem[];
  connected(): Promise<boolean>;
  find(series: PhoneSeries): Promise<Found | null>;
  enqueue(request: {
    series: PhoneSeries;
    found: Found;
    title: string;
    plan: PlanVolume[] | null;
    raw: boolean;
  }): void;
  toast(message: string, kind: "info" | "error"): void;
  pushList(items: PushedDownload[]): void;
  /** The queue's operations for the controls. */
  pause(id: string): void;
  resume(id: string): void;
  cancelActive(): void;
  remove(id: string): void;
  clearFinished(): void;
  /** A "cancel" that names no download may name a remote task. */
  cancelTask(id: string): boolean;
}

export const NOT_IN_CATALOG = "Not in the catalog on your PC";
export const NOT_IN_PLAN = "This volume isn't in the catalog's plan on your PC yet";
export const NOT_ON_SOURCE = "Couldn't find it on your source";
export const NOT_STARTED = "Couldn't start it on your PC";

const HELD: readonly string[] = ["queued", "active", "paused", "done"];
const FINISHED: readonly string[] = ["done", "error", "cancelled"];

export class PhoneDownloads {
  kept: PhoneRequest[] = [];
  reports: PhoneReport[] = [];

  constructor(private deps: PhoneDeps) {}

  private report(r: PhoneRequest, title: string, reason: string): void {
    const chapters = chapterNumbers(r.chapters);
    this.reports = addReport(
      this.reports,
      {
        id: r.id,
        vol: r.vol,
        chapters: chapters.length > 0 ? chapters : null,
        title,
        reason,
        at: this.deps.now(),
      },
      this.deps.now(),
    );
  }

  /** One round over the taken requests and the ones kept for a retry. */
  async round(taken: readonly unknown[]): Promise<void> {
    const list = mergeRequests(this.kept, taken);
    this.kept = [];
    let serverDown = false;
    for (const r of list) {
      if (serverDown) {
        this.kept.push(r);
        continue;
      }
      const outcome = await this.one(r);
      if (outcome === "down") {
        serverDown = true;
        this.kept.push(r);
      } else if (outcome === "retry") this.kept.push(r);
    }
    this.pushList();
  }

  private async one(r: PhoneRequest): Promise<"done" | "retry" | "down"> {
    const series = await this.deps.catalogSeries(r.id).catch(() => null);
    if (!series) {
      this.report(r, r.title, NOT_IN_CATALOG);
      return "done";
    }
    const seriesTitle = series.title || r.title || "Series";
    const chapters = chapterNumbers(r.chapters);
    let plan: PlanVolume[] | null = null;
    if (chapters.length > 0) plan = [{ n: 0, chapters, count: chapters.length }];
    else if (r.vol !== null) {
      const entry = (series.volumePlan ?? []).find((v) => Number(v.n) === r.vol);
      if (!entry) {
        this.report(r, phoneTitle(seriesTitle, [], r.vol), NOT_IN_PLAN);
        return "done";
      }
      plan = [entry];
    }
    const title = phoneTitle(seriesTitle, chapters, r.vol);
    const held = this.deps
      .items()
      .some(
        (i) =>
          HELD.includes(i.status) &&
          itemMatches(i, r, chapters.length === 0 && r.vol !== null ? title : undefined),
      );
    if (held) return "done";
    if (!(await this.deps.connected().catch(() => false))) return "down";
    try {
      const found = await this.deps.find(series);
      if (!found) {
        r.attempts += 1;
        if (r.attempts < MAX_ATTEMPTS) return "retry";
        this.deps.toast(`Couldn't find “${title}” on your source — download skipped.`, "error");
        this.report(r, title, NOT_ON_SOURCE);
        return "done";
      }
      this.deps.enqueue({ series, found, title, plan, raw: chapters.length > 0 });
      this.deps.toast(`Downloading “${title}” (requested from your phone)`, "info");
      return "done";
    } catch {
      r.attempts += 1;
      if (r.attempts < MAX_ATTEMPTS) return "retry";
      this.deps.toast(`Couldn't start “${title}” (requested from your phone).`, "error");
      this.report(r, title, NOT_STARTED);
      return "done";
    }
  }

  /** Carries out the taken controls. */
  controls(taken: readonly unknown[]): void {
    for (const raw of taken) {
      if (!raw || typeof raw !== "object") continue;
      const o = raw as { action?: unknown; id?: unknown; vol?: unknown; chapters?: unknown };
      const id = o.id === undefined || o.id === null ? "" : String(o.id);
      if (!id) continue;
      const c = {
        action: o.action,
        id,
        vol: o.vol ?? null,
        chapters: Array.isArray(o.chapters) ? o.chapters : null,
      };
      const items = this.deps.items();
      if (c.action === "clear") {
        if (id === "*") {
          this.deps.clearFinished();
          this.reports = [];
        } else {
          for (const i of items) if (FINISHED.includes(i.status) && itemMatches(i, c)) this.deps.remove(i.id);
          const key = requestKey(c);
          this.reports = this.reports.filter((r) => requestKey(r) !== key);
        }
        continue;
      }
      const matching = items.filter((i) => itemMatches(i, c));
      const item = matching.find((i) => !FINISHED.includes(i.status)) ?? matching[0];
      if (c.action === "cancel" && !item) {
        this.deps.cancelTask(id);
        continue;
      }
      if (!item) continue;
      if (c.action === "pause") this.deps.pause(item.id);
      else if (c.action === "resume") this.deps.resume(item.id);
      else if (c.action === "cancel") {
        if (item.status === "active") this.deps.cancelActive();
        else this.deps.remove(item.id);
      }
    }
    this.pushList();
  }

  pushList(): void {
    this.reports = liveReports(this.reports, this.deps.now());
    this.deps.pushList(downloadList(this.deps.items(), this.reports));
  }
}
