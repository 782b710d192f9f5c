// The maker's web-service client: the three request functions, the account token they carry and
// the desktop account record. The desktop token lives in the protected store; it is read into
// memory once, before the first request, and every change is written through to the store.
import { apiFetchReady, fetchWithDeadline } from "../bridge/apiFetch";
import { invoke, inDesktop } from "../bridge/bridge";
import { serviceOrigin } from "../bridge/deployment";
import { readSecret, removeSecret, writeSecret } from "../bridge/secrets";
import { readJson, removeKey, writeJson } from "../bridge/storage";
import { hostedSignIn } from "./hosted";

export const DESKTOP_AUTH_KEY = "kavrel.desktop.auth";

/** The signed-in user as the rest of the front end sees it. */
export interface AccountUser {
  id: string;
  email: string;
  name: string;
  imageUrl: string;
  [field: string]: unknown;
}

export interface DesktopAuth {
  token: string;
  user: AccountUser;
}

let desktopToken = "";
let tokenRead: Promise<void> | null = null;
// A record written while the store is still being read must not be overwritten by the older value.
let tokenTouched = false;

/** Reads the desktop token from the protected store into memory; once per run. */
export function loadDesktopToken(): Promise<void> {
  tokenRead ??= readSecret(DESKTOP_AUTH_KEY).then((t) => {
    if (!tokenTouched) desktopToken = t ?? "";
  });
  return tokenRead;
}

function storedUser(): AccountUser | null {
  const rec = readJson<Record<string, unknown> | null>(DESKTOP_AUTH_KEY, null, "object");
  const u = rec?.user as Record<string, unknown> | undefined;
  if (!u || typeof u !== "object" || typeof u.id !== "string" || u.id === "") return null;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return { ...u, id: u.id, email: text(u.email), name: text(u.name), imageUrl: text(u.imageUrl) };
}

/** The desktop account record; a missing or unreadable part means none. Read the token first. */
export function desktopAuth(): DesktopAuth | null {
  const user = storedUser();
  return user && desktopToken ? { token: desktopToken, user } : null;
}

/** Keeps a linked account: the token in the protected store, the user in local storage. */
export async function saveDesktopAuth(token: string, user: AccountUser): Promise<void> {
  tokenTouched = true;
  desktopToken = token;
  writeJson(DESKTOP_AUTH_KEY, { user });
  try {
    await writeSecret(DESKTOP_AUTH_KEY, token);
  } catch {
    // the store refused: the link holds for this run only
  }
}

export async function clearDesktopAuth(): Promise<void> {
  tokenTouched = true;
  desktopToken = "";
  removeKey(DESKTOP_AUTH_KEY);
  try {
    await removeSecret(DESKTOP_AUTH_KEY);
  } catch {
    // nothing more to do: the record is gone from memory and local storage
  }
}

/** The bearer token: the desktop record's, else a fresh hosted session token, else "". */
export async function accountToken(): Promise<string> {
  await loadDesktopToken();
  const desk = desktopAuth();
  if (desk) return desk.token;
  const session = hostedSignIn()?.session;
  if (!session) return "";
  try {
    const t = await session.getToken();
    return typeof t === "string" ? t : "";
  } catch {
    return "";
  }
}

/**
 * Sends a request to the service's `path`. Inside the shell the "/api/" path goes through the HTTP
 * plug-in (see apiFetch.ts); outside it the web view fetches the service's address itself.
 */
export async function serviceFetch(path: string, init: RequestInit = {}): Promise<Response> {
  // Inside the shell the routing of "/api/" requests sets the deadline.
  if (!inDesktop()) return fetchWithDeadline(window.fetch, serviceOrigin() + path, init);
  await apiFetchReady();
  return fetch(path, init);
}

/** The failure message of a non-2xx answer: the body's `detail`, else `fallback`. */
export async function failureDetail(res: Response, fallback: string): Promise<string> {
  try {
    const body: unknown = await res.json();
    if (body && typeof body === "object" && typeof (body as { detail?: unknown }).detail === "string")
      return (body as { detail: string }).detail;
  } catch {
    // not JSON
  }
  return fallback;
}

/** A signed-in request to the service: JSON in and out, null for 204. */
export async function authedRequest<T = unknown>(path: string, options: RequestInit = {}): Promise<T | null> {
  const token = await accountToken();
  if (!token) throw new Error("Sign in to continue.");
  const headers = new Headers(options.headers);
  headers.set("Authorization", `Bearer ${token}`);
  headers.set("Content-Type", "application/json");
  const res = await serviceFetch(path, { ...options, headers });
  if (!res.ok) throw new Error(await failureDetail(res, `HTTP ${res.status}`));
  if (res.status === 204) return null;
  return (await res.json()) as T;
}

/** A GET with the bearer header when a token is at hand; the caller checks the status. */
export async function optionalAuthGet(path: string): Promise<Response> {
  const token = await accountToken();
  const headers: Record<string, string> = { accept: "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  return serviceFetch(path, { method: "GET", headers });
}

/** A public document of the service at its full address; the caller checks the status. */
export function anonymousGet(url: string, cache: RequestCache = "no-cache"): Promise<Response> {
  return fetchWithDeadline(window.fetch, url, {
    method: "GET",
    headers: { accept: "application/json" },
    cache,
  });
}

let device: Promise<string> | null = null;

/** The shell's device identifier, asked once per run; "" outside the shell or on failure. */
export function deviceId(): Promise<string> {
  device ??= inDesktop()
    ? invoke<unknown>("device_id").then(
        (v) => (typeof v === "string" ? v : ""),
        () => "",
      )
    : Promise.resolve("");
  return device;
}

export function resetClientForTests(): void {
  desktopToken = "";
  tokenRead = null;
  tokenTouched = false;
  device = null;
}
