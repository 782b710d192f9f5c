// The run's one room client and the frame's requests to the reader's Together panel.
import { togetherUrl } from "../bridge/deployment";
import { RoomClient } from "./room";

export const together = new RoomClient({ url: togetherUrl });

export type PanelRequest = { kind: "start"; serial: number } | { kind: "join"; code: string; serial: number };

let request: PanelRequest | null = null;
let serial = 0;
const listeners = new Set<() => void>();

/** Asks the reader's panel to open and start a room (the series view's "Read together…"). */
export function askPanelToStart(): void {
  request = { kind: "start", serial: ++serial };
  for (const l of listeners) l();
}

/** Asks the reader's panel to open and join a room by code. */
export function askPanelToJoin(code: string): void {
  request = { kind: "join", code, serial: ++serial };
  for (const l of listeners) l();
}

/** The waiting request, taken once. */
export function takePanelRequest(): PanelRequest | null {
  const r = request;
  request = null;
  return r;
}

export function onPanelRequest(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
