import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  loadWithPreload,
  PRELOAD_ERROR_EVENT,
  resetPreloadsForTests,
  type PreloadErrorEvent,
} from "./preload";

function links(): HTMLLinkElement[] {
  return Array.from(document.head.querySelectorAll("link"));
}

// jsdom does not fetch style sheets: answer each new one as the web view would.
function answerStylesheets(ok: (href: string) => boolean) {
  const observer = new MutationObserver((records) => {
    for (const r of records)
      for (const node of Array.from(r.addedNodes)) {
        const link = node as HTMLLinkElement;
        if (link.tagName === "LINK" && link.rel === "stylesheet")
          setTimeout(() => link.dispatchEvent(new Event(ok(link.getAttribute("href")!) ? "load" : "error")));
      }
  });
  observer.observe(document.head, { childList: true });
  return observer;
}

let observer: MutationObserver | undefined;
beforeEach(() => {
  document.head.innerHTML = "";
  resetPreloadsForTests();
});
afterEach(() => observer?.disconnect());

describe("loadWithPreload", () => {
  it("links modules and waits for style sheets before loading", async () => {
    observer = answerStylesheets(() => true);
    let linkedWhenLoaded: string[] = [];
    const mod = await loadWithPreload(async () => {
      linkedWhenLoaded = links().map((l) => `${l.rel} ${l.getAttribute("href")}`);
      return { default: "reader" };
    }, ["assets/Learn-1.js", "assets/Flows-2.css"]);
    expect(mod).toEqual({ default: "reader" });
    expect(linkedWhenLoaded).toEqual(["modulepreload /assets/Learn-1.js", "stylesheet /assets/Flows-2.css"]);
  });

  it("requests each path once and skips what the document already links", async () => {
    observer = answerStylesheets(() => true);
    document.head.innerHTML = '<link rel="stylesheet" href="/assets/index-9.css">';
    await loadWithPreload(async () => 1, ["assets/a.js", "assets/index-9.css"]);
    await loadWithPreload(async () => 2, ["assets/a.js", "assets/b.js"]);
    expect(links().map((l) => l.getAttribute("href"))).toEqual([
      "/assets/index-9.css",
      "/assets/a.js",
      "/assets/b.js",
    ]);
  });

  it("gives the links the policy's nonce", async () => {
    document.head.innerHTML = '<meta property="csp-nonce" nonce="n0nce">';
    await loadWithPreload(async () => 1, ["assets/c.js"]);
    expect(document.head.querySelector("link")?.getAttribute("nonce")).toBe("n0nce");
  });

  it("announces a failed style sheet and fails unless the event is cancelled", async () => {
    observer = answerStylesheets((href) => !href.includes("bad"));
    const announced: unknown[] = [];
    const onError = (e: Event) => announced.push((e as PreloadErrorEvent).payload);
    window.addEventListener(PRELOAD_ERROR_EVENT, onError);
    const load = vi.fn(async () => "module");
    await expect(loadWithPreload(load, ["assets/bad-1.css"])).rejects.toThrow(
      "Unable to preload CSS for assets/bad-1.css",
    );
    expect(load).not.toHaveBeenCalled();

    const cancel = (e: Event) => e.preventDefault();
    window.addEventListener(PRELOAD_ERROR_EVENT, cancel);
    await expect(loadWithPreload(load, ["assets/bad-2.css"])).resolves.toBe("module");
    window.removeEventListener(PRELOAD_ERROR_EVENT, cancel);
    window.removeEventListener(PRELOAD_ERROR_EVENT, onError);
    expect(announced.map((e) => (e as Error).message)).toEqual([
      "Unable to preload CSS for assets/bad-1.css",
      "Unable to preload CSS for assets/bad-2.css",
    ]);
  });

  it("announces a failed import", async () => {
    const seen: unknown[] = [];
    const onError = (e: Event) => seen.push((e as PreloadErrorEvent).payload);
    window.addEventListener(PRELOAD_ERROR_EVENT, onError);
    const boom = new Error("Failed to fetch dynamically imported module");
    await expect(loadWithPreload(() => Promise.reject(boom))).rejects.toBe(boom);
    window.removeEventListener(PRELOAD_ERROR_EVENT, onError);
    expect(seen).toEqual([boom]);
  });
});
