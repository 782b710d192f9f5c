// Inside the desktop shell the maker's "/api/" requests go through the shell's HTTP plug-in to the
// maker's web service, so the web view's cross-origin rules do not apply. Every other request, and
// every request until the plug-in's module has loaded, uses the web view's own fetch.
import { inDesktop } from "./bridge";
import { serviceOrigin } from "./deployment";

type Fetch = typeof window.fetch;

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
    return pluginFetch(url, options);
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
    pluginFetch = (await import("./plugins/http")).fetch;
  } catch {
    return;
  }
  window.fetch = routeApiRequests(nativeFetch, pluginFetch);
}
