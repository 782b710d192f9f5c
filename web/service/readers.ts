// The web service's calls about other readers: profiles by username, follows and follow lists,
// ranking boards, who is online, what is popular, and the popularity reports of Discover. All go
// through the account's request functions.
import {
  anonymousGet,
  authedRequest,
  failureDetail,
  optionalAuthGet,
  serviceFetch,
} from "../app/account/client";
import { serviceOrigin } from "../app/bridge/deployment";
import {
  asCounts,
  asRelation,
  boardPeriod,
  boardRows,
  myPlace,
  type Board,
  type FollowCounts,
  type FollowList,
  type MyPlace,
  type Period,
  type PopularRow,
  type RankRow,
  type Relation,
} from "./socialRules";

export const NOT_AVAILABLE = "This profile isn't available.";

/** A failure that says the profile does not exist or is not shown. */
export class NotFoundError extends Error {
  notFound = true;
  /** The service named no reason: there is no reader of that name (a hidden one comes with one). */
  constructor(
    message: string,
    readonly unknown = false,
  ) {
    super(message);
  }
}

export interface ReaderProfile {
  username: string;
  image_url?: string;
  still_url?: string;
  banner_url?: string;
  joined?: unknown;
  color?: string | null;
  badges?: Record<string, unknown>;
  featured?: string[];
  reading?: unknown[];
  activity?: unknown;
  stats?: Record<string, unknown>;
  collections?: unknown[];
  follows?: FollowCounts;
  follows_open?: boolean;
  relation: Relation;
  locked?: boolean;
  [field: string]: unknown;
}

const enc = encodeURIComponent;

async function readJson(res: Response): Promise<unknown> {
  if (!res.ok) throw new Error(await failureDetail(res, `HTTP ${res.status}`));
  return res.json();
}

export async function loadReaderProfile(username: string): Promise<ReaderProfile> {
  const res = await optionalAuthGet(`/api/profile/u/${enc(username)}`);
  if (res.status === 404) {
    const detail = await failureDetail(res, "");
    throw new NotFoundError(detail || NOT_AVAILABLE, !detail);
  }
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = (await res.json()) as Record<string, unknown>;
  if (!body || typeof body !== "object")
    throw new Error("The profile service didn't answer as expected. Try again in a moment.");
  return {
    ...body,
    username: typeof body.username === "string" && body.username ? body.username : username,
    relation: asRelation(body.relation),
    follows: asCounts(body.follows) ?? undefined,
    locked: body.locked === true,
  } as ReaderProfile;
}

export interface FollowAnswer {
  relation: Relation;
  counts: FollowCounts | null;
}

export async function setFollow(username: string, follow: boolean): Promise<FollowAnswer> {
  const body =
    (await authedRequest<Record<string, unknown>>(`/api/profile/follow/${enc(username)}`, {
      method: follow ? "PUT" : "DELETE",
    })) ?? {};
  return { relation: asRelation(body.relation), counts: asCounts(body.counts) };
}

export interface FollowRow {
  username: string;
  image_url?: string;
  following: boolean;
  follows_you: boolean;
  friend: boolean;
  private: boolean;
  you: boolean;
}

export interface FollowListAnswer {
  rows: FollowRow[];
  total: number;
}

function asFollowList(body: unknown): FollowListAnswer {
  const raw = (body as { rows?: unknown })?.rows;
  const rows: FollowRow[] = (Array.isArray(raw) ? raw : [])
    .filter(
      (r): r is Record<string, unknown> => !!r && typeof r === "object" && typeof r.username === "string",
    )
    .map((r) => ({
      username: r.username as string,
      ...(typeof r.image_url === "string" ? { image_url: r.image_url } : {}),
      following: r.following === true,
      follows_you: r.follows_you === true,
      friend: r.friend === true,
      private: r.private === true,
      you: r.you === true,
    }));
  const total = Number((body as { total?: unknown })?.total);
  return { rows, total: Number.isFinite(total) ? total : rows.length };
}

/** A follow list: the viewer's own (`username` null) or another reader's. */
export async function loadFollowList(username: string | null, list: FollowList): Promise<FollowListAnswer> {
  if (username === null) return asFollowList(await authedRequest(`/api/profile/me/follows?list=${list}`));
  return asFollowList(
    await readJson(await optionalAuthGet(`/api/profile/u/${enc(username)}/follows?list=${list}`)),
  );
}

export interface BoardAnswer {
  rows: RankRow[];
  me: MyPlace | null;
}

/** A board: reading and badge boards from the rankings, contribution boards from the leaderboard. */
export async function loadBoard(board: Board, chosen: Period): Promise<BoardAnswer> {
  const period = boardPeriod(board, chosen);
  let body: unknown;
  if (board.contrib) {
    const by = board.id === "points" ? "" : `&by=${board.id}`;
    const res = await anonymousGet(`${serviceOrigin()}/api/contrib/leaderboard?period=${period}${by}`);
    body = await readJson(res);
  } else {
    body = await readJson(await optionalAuthGet(`/api/profile/rankings?board=${board.id}&period=${period}`));
  }
  return { rows: boardRows(board, body), me: myPlace(body) };
}

export interface OnlineReader {
  username: string;
  image_url?: string;
  friend: boolean;
  following: boolean;
  reading: { id: string | null; title: string } | null;
  at?: unknown;
}

function asOnline(v: unknown): OnlineReader[] {
  return (Array.isArray(v) ? v : [])
    .filter(
      (r): r is Record<string, unknown> => !!r && typeof r === "object" && typeof r.username === "string",
    )
    .map((r) => {
      const reading = r.reading as Record<string, unknown> | null | undefined;
      return {
        username: r.username as string,
        ...(typeof r.image_url === "string" ? { image_url: r.image_url } : {}),
        friend: r.friend === true,
        following: r.following === true,
        reading:
          reading && typeof reading === "object" && typeof reading.title === "string" && reading.title
            ? {
                id: reading.id === null || reading.id === undefined ? null : String(reading.id),
                title: reading.title,
              }
            : null,
        ...(r.at !== undefined ? { at: r.at } : {}),
      };
    });
}

export async function loadOnline(): Promise<{ rows: OnlineReader[]; recent: OnlineReader[] }> {
  const body = (await readJson(await optionalAuthGet("/api/profile/online"))) as Record<string, unknown>;
  return { rows: asOnline(body?.rows), recent: asOnline(body?.recent) };
}

export interface PopularAnswer {
  rows: PopularRow[];
  days: number;
}

export async function loadPopular(days: number): Promise<PopularAnswer> {
  const res = await serviceFetch(`/api/profile/popular${days === 7 ? "" : `?days=${days}`}`, {
    method: "GET",
    headers: { accept: "application/json" },
  });
  const body = (await readJson(res)) as Record<string, unknown>;
  const rows = Array.isArray(body?.rows) ? (body.rows as PopularRow[]) : [];
  const d = Number(body?.days);
  return { rows, days: Number.isFinite(d) && d > 0 ? d : 7 };
}

const reported = new Set<string>();

/** Tells the service a catalogue series was opened or searched in Discover; once per title a run. */
export function reportPopularSearch(id: string | number | null | undefined, title: string): void {
  const t = title.trim();
  if (!t || reported.has(t.toLowerCase())) return;
  reported.add(t.toLowerCase());
  const body = JSON.stringify({ id: id === null || id === undefined ? null : String(id), title: t });
  serviceFetch("/api/profile/popular/search", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body,
  }).catch(() => {});
}

export function resetReportsForTests(): void {
  reported.clear();
}
