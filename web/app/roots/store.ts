// The library roots as stored between runs, with the per-root include lists, remote records and
// remembered network roots, and the run's probe of each root (online, network, file-system kind).
import { inDesktop } from "../bridge/bridge";
import { libraryRootInfo, type RootInfo } from "../bridge/commands";
import { readJson, readText, removeKey, writeJson, writeText } from "../bridge/storage";

const ROOTS_KEY = "kavrel.roots";
const ROOT_KEY = "kavrel.root";
const DOWNLOAD_KEY = "kavrel.downloadRoot";
const INCLUDE_KEY = "kavrel.library.include";
const REMOTES_KEY = "kavrel.library.remotes";
const NETWORK_KEY = "kavrel.library.networkRoots";

export interface RemoteRecord {
  url: string;
  user: string;
  protocol: "smb" | "webdav";
  label: string;
}

export type RootState = Pick<RootInfo, "network" | "online" | "fs">;

const texts = (list: unknown): string[] =>
  Array.isArray(list) ? list.filter((r): r is string => typeof r === "string" && r !== "") : [];

/** The roots in the user's order; the single older key stands in when the list is missing. */
export function storedRoots(): string[] {
  const list = texts(readJson<unknown>(ROOTS_KEY, null));
  if (list.length > 0) return list;
  const one = readText(ROOT_KEY);
  return one ? [one] : [];
}

export function storeRoots(roots: readonly string[]): string[] {
  const list = texts(roots);
  writeJson(ROOTS_KEY, list);
  writeText(ROOT_KEY, list[0] ?? "");
  return list;
}

export const firstRoot = (): string => storedRoots()[0] ?? "";

/** The list with the root appended, unless it is empty or already there. */
export function withRoot(roots: readonly string[], root: string): string[] {
  return !root || roots.includes(root) ? [...roots] : [...roots, root];
}

/** Where downloads go: the chosen folder while it is still a root, else the first root. */
export function downloadRoot(): string {
  const chosen = readText(DOWNLOAD_KEY);
  const roots = storedRoots();
  return chosen && roots.includes(chosen) ? chosen : (roots[0] ?? "");
}

export const setDownloadRoot = (root: string) => writeText(DOWNLOAD_KEY, root);

/** The series folder names a root brings in; null brings in all of them. */
export function includeOf(root: string): string[] | null {
  const map = readJson<Record<string, unknown>>(INCLUDE_KEY, {}, "object");
  const list = map[root];
  return Array.isArray(list) ? texts(list) : null;
}

export function setInclude(root: string, list: readonly string[] | null): void {
  const map = readJson<Record<string, unknown>>(INCLUDE_KEY, {}, "object");
  if (list === null) delete map[root];
  else map[root] = [...new Set(texts(list))];
  writeJson(INCLUDE_KEY, map);
}

export function remoteOf(root: string): RemoteRecord | null {
  const map = readJson<Record<string, RemoteRecord>>(REMOTES_KEY, {}, "object");
  const r = map[root];
  return r && typeof r === "object" && typeof r.url === "string" ? r : null;
}

export function setRemote(root: string, remote: RemoteRecord | null): void {
  const map = readJson<Record<string, RemoteRecord>>(REMOTES_KEY, {}, "object");
  if (remote === null) delete map[root];
  else map[root] = remote;
  writeJson(REMOTES_KEY, map);
}

/** Forgets everything kept about a root that leaves the library. */
export function forgetRoot(root: string): void {
  setRemote(root, null);
  setInclude(root, null);
}

const networkRoots = (): Set<string> => new Set(texts(readJson<unknown>(NETWORK_KEY, [])));

// The run's probe of each root.
let rootInfo: Record<string, RootState> = {};

export const currentRootInfo = (): Record<string, RootState> => rootInfo;

export function isWebdavRoot(root: string | null | undefined): boolean {
  return !!root && rootInfo[root]?.fs === "webdav";
}

export const isOfflineRoot = (root: string) => rootInfo[root]?.online === false;

/**
 * Probes the roots. A root once seen online on a network file system that now reads as a local
 * folder is the empty mount point of a share that is not mounted: it counts as offline.
 */
export async function refreshRootInfo(
  roots: readonly string[] = storedRoots(),
): Promise<Record<string, RootState>> {
  const list = texts(roots);
  if (list.length === 0 || !inDesktop()) return {};
  const answer = await libraryRootInfo(list);
  const remembered = networkRoots();
  const known = new Set(list.filter((r) => remembered.has(r)));
  for (const root of list) if (answer[root]?.network && answer[root]?.online) known.add(root);
  const map: Record<string, RootState> = {};
  for (const root of list) {
    const a = answer[root];
    if (!a) continue;
    if (known.has(root) && !a.network) map[root] = { network: true, online: false, fs: "" };
    else map[root] = { network: a.network || known.has(root), online: a.online, fs: a.fs || "" };
  }
  const others = [...remembered].filter((r) => !list.includes(r));
  writeJson(NETWORK_KEY, [...new Set([...others, ...known])]);
  rootInfo = { ...rootInfo, ...map };
  return map;
}

export function resetRootInfoForTests(): void {
  rootInfo = {};
  removeKey(NETWORK_KEY);
}
