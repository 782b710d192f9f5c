// Room look-ups on the room service's HTTP form: the public list (Social) and one room by code.
// Inside the shell they go through its HTTP plug-in, whose allow list carries the "/rooms" address.
import { fetchWithDeadline } from "../bridge/apiFetch";
import { inDesktop } from "../bridge/bridge";
import { togetherUrl } from "../bridge/deployment";
import { readString } from "../bridge/storage";
import { httpBase, normalizeCode } from "./rules";
import { URL_KEY } from "./room";

export interface ListedRoom {
  code: string;
  series?: string;
  label?: string;
  host?: string;
  size?: number;
  [field: string]: unknown;
}

const base = () => httpBase(readString(URL_KEY, "") || togetherUrl());

async function get(url: string): Promise<Response> {
  const init = { method: "GET", headers: { accept: "application/json" } };
  if (inDesktop()) {
    const { fetch: pluginFetch } = await import("../plugins/http");
    return fetchWithDeadline(pluginFetch, url, init);
  }
  return fetchWithDeadline(window.fetch, url, init);
}

/** The public rooms; fails with "HTTP {status}" on a non-success answer. */
export async function listRooms(): Promise<ListedRoom[]> {
  const res = await get(`${base()}/rooms`);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = (await res.json()) as { rooms?: unknown };
  return Array.isArray(body.rooms) ? (body.rooms as ListedRoom[]) : [];
}

/** One room by code; fails with the tag "network", "notfound" or "slow". */
export async function findRoom(code: string): Promise<ListedRoom> {
  let res: Response;
  try {
    res = await get(`${base()}/rooms?code=${encodeURIComponent(normalizeCode(code.trim()))}`);
  } catch {
    throw new Error("network");
  }
  if (res.status === 404) throw new Error("notfound");
  if (res.status === 429) throw new Error("slow");
  if (!res.ok) throw new Error("network");
  try {
    const body = (await res.json()) as { room?: unknown };
    if (body.room && typeof body.room === "object") return body.room as ListedRoom;
  } catch {
    // not JSON
  }
  throw new Error("network");
}
