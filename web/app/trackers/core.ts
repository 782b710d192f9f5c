// The core every tracking-site client is built on, written once: the request pacer, the request
// rules that turn a site's answers into values or messages, the site's request function (token,
// refresh, headers), the OAuth sign-in from the authorisation page to the return's checks, and the
// token grants.
import { fetchWithDeadline } from "../bridge/apiFetch";
import { inDesktop } from "../bridge/bridge";
import { fetch as shellFetch } from "../plugins/http";
import { readJson, removeKey, writeJson } from "../bridge/storage";
import {
  type TrackerContext,
  type TrackerAuth,
  str,
  num,
  type TrackerClient,
  type MediaId,
  type MediaWithEntry,
  type Media,
  type Entry,
} from "./common";

/** A failure with the message for the user and the HTTP status (401 signed out, 429 busy, 0 no
 * answer); `detail` keeps what the system said, for a line of its own. */
export class TrackerError extends Error {
  constructor(
    message: string,
    public status: number,
    readonly detail = "",
  ) {
    super(message);
  }
}

export const statusOf = (e: unknown): number => (e instanceof TrackerError ? e.status : 0);
export const messageOf = (e: unknown): string => (e instanceof Error ? e.message : "");
export const detailOf = (e: unknown): string => (e instanceof TrackerError ? e.detail : "");

/** Requests of one site start at least `spacing` ms apart, one at a time, and not during a pause. */
export class Pacer {
  private lastStart = -Infinity;
  private pauseEnd = 0;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private spacing: number,
    private now: () => number = Date.now,
    private sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
  ) {}

  run<T>(task: () => Promise<T>): Promise<T> {
    const result = this.chain.then(async () => {
      for (;;) {
        const wait = Math.max(this.lastStart + this.spacing, this.pauseEnd) - this.now();
        if (wait <= 0) break;
        await this.sleep(wait);
      }
      this.lastStart = this.now();
      return task();
    });
    this.chain = result.catch(() => {});
    return result;
  }

  pause(seconds: number): void {
    this.pauseEnd = Math.max(this.pauseEnd, this.now() + seconds * 1000);
  }
}

/** n random bytes in URL-safe Base64 without padding. */
export function randomText(n: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(n));
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export interface SiteRules {
  name: string;
  pacer: Pacer;
  /** Which answers say "signed out" (401, and 403 for some sites). */
  unauthorized?: readonly number[];
  /** Whether a 429's "retry-after" header sets the pause (else 60 s). */
  retryAfter?: boolean;
  expiry: string;
  ctx: TrackerContext;
  /** The site's own message in a failure body, when it sends one. */
  message?(body: unknown): string;
}

export interface CallOptions extends RequestInit {
  /** Through the desktop shell's HTTP client (no cross-origin limits) when inside the shell. */
  native?: boolean;
  /** The request carries the stored sign-in: a 401 then signs the site out. */
  authed?: boolean;
}

function defaultMessage(body: unknown): string {
  if (!body || typeof body !== "object") return "";
  const b = body as Record<string, unknown>;
  const errors = Array.isArray(b.errors) ? (b.errors[0] as Record<string, unknown> | undefined) : undefined;
  for (const v of [
    b.message,
    b.error_description,
    errors?.detail,
    errors?.title,
    errors?.message,
    b.reason,
    b.error,
  ])
    if (typeof v === "string" && v.trim()) return v;
  return "";
}

async function readBody(res: Response): Promise<unknown> {
  const text = await res.text().catch(() => "");
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/**
 * One request under the common rules: the parsed answer, null for 404 and {} for 204; failures
 * raise a TrackerError with the site's wording.
 */
export function siteRequest<T = unknown>(
  rules: SiteRules,
  url: string,
  options: CallOptions = {},
): Promise<T> {
  const { native, authed, ...init } = options;
  return rules.pacer.run(async () => {
    let res: Response;
    try {
      res = await fetchWithDeadline(native && inDesktop() ? shellFetch : window.fetch, url, init);
    } catch (e) {
      throw new TrackerError(
        `Can't reach ${rules.name}. Check your connection.`,
        0,
        e instanceof Error ? e.message : String(e),
      );
    }
    if (res.status === 429) {
      const after = Number(res.headers.get("retry-after"));
      rules.pacer.pause(rules.retryAfter && Number.isFinite(after) && after > 0 ? after : 60);
      throw new TrackerError(`${rules.name} is busy. Kavrel will try again in a minute.`, 429);
    }
    if ((rules.unauthorized ?? [401]).includes(res.status)) {
      if (authed) rules.ctx.signedOut(rules.expiry);
      throw new TrackerError(`Not signed in to ${rules.name}.`, 401);
    }
    if (res.status === 404) return null as T;
    if (res.status === 204) return {} as T;
    const body = await readBody(res);
    if (!res.ok) {
      const own = (rules.message ?? defaultMessage)(body);
      throw new TrackerError(own || `${rules.name} answered ${res.status}.`, res.status);
    }
    return (body ?? {}) as T;
  });
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type SiteRecord = Record<string, any>;

export interface SiteCall extends RequestInit {
  /** Sent with the stored sign-in (the default); public look-ups go without. */
  signed?: boolean;
  /** A token being checked before it is kept: sent in place of the stored one, and a refusal
   * signs nothing out. */
  key?: string;
}

export interface SiteApi {
  url(path: string): string;
  accept: string;
  bodyType: string;
  /** The token to send (after a refresh where the site has one); else the stored one. */
  token?(): Promise<string>;
  /** How the token travels: the bearer header unless the site says otherwise. */
  tokenHeaders?(token: string): Record<string, string>;
  /** Headers of every request of the site. */
  headers?: Record<string, string>;
  /** Headers of a request without a token. */
  anonymous?(): Record<string, string>;
  /** Through the desktop shell's HTTP client (the default); false for the browser's fetch. */
  native?: boolean;
}

/** A site's request function: its token and headers, then the common rules (`siteRequest`). */
export function siteCaller(rules: SiteRules, api: SiteApi) {
  return async (path: string, init: SiteCall = {}): Promise<SiteRecord | null> => {
    const { signed = true, key, ...rest } = init;
    const stored = () => (api.token ? api.token() : Promise.resolve(rules.ctx.getAuth()?.token ?? ""));
    const token = key ?? (signed ? await stored() : "");
    const headers = requestHeaders(
      api.accept,
      api.bodyType,
      rest.body,
      api.tokenHeaders ? undefined : token,
      api.headers,
    );
    if (token && api.tokenHeaders) Object.assign(headers, api.tokenHeaders(token));
    if (!token && api.anonymous) Object.assign(headers, api.anonymous());
    return siteRequest<SiteRecord | null>(rules, api.url(path), {
      ...rest,
      headers,
      native: api.native ?? true,
      authed: !!token && key === undefined,
    });
  };
}

export const form = (fields: Record<string, string | number | null | undefined>) => {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(fields)) if (v !== null && v !== undefined) p.set(k, String(v));
  return p;
};

/** Token refresh shared by every caller waiting at the same moment. */
export class TokenRefresher {
  private running: Promise<string> | null = null;

  constructor(
    private ctx: TrackerContext,
    /** How close to its expiry a token gets refreshed. */
    private marginMs: number,
    private refresh: (refreshToken: string) => Promise<TrackerAuth>,
    private now: () => number = Date.now,
  ) {}

  /** The token to use now (refreshed first when it is about to expire). */
  async token(): Promise<string> {
    const auth = this.ctx.getAuth();
    if (!auth) return "";
    if (!auth.refresh || auth.expiresAt === null || auth.expiresAt - this.now() > this.marginMs)
      return auth.token;
    this.running ??= this.refresh(auth.refresh)
      .then((fresh) => {
        const current = this.ctx.getAuth();
        this.ctx.setAuth({ ...fresh, user: current?.user ?? auth.user, uid: current?.uid ?? auth.uid });
        return fresh.token;
      })
      .finally(() => {
        this.running = null;
      });
    return this.running;
  }
}

export const DAY_MS = 86_400_000;

/** The headers of a request: the type it takes, the body's type when it has one, the bearer token when signed in. */
export function requestHeaders(
  accept: string,
  bodyType: string,
  hasBody: unknown,
  token: string | undefined,
  extra: Record<string, string> = {},
): Record<string, string> {
  const headers: Record<string, string> = { ...extra, accept };
  if (hasBody) headers["content-type"] = bodyType;
  if (token) headers.authorization = "Bearer " + token;
  return headers;
}

/**
 * A token from a site's OAuth token address (form fields in, JSON out). A refused grant (400)
 * counts as not signed in; a token without an expiry lasts `defaultSeconds`.
 */
export async function grantToken(
  rules: SiteRules,
  url: string,
  fields: Record<string, string>,
  options: { defaultSeconds: number; headers?: Record<string, string>; now?: () => number },
): Promise<TrackerAuth> {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  let body: Record<string, any> | null;
  try {
    body = await siteRequest({ ...rules, unauthorized: [] }, url, {
      method: "POST",
      native: true,
      headers: {
        ...options.headers,
        accept: "application/json",
        "content-type": "application/x-www-form-urlencoded",
      },
      body: form(fields),
    });
  } catch (e) {
    if (e instanceof TrackerError && e.status === 400) throw new TrackerError(e.message, 401);
    throw e;
  }
  if (!body?.access_token) throw new TrackerError(`${rules.name} didn't sign you in.`, 0);
  return {
    token: str(body.access_token),
    refresh: str(body.refresh_token) || undefined,
    expiresAt: (options.now ?? Date.now)() + (num(body.expires_in) || options.defaultSeconds) * 1000,
    user: null,
  };
}

/** Token refresh by the refresh-token grant; a refused refresh signs the site out. */
export function refreshGrant(
  rules: SiteRules,
  marginMs: number,
  grant: (fields: Record<string, string>) => Promise<TrackerAuth>,
  now: () => number = Date.now,
): TokenRefresher {
  return new TokenRefresher(
    rules.ctx,
    marginMs,
    async (refresh) => {
      try {
        return await grant({ grant_type: "refresh_token", refresh_token: refresh });
      } catch (e) {
        if (statusOf(e) === 401) rules.ctx.signedOut(rules.expiry);
        throw e;
      }
    },
    now,
  );
}

/** How long a sign-in started here waits for its return. */
export const PENDING_MS = 10 * 60_000;

/**
 * A sign-in return that reached the app as a deep link: its parameters when the address is exactly
 * `address` (so "kavrel://anilist-authx…" is no return of ours), else null. The implicit grant
 * answers in the fragment (the query when there is none), the code grants in the query.
 */
export function returnParams(
  url: string,
  address: string,
  from: "fragment" | "query",
): URLSearchParams | null {
  const hash = url.indexOf("#");
  const query = url.indexOf("?");
  const end = Math.min(hash < 0 ? url.length : hash, query < 0 ? url.length : query);
  if (url.slice(0, end) !== address) return null;
  if (from === "fragment" && hash >= 0) return new URLSearchParams(url.slice(hash + 1));
  if (query < 0 || (hash >= 0 && hash < query)) return new URLSearchParams();
  return new URLSearchParams(url.slice(query + 1, hash > query ? hash : undefined));
}

/**
 * Takes (and so ends) the pending sign-in stored under `key`, and answers it only when the return
 * carries its exact state and it began here less than ten minutes ago. Anything else is a return
 * this app did not ask for: without the check, a link carrying someone else's token or code would
 * tie their account to this user's library.
 */
export function takePendingFor<T extends { state?: unknown; at?: unknown }>(
  key: string,
  returned: string | null,
  now = Date.now(),
): T | null {
  const pending = readJson<T | null>(key, null);
  removeKey(key);
  if (!pending || typeof pending.state !== "string" || pending.state === "" || returned !== pending.state)
    return null;
  if (typeof pending.at !== "number" || pending.at > now || now - pending.at >= PENDING_MS) return null;
  return pending;
}

/** A sign-in through the site's authorisation page, from opening it to the return's checks. */
export interface OAuthFlow {
  ctx: TrackerContext;
  pendingKey: string;
  returnAddress: string;
  /** Where the return carries its answer: the implicit grant's fragment, or the query. */
  answerIn: "fragment" | "query";
  /** The return's parameter holding the grant: the token itself, or a code to exchange. */
  grant: "access_token" | "code";
  /** A verifier of 64 random bytes is kept with the pending sign-in (plain PKCE). */
  verifier?: boolean;
  authorizeUrl(state: string, verifier: string): string;
  /** The message of a return without a grant. */
  refusal(params: URLSearchParams): string;
  finish(grant: string, params: URLSearchParams, verifier: string): void;
}

/** `connect` and `handleUrl` of an OAuth site. */
export function oauthSignIn(flow: OAuthFlow): Pick<TrackerClient, "connect" | "handleUrl"> {
  return {
    async connect() {
      // The return is taken only while this sign-in is waiting for it, and only with its state.
      const verifier = flow.verifier ? randomText(64) : "";
      const state = randomText(16);
      writeJson(
        flow.pendingKey,
        flow.verifier ? { state, verifier, at: Date.now() } : { state, at: Date.now() },
      );
      flow.ctx.openExternal(flow.authorizeUrl(state, verifier));
    },

    handleUrl(url) {
      const params = returnParams(url, flow.returnAddress, flow.answerIn);
      if (!params) return false;
      const pending = takePendingFor<{ state?: unknown; at?: unknown; verifier?: unknown }>(
        flow.pendingKey,
        params.get("state"),
      );
      if (!pending || (flow.verifier && (typeof pending.verifier !== "string" || !pending.verifier))) {
        flow.ctx.refused();
        return true;
      }
      const grant = params.get(flow.grant);
      if (!grant) {
        flow.ctx.failed(flow.refusal(params));
        return true;
      }
      flow.finish(grant, params, str(pending.verifier));
      return true;
    },
  };
}

/** Ends a sign-in with the token a grant gives, or tells why it failed. */
export function finishGrant(ctx: TrackerContext, grant: Promise<TrackerAuth>, fallback: string): void {
  grant.then(
    (a) => ctx.finishConnect(a),
    (e) => ctx.failed(e instanceof Error && e.message ? e.message : fallback),
  );
}

/** The entries of series asked for one at a time; a series that fails is left out, unless the site is busy or signed out. */
export async function entriesOneByOne(
  ids: readonly MediaId[],
  getEntry: (id: MediaId) => Promise<MediaWithEntry>,
): Promise<Map<string, MediaWithEntry>> {
  const out = new Map<string, MediaWithEntry>();
  for (const id of ids) {
    try {
      out.set(String(id), await getEntry(id));
    } catch (e) {
      if (statusOf(e) === 429 || statusOf(e) === 401) throw e;
    }
  }
  return out;
}

/** A series and the user's entry of it, read in that order; a series the site no longer has is a 404. */
export async function mediaThenEntry(
  name: string,
  media: () => Promise<Media | null>,
  entry: () => Promise<Entry | null>,
): Promise<MediaWithEntry> {
  const found = await media();
  if (!found) throw new TrackerError(`${name} doesn't have that series anymore.`, 404);
  return { media: found, entry: await entry() };
}
