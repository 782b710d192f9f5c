// OPDS serving and remote access: the settings (the password in the protected store), the start
// and stop of the server and the tunnel, the pairing payloads and their QR code, and the resume
// the frame runs once the account is known and whenever the library roots change.
import { accountToken } from "../account/client";
import { inDesktop } from "../bridge/bridge";
import {
  OPDS_OFF,
  TUNNEL_OFF,
  opdsClientsCmd,
  opdsQrCmd,
  opdsStartCmd,
  opdsStatusCmd,
  opdsStopCmd,
  opdsTunnelStartCmd,
  opdsTunnelStatusCmd,
  opdsTunnelStopCmd,
  type OpdsClient,
  type OpdsStatus,
  type TunnelStatus,
} from "../bridge/shareCommands";
import { relayUrl, remotePairingUrl } from "../bridge/deployment";
import { storedRoots } from "../roots/store";
import { readSecret, writeSecret } from "../bridge/secrets";
import { readFlagOff, readText, writeFlag, writeText } from "../bridge/storage";

export const OPDS_KEYS = {
  enabled: "kavrel.opds.enabled",
  port: "kavrel.opds.port",
  user: "kavrel.opds.user",
  pass: "kavrel.opds.pass",
  remote: "kavrel.opds.remote",
} as const;

export const DEFAULT_OPDS_PORT = 4568;
export const NO_PASSWORD = "Set a password to share on your network.";
export const OPDS_DESKTOP_ONLY = "OPDS sharing is desktop-only";
export const NO_LIBRARY = "Add a library folder first";
export const REMOTE_DESKTOP_ONLY = "Remote access is desktop-only";
export const SIGN_IN_FOR_REMOTE = "Sign in to enable remote access.";

export interface OpdsSettings {
  enabled: boolean;
  port: number;
  user: string;
  pass: string;
  remote: boolean;
}

/** A port typed or stored as text: its number, 4568 when it is not one or 0. */
/** Why a typed port can't be used ("" when it can): a whole number from 1024 to 65535. */
export function portProblem(text: string): string {
  const t = text.trim();
  if (!/^\d+$/.test(t) || Number(t) < 1024 || Number(t) > 65535) return "Use a port from 1024 to 65535.";
  return "";
}

export function portOf(text: string | null | undefined): number {
  const n = Number.parseInt(String(text ?? "").trim(), 10);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_OPDS_PORT;
}

// The password as last read from or written to the protected store, and the write under way: the
// store can take seconds to answer, so the same password is never written twice.
let storedPass: string | null = null;
let passWrite: { value: string; done: Promise<void> } | null = null;

export async function opdsSettings(): Promise<OpdsSettings> {
  const pass = (await readSecret(OPDS_KEYS.pass)) ?? "";
  storedPass = pass;
  return {
    enabled: readFlagOff(OPDS_KEYS.enabled),
    port: portOf(readText(OPDS_KEYS.port)),
    user: readText(OPDS_KEYS.user) ?? "",
    pass,
    remote: readFlagOff(OPDS_KEYS.remote),
  };
}

export type OpdsSettingsPatch = { [K in keyof OpdsSettings]?: OpdsSettings[K] | null };

/** Writes the fields given; a null or missing field stays as stored. */
export async function saveOpdsSettings(patch: OpdsSettingsPatch): Promise<void> {
  if (patch.enabled != null) writeFlag(OPDS_KEYS.enabled, patch.enabled);
  if (patch.port != null) writeText(OPDS_KEYS.port, String(patch.port || DEFAULT_OPDS_PORT));
  if (patch.user != null) writeText(OPDS_KEYS.user, patch.user);
  if (patch.remote != null) writeFlag(OPDS_KEYS.remote, patch.remote);
  if (patch.pass != null && patch.pass !== storedPass) {
    if (passWrite?.value !== patch.pass) {
      const value = patch.pass;
      const done = writeSecret(OPDS_KEYS.pass, value)
        .then(() => void (storedPass = value))
        .finally(() => {
          if (passWrite?.done === done) passWrite = null;
        });
      passWrite = { value, done };
    }
    await passWrite.done;
  }
}

export const opdsHasPassword = (s: Pick<OpdsSettings, "pass">) => s.pass !== "";

export async function startOpds(settings?: OpdsSettings): Promise<OpdsStatus> {
  if (!inDesktop()) throw new Error(OPDS_DESKTOP_ONLY);
  const roots = storedRoots();
  if (roots.length === 0) throw new Error(NO_LIBRARY);
  const s = settings ?? (await opdsSettings());
  return opdsStartCmd({
    roots,
    port: s.port || DEFAULT_OPDS_PORT,
    username: s.user ?? "",
    password: s.pass ?? "",
    bind: "lan",
  });
}

export const stopOpds = () => opdsStopCmd();
export const opdsStatus = () => opdsStatusCmd().catch((): OpdsStatus => OPDS_OFF);
export const opdsClients = (): Promise<OpdsClient[]> => opdsClientsCmd();

/** The QR code's SVG made to fill its box: no XML declaration, no fixed size. */
export function cleanQrSvg(svg: string): string {
  const text = svg.replace(/^\s*<\?xml[^>]*\?>/, "").trim();
  return text.replace(/<svg\b([^>]*)>/, (_m, attrs: string) => {
    const kept = attrs.replace(/\s(?:width|height)\s*=\s*("[^"]*"|'[^']*')/g, "");
    return `<svg${kept} width="100%" height="100%" preserveAspectRatio="xMidYMid meet">`;
  });
}

export async function opdsQr(text: string): Promise<string> {
  if (!inDesktop()) return "";
  const svg = await opdsQrCmd(text);
  return typeof svg === "string" && svg ? cleanQrSvg(svg) : "";
}

export async function startRemote(settings?: OpdsSettings): Promise<void> {
  if (!inDesktop()) throw new Error(REMOTE_DESKTOP_ONLY);
  const token = await accountToken();
  if (!token) throw new Error(SIGN_IN_FOR_REMOTE);
  const s = settings ?? (await opdsSettings());
  await opdsTunnelStartCmd({
    token,
    relayUrl: relayUrl(),
    localPort: s.port || DEFAULT_OPDS_PORT,
    username: s.user ?? "",
    password: s.pass ?? "",
  });
}

export const stopRemote = () => opdsTunnelStopCmd();
export const remoteStatus = () => opdsTunnelStatusCmd().catch((): TunnelStatus => TUNNEL_OFF);

/** Starts what the stored settings have on; every failure is left unsaid. */
export async function resumeOpds(): Promise<void> {
  if (!inDesktop()) return;
  const s = await opdsSettings();
  if (!s.enabled) return;
  try {
    await startOpds(s);
    if (s.remote) await startRemote(s);
  } catch {
    // the settings page shows the state when it opens
  }
}

/** The local pairing payload: the first non-loopback catalogue address, else the first. */
export function lanPayload(urls: readonly string[], user: string, pass: string): string {
  const url = urls.find((u) => !u.includes("127.0.0.1")) ?? urls[0] ?? "";
  return JSON.stringify({ v: 1, m: "lan", url, u: user, p: pass });
}

export const remotePayload = (token: string) =>
  JSON.stringify({ v: 1, m: "remote", url: remotePairingUrl(), t: token });

/** "just now", "{s}s ago", "{m}m ago", "{h}h ago" since the client was last seen. */
export function seenAgo(lastSeenSeconds: number, nowMs = Date.now()): string {
  const s = Math.max(0, Math.floor(nowMs / 1000 - lastSeenSeconds));
  if (s < 5) return "just now";
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

export const isRelayed = (ip: string) => ip === "127.0.0.1" || ip === "::1";

/** The two lines of a connected client. */
export function clientLines(c: OpdsClient, nowMs = Date.now()): [string, string] {
  const relayed = isRelayed(c.ip);
  const where = relayed ? "Remote" : c.ip;
  const first = c.name ? `${c.name} · ${where}` : relayed ? "Remote device" : c.ip;
  const downloads =
    c.downloads > 0 ? ` · ${c.downloads} ${c.downloads === 1 ? "download" : "downloads"}` : "";
  return [first, `${c.last_activity || "Connected"}${downloads} · ${seenAgo(c.last_seen, nowMs)}`];
}

/**
 * The frame's start rules: one resume once the account is known, and again whenever the library
 * roots change after their first value. `accountKnown` settles when the account state is known.
 */
export function startOpdsFrame(
  accountKnown: Promise<unknown>,
  subscribeRoots: (listener: () => void) => () => void,
  currentRoots: () => readonly string[],
): () => void {
  if (!inDesktop()) return () => {};
  let live = true;
  let seen = JSON.stringify(currentRoots());
  void accountKnown.then(
    () => live && void resumeOpds(),
    () => live && void resumeOpds(),
  );
  const stop = subscribeRoots(() => {
    const key = JSON.stringify(currentRoots());
    if (key === seen) return;
    seen = key;
    void resumeOpds();
  });
  return () => {
    live = false;
    stop();
  };
}
