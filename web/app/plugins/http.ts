// The shell's HTTP plug-in as a fetch-compatible request function: requests leave through the back
// end, which lets through only the addresses of its allow list.
import { invoke } from "../bridge/bridge";

export interface ClientOptions {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: unknown;
}

interface SentResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

export const REQUEST_CANCELLED = "Request cancelled";
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function bytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  return Uint8Array.from(value as number[]);
}

export async function fetch(input: RequestInfo | URL, init?: RequestInit & ClientOptions): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw new Error(REQUEST_CANCELLED);

  // These four shape the client, not the request. The back end never uses a proxy or drops its
  // certificate checks, so those two are not sent at all.
  const { maxRedirections, connectTimeout, proxy: _proxy, danger: _danger, ...requestInit } = init ?? {};
  void _proxy;
  void _danger;
  const given = new Headers(requestInit.headers);
  const request = new Request(input, requestInit);
  // The request's own headers go under the given ones (then those the body implies).
  const own = input instanceof Request ? [input.headers, request.headers] : [request.headers];
  for (const headers of own)
    for (const [name, value] of headers) if (!given.has(name)) given.set(name, value);
  const buffer = await request.arrayBuffer();
  const data = buffer.byteLength > 0 ? Array.from(new Uint8Array(buffer)) : null;

  const rid = await invoke<number>("plugin:http|fetch", {
    clientConfig: {
      method: request.method,
      url: request.url,
      headers: Array.from(given.entries()),
      data,
      maxRedirections,
      connectTimeout,
    },
  });
  const cancelRequest = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  if (signal?.aborted) {
    cancelRequest();
    throw new Error(REQUEST_CANCELLED);
  }
  signal?.addEventListener("abort", cancelRequest);
  let sent: SentResponse;
  try {
    sent = await invoke<SentResponse>("plugin:http|fetch_send", { rid });
  } catch (e) {
    if (signal?.aborted) throw new Error(REQUEST_CANCELLED, { cause: e });
    throw e;
  } finally {
    signal?.removeEventListener("abort", cancelRequest);
  }

  let body: ReadableStream<Uint8Array> | null = null;
  if (!NULL_BODY_STATUSES.has(sent.status)) {
    let finished = false;
    const cancelBody = () => void invoke("plugin:http|fetch_cancel_body", { rid }).catch(() => {});
    body = new ReadableStream<Uint8Array>({
      start(controller) {
        signal?.addEventListener("abort", () => {
          if (finished) return;
          finished = true;
          cancelBody();
          controller.error(new Error(REQUEST_CANCELLED));
        });
      },
      async pull(controller) {
        // An empty piece that is not the end would leave the reader waiting: read on.
        while (!finished) {
          let piece: Uint8Array;
          try {
            piece = bytes(await invoke("plugin:http|fetch_read_body", { rid }));
          } catch (e) {
            if (!finished) controller.error(signal?.aborted ? new Error(REQUEST_CANCELLED) : e);
            finished = true;
            return;
          }
          if (finished) return;
          // The last byte of every piece says whether the body ends here.
          const end = piece[piece.byteLength - 1] === 1;
          const data = piece.subarray(0, Math.max(0, piece.byteLength - 1));
          if (data.byteLength > 0) controller.enqueue(data);
          if (end) {
            finished = true;
            controller.close();
          }
          if (data.byteLength > 0) return;
        }
      },
      cancel() {
        if (finished) return;
        finished = true;
        cancelBody();
      },
    });
  }

  // A Response cannot be built with an informational status; it is set afterwards.
  const informational = sent.status < 200;
  const response = new Response(body, {
    status: informational ? 200 : sent.status,
    statusText: sent.statusText,
    headers: sent.headers,
  });
  Object.defineProperty(response, "url", { value: sent.url });
  if (informational) Object.defineProperty(response, "status", { value: sent.status });
  return response;
}
