// A stand-in for the desktop shell's bridge object in unit tests.
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown;

export function installFakeBridge(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<number, { event: string; handler: (e: unknown) => void }>();
  let next = 1;
  const bridge = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      // The real bridge rejects with the message as a plain string.
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    }),
    listen: (event: string, handler: (e: unknown) => void) => {
      const id = next++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten: (id: number) => void listeners.delete(id),
    emit: (event: string, payload: unknown) => {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
    schemeUrl: (scheme: string, rest = "") => `http://127.0.0.1:1/scheme/${scheme}/${rest}`,
  };
  (window as unknown as { __kavrel?: unknown }).__kavrel = bridge;
  return { bridge, calls, listeners };
}

export function removeFakeBridge() {
  delete (window as unknown as { __kavrel?: unknown }).__kavrel;
}

export interface FakeResponse {
  status?: number;
  statusText?: string;
  headers?: [string, string][];
  pieces?: string[];
}

/** The shell's HTTP plug-in over canned responses, by address. */
export function httpHandlers(responses: Record<string, FakeResponse>) {
  const requests = new Map<number, { url: string; config: Record<string, unknown>; piece: number }>();
  let rid = 0;
  const handlers: Record<string, Handler> = {
    "plugin:http|fetch": ({ clientConfig }) => {
      const config = clientConfig as Record<string, unknown>;
      const url = config.url as string;
      if (!(url in responses)) throw `url not allowed on the configured scope: ${url}`;
      requests.set(++rid, { url, config, piece: 0 });
      return rid;
    },
    "plugin:http|fetch_send": ({ rid }) => {
      const r = requests.get(rid as number);
      if (!r) throw "Request cancelled";
      const res = responses[r.url]!;
      return {
        status: res.status ?? 200,
        statusText: res.statusText ?? "OK",
        url: r.url,
        headers: res.headers ?? [],
        rid,
      };
    },
    "plugin:http|fetch_read_body": ({ rid }) => {
      const r = requests.get(rid as number);
      if (!r) throw "Request cancelled";
      const pieces = responses[r.url]!.pieces ?? [];
      const text = pieces[r.piece] ?? "";
      r.piece++;
      const end = r.piece >= pieces.length ? 1 : 0;
      return Uint8Array.from([...new TextEncoder().encode(text), end]);
    },
    "plugin:http|fetch_cancel": ({ rid }) => void requests.delete(rid as number),
    "plugin:http|fetch_cancel_body": ({ rid }) => void requests.delete(rid as number),
  };
  return { handlers, requests };
}
