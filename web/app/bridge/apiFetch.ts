// Inside the desktop shell the maker's "/api/" requests go through the shell's HTTP plug-in to the
// maker's web service, so the web view's cross-origin rules do not apply. Every other request, and
// every request until the plug-in's module has loaded, uses the web view's own fetch. Every call to
// an outside service runs under a deadline (`fetchWithDeadline`), so a service that accepts and never
// answers ends in a failure the screen can show, not a wait without end.
import { inDesktop } from "./bridge";
import { deployment, serviceOrigin } from "./deployment";

type Fetch = typeof window.fetch;

/** How long the answer may take to begin, and each piece of its body to follow. */
export const SERVICE_WAIT_MS = 30_000;
/** The whole call, its body read to the end, takes at most this many waits. */
const TOTAL_WAITS = 4;
export const SERVICE_TIMED_OUT = "Could not reach the service in time. Check your connection and try again.";

export const serviceWaitMs = (): number => deployment().serviceTimeoutMs || SERVICE_WAIT_MS;

/**
 * `fetchFn` under a deadline: the answer must begin within `wait` ms, its body must not stall for
 * longer than that (the low-speed limit of a page, which sees pieces, not bytes), and the whole call
 * ends after four waits. A call that runs out fails with SERVICE_TIMED_OUT; the caller's own abort
 * signal still works as before.
 */
export async function fetchWithDeadline(
  fetchFn: Fetch,
  input: RequestInfo | URL,
  init: RequestInit = {},
  wait = serviceWaitMs(),
): Promise<Response> {
  const given = init.signal ?? (input instanceof Request ? input.signal : null);
  const deadline = new AbortController();
  let timedOut = false;
  let piece: ReturnType<typeof setTimeout> | undefined;
  const expire = () => {
    timedOut = true;
    deadline.abort(new Error(SERVICE_TIMED_OUT));
    settle();
  };
  const total = setTimeout(expire, wait * TOTAL_WAITS);
  const onGiven = () => deadline.abort(given?.reason);
  const settle = () => {
    clearTimeout(piece);
    clearTimeout(total);
    given?.removeEventListener("abort", onGiven);
  };
  if (given?.aborted) deadline.abort(given.reason);
  else given?.addEventListener("abort", onGiven);
  const failure = (e: unknown) => (timedOut ? new Error(SERVICE_TIMED_OUT, { cause: e }) : e);

  let res: Response;
  piece = setTimeout(expire, wait);
  try {
    res = await fetchFn(input, { ...init, signal: deadline.signal });
  } catch (e) {
    settle();
    throw failure(e);
  }
  clearTimeout(piece);
  // An answer without a body (or with a status no new answer can carry) is done.
  if (!res.body || res.status < 200) {
    settle();
    return res;
  }
  const reader = res.body.getReader();
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      piece = setTimeout(expire, wait);
      try {
        const { done, value } = await reader.read();
        clearTimeout(piece);
        if (done) {
          settle();
          controller.close();
        } else controller.enqueue(value);
      } catch (e) {
        settle();
        controller.error(failure(e));
      }
    },
    cancel(reason) {
      settle();
      return reader.cancel(reason);
    },
  });
  const out = new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
  Object.defineProperty(out, "url", { value: res.url });
  return out;
}

/** The "/api/..." path a request addresses, or null when it is not one for the maker's service. */
export function apiPath(input: RequestInfo | URL): string | null {
  if (typeof input === "string") return input.startsWith("/api/") ? input : null;
  if (input instanceof Request) {
    // A request object made with "/api/..." carries it resolved against the page.
    const origin = window.location.origin;
    if (input.url.startsWith("/api/")) return input.url;
    if (input.url.startsWith(origin + "/api/")) return input.url.slice(origin.length);
  }
  return null;
}

async function forService(
  path: string,
  input: RequestInfo | URL,
  init?: RequestInit,
): Promise<[string, RequestInit?]> {
  const url = serviceOrigin() + path;
  if (!(input instanceof Request)) return [url, init];
  const body = input.method === "GET" || input.method === "HEAD" ? undefined : await input.arrayBuffer();
  return [url, { method: input.method, headers: input.headers, body, signal: input.signal, ...init }];
}

export function routeApiRequests(nativeFetch: Fetch, pluginFetch: Fetch): Fetch {
  return async (input, init) => {
    const path = apiPath(input);
    if (path === null) return nativeFetch(input, init);
    const [url, options] = await forService(path, input, init);
    return fetchWithDeadline(pluginFetch, url, options);
  };
}

let installing: Promise<void> | null = null;

/** Installs the routing once the HTTP module has loaded; nothing changes outside the shell. */
export function installApiFetch(): Promise<void> {
  installing ??= install().finally(() => (installing = null));
  return installing;
}

/** Settles once a running installation has finished, so an early "/api/" call is not lost to the page. */
export const apiFetchReady = (): Promise<void> => installing ?? Promise.resolve();

async function install(): Promise<void> {
  if (!inDesktop()) return;
  const nativeFetch = window.fetch.bind(window);
  let pluginFetch: Fetch;
  try {
    pluginFetch = (await import("../plugins/http")).fetch;
  } catch {
    return;
  }
  window.fetch = routeApiRequests(nativeFetch, pluginFetch);
}
