// Where each site's sign-in, switch, prefs, list, links, sent records and send queue live in local
// storage, and its tokens in the protected store.
import { writeSecret } from "../bridge/secrets";
import { hasKey, readFlagOn, readJson, removeKey, writeJson } from "../bridge/storage";
import type { SiteId, TrackerAuth } from "./common";
import type { ListCache, Prefs, SentRecord, SiteState, TrackerLink } from "./records";

export const key = (id: SiteId, what: string) => `kavrel.${id}.${what}`;
export const secretName = (id: SiteId, what: "token" | "refresh") => `kavrel.${id}.auth.${what}`;

function readAuth(id: SiteId): TrackerAuth | null {
  const a = readJson<Partial<TrackerAuth> | null>(key(id, "auth"), null);
  if (!a || typeof a !== "object") return null;
  return {
    token: "",
    expiresAt: typeof a.expiresAt === "number" ? a.expiresAt : null,
    user: a.user ?? null,
    uid: a.uid,
    refresh: undefined,
  };
}

function siteOn(id: SiteId): boolean {
  if (hasKey(key(id, "on"))) return readFlagOn(key(id, "on"));
  if (id === "anilist" && hasKey("kavrel.plugins.anilist")) return readFlagOn("kavrel.plugins.anilist");
  return true;
}

export function freshSite(id: SiteId): SiteState {
  return {
    auth: readAuth(id),
    on: siteOn(id),
    prefs: { autoAdd: true, chip: true, ...readJson<Partial<Prefs>>(key(id, "prefs"), {}, "object") },
    syncing: false,
    lastSync: null,
    error: "",
    errorDetail: "",
    list: readJson<ListCache | null>(key(id, "list"), null),
    listLoading: false,
    pending: false,
  };
}

export function storeAuth(id: SiteId, auth: TrackerAuth | null): void {
  if (auth) {
    const { token, refresh, ...rest } = auth;
    writeJson(key(id, "auth"), rest);
    void writeSecret(secretName(id, "token"), token).catch(() => {});
    void writeSecret(secretName(id, "refresh"), refresh ?? "").catch(() => {});
  } else {
    removeKey(key(id, "auth"));
    void writeSecret(secretName(id, "token"), "").catch(() => {});
    void writeSecret(secretName(id, "refresh"), "").catch(() => {});
  }
}

export const links = (id: SiteId) => readJson<Record<string, TrackerLink>>(key(id, "links"), {}, "object");
export const sentOf = (id: SiteId) => readJson<Record<string, SentRecord>>(key(id, "sent"), {}, "object");
export const queueOf = (id: SiteId) => readJson<string[]>(key(id, "queue"), [], "array");

export function enqueue(id: SiteId, keys: readonly string[]): void {
  const q = queueOf(id);
  const next = [...new Set([...q, ...keys])];
  writeJson(key(id, "queue"), next);
}
