// The one module that knows the desktop shell's bridge object. Outside the shell (a plain browser)
// no command is ever sent: `invoke` fails and `listen` registers nothing.

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

interface KavrelBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): number;
  unlisten(id: number): void;
  schemeUrl(scheme: string, rest?: string): string;
  /** The host's deployment settings (deployment.ts reads them). */
  deployment?: Record<string, unknown>;
  /** Per scheme, the base a media element loads that scheme's addresses from instead. */
  mediaBase?: Record<string, string>;
}

declare global {
  interface Window {
    __kavrel?: KavrelBridge;
  }
}

function bridge(): KavrelBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__kavrel;
}

/** Whether the page runs inside the desktop shell. */
export function inDesktop(): boolean {
  return bridge() !== undefined;
}

export const NOT_IN_DESKTOP = "Not running in the desktop shell";

/** Calls a back-end command; fails with the back end's message as the error's message. */
export async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_DESKTOP);
  try {
    return (await b.invoke(cmd, args ?? {})) as T;
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}

/** Listens to a back-end event; yields the operation that stops listening. */
export async function listenEvent<T>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<() => void> {
  const b = bridge();
  if (!b) return () => {};
  const id = b.listen(event, handler as (event: BridgeEvent) => void);
  return () => b.unlisten(id);
}

/** Listens to a back-end event's payload. */
export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return listenEvent<T>(event, (e) => handler(e.payload));
}

/** The deployment settings the host handed over with the bridge; none outside the shell. */
export function hostDeployment(): Record<string, unknown> | undefined {
  return bridge()?.deployment;
}

/** The address of a page image or track under one of the program's own schemes. */
export function schemeUrl(scheme: "reader" | "music", rest = ""): string {
  const b = bridge();
  return b ? b.schemeUrl(scheme, rest) : `${scheme}://localhost/${rest}`;
}

const MUSIC_SCHEME_BASE = "music://localhost/";

/**
 * The address an audio or image element is given for a track or its cover. The desktop window's
 * media backend plays no custom scheme, so there a music address is served by the shell's
 * loopback server; everywhere else the address stays as it is.
 */
export function mediaUrl(address: string): string {
  const base = bridge()?.mediaBase?.music;
  return base && address.startsWith(MUSIC_SCHEME_BASE)
    ? base + address.slice(MUSIC_SCHEME_BASE.length)
    : address;
}
