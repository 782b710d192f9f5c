// Loads a module after its dependencies were requested: style sheets are linked and waited for,
// modules get a module-preload link. Each path is handled once per run.

const handled = new Set<string>();

export const PRELOAD_ERROR_EVENT = "kavrel:preload-error";

export interface PreloadErrorEvent extends Event {
  payload: unknown;
}

function cspNonce(): string | undefined {
  const meta = document.querySelector<HTMLMetaElement>("meta[property=csp-nonce]");
  return meta?.nonce || meta?.getAttribute("nonce") || undefined;
}

function alreadyLinked(href: string, css: boolean): boolean {
  for (const link of Array.from(document.querySelectorAll("link"))) {
    if (link.getAttribute("href") === href && (!css || link.rel === "stylesheet")) return true;
  }
  return false;
}

function preload(dep: string, nonce: string | undefined): Promise<void> {
  const href = "/" + dep;
  if (handled.has(href)) return Promise.resolve();
  handled.add(href);
  const css = dep.endsWith(".css");
  if (alreadyLinked(href, css)) return Promise.resolve();
  const link = document.createElement("link");
  link.rel = css ? "stylesheet" : "modulepreload";
  link.crossOrigin = "";
  link.href = href;
  if (nonce) link.setAttribute("nonce", nonce);
  document.head.appendChild(link);
  if (!css) return Promise.resolve();
  return new Promise((resolve, reject) => {
    link.addEventListener("load", () => resolve());
    link.addEventListener("error", () => reject(new Error(`Unable to preload CSS for ${dep}`)));
  });
}

// Announces a failure; unless a listener cancels the event, the load fails with it.
function announce(error: unknown): void {
  const event = new Event(PRELOAD_ERROR_EVENT, { cancelable: true }) as PreloadErrorEvent;
  event.payload = error;
  window.dispatchEvent(event);
  if (!event.defaultPrevented) throw error;
}

/** `deps` are paths relative to the site root, without the leading "/". */
export async function loadWithPreload<T>(load: () => Promise<T>, deps: readonly string[] = []): Promise<T> {
  if (deps.length > 0) {
    const nonce = cspNonce();
    const results = await Promise.allSettled(deps.map((dep) => preload(dep, nonce)));
    for (const r of results) if (r.status === "rejected") announce(r.reason);
  }
  try {
    return await load();
  } catch (e) {
    announce(e);
    return undefined as T;
  }
}

/** Forgets which paths were handled (tests only). */
export function resetPreloadsForTests(): void {
  handled.clear();
}
