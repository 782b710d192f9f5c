// Requests to the maker and contributions to the shared catalogue: the service calls, their error
// messages, the text cleaning every free-text field goes through, and the background check that
// tells the user when a contribution was approved or declined.
import { logActivity } from "../notify/activity";
import { readJson, writeJson } from "../bridge/storage";
import { push, toastSuccess } from "../pieces/toasts";
import { authedRequest } from "./client";

/** The account's request function: JSON in and out, failing with the service's message. */
export type ContribRequest = (path: string, options?: { method?: string; body?: string }) => Promise<unknown>;

let request: ContribRequest = (path, options) => authedRequest(path, options);

/** Another request function (tests). */
export function setContribRequest(fn: ContribRequest | null): void {
  request = fn ?? ((path, options) => authedRequest(path, options));
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown, fallback = 0): number => {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : fallback;
};
const idText = (v: unknown): string => (typeof v === "string" || typeof v === "number" ? String(v) : "");

// ---------------------------------------------------------------------------------------------
// Text cleaning

// Zero-width characters, kept out so two titles that look the same are the same.
const ZERO_WIDTH = /\u200B|\u200C|\u200D|\u2060|\uFEFF/g;
// Control characters other than tab and line breaks (handled first).
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F]/g;

/** The text with invisible and control characters removed; line feeds kept only when `multiline`. */
export function sanitizeText(value: string, multiline = false): string {
  let s = String(value ?? "")
    .replace(ZERO_WIDTH, "")
    .replace(/\t/g, " ");
  s = multiline ? s.replace(/\r/g, "") : s.replace(/[\r\n]/g, " ");
  return s.replace(CONTROLS, "");
}

// ---------------------------------------------------------------------------------------------
// Labels

export type RequestType = "series" | "feature" | "bug";
export type RequestStatus = "new" | "in_progress" | "completed" | "rejected";
export type ContribKind = "new" | "edit";
export type ContribStatus = "pending" | "approved" | "rejected";

export const REQUEST_TYPES: readonly { type: RequestType; button: string; card: string }[] = [
  { type: "series", button: "New series", card: "Series" },
  { type: "feature", button: "Feature", card: "Feature" },
  { type: "bug", button: "Bug report", card: "Bug" },
];

export type BoardSection = "active" | "completed" | "declined";

export const REQUEST_STATUS: Record<RequestStatus, { label: string; section: BoardSection }> = {
  new: { label: "Pending", section: "active" },
  in_progress: { label: "In progress", section: "active" },
  completed: { label: "Completed", section: "completed" },
  rejected: { label: "Declined", section: "declined" },
};

export const CONTRIB_STATUS: Record<ContribStatus, { label: string; tone: "pending" | "done" | "declined" }> =
  {
    pending: { label: "In review", tone: "pending" },
    approved: { label: "Approved", tone: "done" },
    rejected: { label: "Declined", tone: "declined" },
  };

/** Points for an approved contribution, by kind. */
export const CONTRIB_POINTS: Record<ContribKind, number> = { new: 10, edit: 3 };

export const FIELD_LABELS = {
  title: "Title",
  altTitles: "Other titles",
  author: "Author",
  status: "Status",
  volumes: "Volumes",
  chapters: "Chapters",
  genres: "Genres",
  coverImage: "Cover image",
  description: "Description",
  volumePlan: "Chapters in each volume",
} as const;
export type FieldName = keyof typeof FIELD_LABELS;
export const FIELD_NAMES = Object.keys(FIELD_LABELS) as FieldName[];

export const SERIES_STATUSES = ["Ongoing", "Completed", "Hiatus", "Cancelled"] as const;

// ---------------------------------------------------------------------------------------------
// Records as the service returns them, read defensively: other users write most of this text.

export interface RequestRecord {
  id: string;
  type: RequestType;
  title: string;
  body: string | null;
  status: RequestStatus;
  private: boolean;
  mine: boolean;
  created: unknown;
}

export interface Contribution {
  id: string;
  kind: ContribKind;
  status: ContribStatus;
  series_id: string | null;
  series_title: string;
  fields: Record<string, unknown>;
  link: string;
  note: string;
  points: number;
  reason: string;
  created: unknown;
  /** Who sent it (the review queue). */
  contributor: string;
}

export interface RankBox {
  points: number;
  rank: number | null;
}

export interface ContribSummary {
  items: Contribution[];
  max_pending: number;
  admin: boolean;
  month: RankBox;
  all: RankBox;
}

export const EMPTY_SUMMARY: ContribSummary = {
  items: [],
  max_pending: 10,
  admin: false,
  month: { points: 0, rank: null },
  all: { points: 0, rank: null },
};

export function asRequest(v: unknown, mine?: boolean): RequestRecord | null {
  if (!isObject(v)) return null;
  const id = idText(v.id);
  if (!id) return null;
  const type = REQUEST_TYPES.some((t) => t.type === v.type) ? (v.type as RequestType) : "feature";
  const status =
    v.status && Object.hasOwn(REQUEST_STATUS, String(v.status)) ? (v.status as RequestStatus) : "new";
  return {
    id,
    type,
    title: text(v.title),
    body: typeof v.body === "string" && v.body !== "" ? v.body : null,
    status,
    private: v.private === true,
    mine: mine ?? v.mine === true,
    created: v.created ?? v.created_at ?? null,
  };
}

export function asContribution(v: unknown): Contribution | null {
  if (!isObject(v)) return null;
  const id = idText(v.id);
  if (!id) return null;
  const status = v.status === "approved" || v.status === "rejected" ? v.status : "pending";
  const seriesId = idText(v.series_id);
  return {
    id,
    kind: v.kind === "edit" ? "edit" : "new",
    status,
    series_id: seriesId || null,
    series_title: text(v.series_title),
    fields: isObject(v.fields) ? v.fields : {},
    link: text(v.link),
    note: text(v.note),
    points: num(v.points),
    reason: text(v.reason),
    created: v.created ?? v.created_at ?? null,
    contributor: text(v.contributor) || text(v.username) || text(v.user_name),
  };
}

const asBox = (v: unknown): RankBox => {
  if (!isObject(v)) return { points: 0, rank: null };
  const rank = num(v.rank, NaN);
  return { points: num(v.points), rank: Number.isFinite(rank) && rank > 0 ? rank : null };
};

const listOf = <T>(v: unknown, read: (x: unknown) => T | null): T[] =>
  Array.isArray(v) ? v.map((x) => read(x)).filter((x): x is T => x !== null) : [];

export function asSummary(v: unknown): ContribSummary {
  if (!isObject(v)) return { ...EMPTY_SUMMARY };
  const max = num(v.max_pending, NaN);
  return {
    items: listOf(v.items, asContribution),
    max_pending: Number.isFinite(max) && max >= 0 ? max : 10,
    admin: v.admin === true,
    month: asBox(v.month),
    all: asBox(v.all),
  };
}

/** A creation time as a date: numbers below 1e12 are seconds, others milliseconds. */
export function createdDate(created: unknown): Date | null {
  let d: Date;
  if (typeof created === "number" && Number.isFinite(created))
    d = new Date(created < 1e12 ? created * 1000 : created);
  else if (typeof created === "string" && created.trim() !== "") d = new Date(created);
  else return null;
  return Number.isNaN(d.getTime()) ? null : d;
}

// Written out here: engines disagree on short month names ("Sep" or "Sept").
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** "3 Dec 2026" in local time, or "" for a missing or unreadable time. */
export function formatCreated(created: unknown): string {
  const d = createdDate(created);
  return d ? `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}` : "";
}

// ---------------------------------------------------------------------------------------------
// Requests

const post = (path: string, body: unknown) => request(path, { method: "POST", body: JSON.stringify(body) });

export async function loadMyRequests(): Promise<{ requests: RequestRecord[]; hasActive: boolean }> {
  const body = await request("/api/requests/mine");
  const requests = listOf(isObject(body) ? body.requests : null, (x) => asRequest(x, true));
  return { requests, hasActive: isObject(body) && body.hasActive === true };
}

export async function loadAllRequests(): Promise<RequestRecord[]> {
  const body = await request("/api/requests/all");
  return listOf(isObject(body) ? body.requests : null, (x) => asRequest(x));
}

/**
 * The board: everything when the public list loads, else only the user's own. Fails only when
 * both calls fail.
 */
export async function loadBoard(): Promise<RequestRecord[]> {
  const [mine, all] = await Promise.allSettled([loadMyRequests(), loadAllRequests()]);
  if (all.status === "fulfilled") return all.value;
  if (mine.status === "fulfilled") return mine.value.requests;
  throw all.reason;
}

export const TITLE_MAX = 120;
export const BODY_MAX = 1000;

export async function createRequest(input: {
  type: RequestType;
  title: string;
  body: string;
  private: boolean;
}): Promise<RequestRecord> {
  const title = sanitizeText(input.title).trim().slice(0, TITLE_MAX);
  const body = sanitizeText(input.body, true).trim().slice(0, BODY_MAX);
  const created = await post("/api/requests", {
    type: input.type,
    title,
    body: body || null,
    private: input.private,
  });
  const record = asRequest(created, true);
  if (!record) throw new Error("Something went wrong. Try again.");
  return record;
}

/** Sets a request's privacy; answers the service's new value. */
export async function setRequestPrivacy(id: string, isPrivate: boolean): Promise<boolean> {
  const body = await post(`/api/requests/${encodeURIComponent(id)}/privacy`, { private: isPrivate });
  return isObject(body) && typeof body.private === "boolean" ? body.private : isPrivate;
}

// ---------------------------------------------------------------------------------------------
// Contributions

export const CONTRIB_UNAVAILABLE = "Contributions aren't available right now. Try again later.";
const UNAVAILABLE_STATUSES = new Set([404, 405, 502, 503, 504]);

/** A contribution call's failure as the user sees it: a service without contributions says so. */
export function contribError(e: unknown): Error {
  if (e instanceof SyntaxError) return new Error(CONTRIB_UNAVAILABLE);
  const message = e instanceof Error ? e.message : String(e ?? "");
  const status = /^HTTP (\d{3})$/.exec(message);
  if (status && UNAVAILABLE_STATUSES.has(Number(status[1]))) return new Error(CONTRIB_UNAVAILABLE);
  return e instanceof Error ? e : new Error(message);
}

async function contribCall(path: string, options?: { method?: string; body?: string }): Promise<unknown> {
  try {
    return await request(path, options);
  } catch (e) {
    throw contribError(e);
  }
}

export interface ContributionDraft {
  kind: ContribKind;
  series_id?: string | null;
  series_title?: string | null;
  fields: Record<string, unknown>;
  link?: string | null;
  note?: string | null;
}

/** Sends a contribution for review; answers the created one. */
export async function submitContribution(c: ContributionDraft): Promise<Contribution> {
  const body = {
    kind: c.kind,
    series_id: c.series_id ?? null,
    series_title: c.series_title ?? null,
    fields: c.fields,
    link: c.link ? sanitizeText(c.link).trim() || null : null,
    note: c.note ? sanitizeText(c.note, true).trim() || null : null,
  };
  const created = asContribution(
    await contribCall("/api/contrib/submit", { method: "POST", body: JSON.stringify(body) }),
  );
  if (!created) throw new Error(CONTRIB_UNAVAILABLE);
  return created;
}

export interface LookupAnswer {
  source: string;
  fields: Record<string, unknown>;
}

export async function lookupLink(url: string): Promise<LookupAnswer> {
  const body = await contribCall(`/api/contrib/lookup?url=${encodeURIComponent(url)}`);
  if (!isObject(body)) throw new Error("Couldn't read that link.");
  return { source: text(body.source) || "the link", fields: isObject(body.fields) ? body.fields : {} };
}

export async function loadContributions(): Promise<ContribSummary> {
  return asSummary(await contribCall("/api/contrib/mine"));
}

export async function withdrawContribution(id: string): Promise<void> {
  await contribCall(`/api/contrib/item/${encodeURIComponent(id)}`, { method: "DELETE" });
}

export async function loadReviewQueue(): Promise<Contribution[]> {
  const body = await contribCall("/api/contrib/queue");
  return listOf(isObject(body) ? body.items : null, asContribution);
}

/** Approves or declines; `fields` only when the reviewer edited them. */
export async function reviewContribution(
  id: string,
  action: "approve" | "reject",
  reason: string,
  fields?: Record<string, unknown>,
): Promise<void> {
  const cleaned = sanitizeText(reason, true).trim().slice(0, 300);
  const body: Record<string, unknown> = { action, reason: cleaned || null };
  if (fields) body.fields = fields;
  await contribCall(`/api/contrib/item/${encodeURIComponent(id)}/review`, {
    method: "POST",
    body: JSON.stringify(body),
  });
}

// ---------------------------------------------------------------------------------------------
// Status check

export const SEEN_KEY = "kavrel.contrib.seen";
export const STATUS_CHECK_MS = 30 * 60 * 1000;

export interface StatusCheckDeps {
  /** Refreshes the shared catalogue, called once when something was approved. */
  refreshCatalog?(): unknown;
}

/**
 * Compares the user's contributions with what they were last told and announces each one that
 * was decided since. The first run on a device only records the current state.
 */
export async function checkContributionStatus(deps: StatusCheckDeps = {}): Promise<Contribution[]> {
  let summary: ContribSummary;
  try {
    summary = await loadContributions();
  } catch {
    return []; // background: the next check tries again
  }
  const previous = readJson<Record<string, unknown> | null>(SEEN_KEY, null, "object");
  const next: Record<string, string> = {};
  for (const item of summary.items) next[item.id] = item.status;
  writeJson(SEEN_KEY, next);
  if (!previous) return [];
  const announced = summary.items.filter((i) => i.status !== "pending" && previous[i.id] !== i.status);
  for (const item of announced) {
    const approved = item.status === "approved";
    logActivity(approved ? "contribApproved" : "contribDeclined", {
      title: item.series_title,
      points: item.points,
      reason: item.reason,
    });
    if (approved) toastSuccess(`“${item.series_title}” was approved: +${item.points} pts.`);
    else
      push(`“${item.series_title}” wasn't approved${item.reason ? `: ${item.reason}` : "."}`, {
        kind: "info",
      });
  }
  if (announced.some((i) => i.status === "approved"))
    void Promise.resolve(deps.refreshCatalog?.()).catch(() => {});
  return announced;
}

/**
 * Runs the status check now and every 30 minutes; the frame starts it when a user signs in and
 * stops it when they leave.
 */
export function scheduleContributionStatus(deps: StatusCheckDeps = {}): () => void {
  void checkContributionStatus(deps);
  const timer = setInterval(() => void checkContributionStatus(deps), STATUS_CHECK_MS);
  return () => clearInterval(timer);
}
