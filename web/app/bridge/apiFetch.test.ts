import { afterEach, describe, expect, it, vi } from "vitest";

import { apiPath, fetchWithDeadline, installApiFetch, routeApiRequests, SERVICE_TIMED_OUT } from "./apiFetch";
import { serviceOrigin } from "./deployment";
import { httpHandlers, installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";

const realFetch = window.fetch;
afterEach(() => {
  window.fetch = realFetch;
  removeFakeBridge();
});

describe("apiFetch", () => {
  it("picks out the maker's /api/ requests", () => {
    const origin = window.location.origin;
    expect(apiPath("/api/news")).toBe("/api/news");
    expect(apiPath("/api")).toBeNull();
    expect(apiPath("/apinews")).toBeNull();
    expect(apiPath("https://graphql.anilist.co/api/x")).toBeNull();
    expect(apiPath(new Request(origin + "/api/catalog/index"))).toBe("/api/catalog/index");
    expect(apiPath(new Request("https://elsewhere.example/api/x"))).toBeNull();
    expect(apiPath(new URL(origin + "/api/news"))).toBeNull();
  });

  it("sends /api/ requests through the HTTP plug-in to the service inside the shell", async () => {
    const url = serviceOrigin() + "/api/news";
    const { handlers } = httpHandlers({
      [url]: { headers: [["content-type", "application/json"]], pieces: ['{"items":', "[1,2]}"] },
    });
    const { calls } = installFakeBridge(handlers);
    const native = vi.fn(async () => new Response("native"));
    window.fetch = native;
    await installApiFetch();
    expect(window.fetch).not.toBe(native);

    const res = await window.fetch("/api/news", { headers: { Accept: "application/json" } });
    expect(res.status).toBe(200);
    expect(res.url).toBe(url);
    expect(await res.json()).toEqual({ items: [1, 2] });
    const sent = calls.find((c) => c.cmd === "plugin:http|fetch")!.args.clientConfig as Record<
      string,
      unknown
    >;
    expect(sent.url).toBe(url);
    expect(sent.method).toBe("GET");
    expect(sent.headers).toEqual([["accept", "application/json"]]);
    expect(native).not.toHaveBeenCalled();

    await expect((await window.fetch("/assets/x.json")).text()).resolves.toBe("native");
    expect(native).toHaveBeenCalledWith("/assets/x.json", undefined);
  });

  it("addresses the service the host hands over with the bridge", async () => {
    const { bridge } = installFakeBridge({});
    Object.assign(bridge, { deployment: { serviceOrigin: "http://127.0.0.1:4321/" } });
    const plugin = vi.fn(async () => new Response("ok"));
    await routeApiRequests(vi.fn(), plugin)("/api/news");
    expect((plugin.mock.calls[0] as unknown as [string])[0]).toBe("http://127.0.0.1:4321/api/news");
  });

  it("leaves the web view's fetch alone outside the shell", async () => {
    const native = vi.fn(async () => new Response("page origin"));
    window.fetch = native;
    await installApiFetch();
    expect(window.fetch).toBe(native);
  });

  it("carries a request object's method and body", async () => {
    const plugin = vi.fn(async () => new Response("ok"));
    const route = routeApiRequests(vi.fn(), plugin);
    await route(new Request(window.location.origin + "/api/requests", { method: "POST", body: '{"a":1}' }));
    const [url, init] = plugin.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(serviceOrigin() + "/api/requests");
    expect(init.method).toBe("POST");
    expect(new TextDecoder().decode(init.body as ArrayBuffer)).toBe('{"a":1}');
  });
});

describe("fetchWithDeadline", () => {
  afterEach(() => vi.useRealTimers());

  /** A service that takes the request and answers as `answer` says once asked; aborts end it. */
  const service =
    (answer: (signal: AbortSignal) => Promise<Response> | null): typeof window.fetch =>
    (_input, init) => {
      const signal = init!.signal!;
      return new Promise((resolve, reject) => {
        signal.addEventListener("abort", () => reject(signal.reason));
        const r = answer(signal);
        if (r) r.then(resolve, reject);
      });
    };
  /** An answer whose body sends a piece at each of `at` (ms after the answer), then ends. */
  const pieces = (signal: AbortSignal, at: number[]) => {
    let i = 0;
    const body = new ReadableStream<Uint8Array>({
      pull: (c) =>
        new Promise<void>((done) => {
          if (i >= at.length) return (c.close(), done());
          const t = setTimeout(
            () => (c.enqueue(new TextEncoder().encode("x")), i++, done()),
            at[i]! - (at[i - 1] ?? 0),
          );
          signal.addEventListener("abort", () => (clearTimeout(t), c.error(signal.reason), done()));
        }),
    });
    return Promise.resolve(new Response(body));
  };

  it.each([
    ["no answer at all", () => null, 1000],
    ["a body that stops after its first piece", (s: AbortSignal) => pieces(s, [100, 5000]), 1100],
    [
      "a body that trickles past the bound",
      (s: AbortSignal) =>
        pieces(
          s,
          Array.from({ length: 20 }, (_, i) => 300 * (i + 1)),
        ),
      1000 * 4,
    ],
  ])("gives up on %s with the time-out message", async (_case, answer, ms) => {
    vi.useFakeTimers();
    const read = fetchWithDeadline(service(answer), "https://service.example/x", {}, 1000).then((r) =>
      r.text(),
    );
    const outcome = read.then(
      () => "answered",
      (e: Error) => e.message,
    );
    await vi.advanceTimersByTimeAsync(ms - 1);
    await vi.advanceTimersByTimeAsync(2);
    expect(await outcome).toBe(SERVICE_TIMED_OUT);
  });

  it("lets a steady answer through and keeps the caller's own abort", async () => {
    vi.useFakeTimers();
    const steady = fetchWithDeadline(
      service((s) => pieces(s, [500, 1400, 2300])),
      "u",
      {},
      1000,
    );
    const text = steady.then((r) => r.text());
    await vi.advanceTimersByTimeAsync(2400);
    expect(await text).toBe("xxx");

    const mine = new AbortController();
    const aborted = fetchWithDeadline(
      service(() => null),
      "u",
      { signal: mine.signal },
      1000,
    ).catch((e: unknown) => e);
    mine.abort(new Error("stopped by the page"));
    expect(((await aborted) as Error).message).toBe("stopped by the page");
    // Nothing of the deadline is left to fire.
    expect(vi.getTimerCount()).toBe(0);
  });

  it("bounds the /api/ requests routed to the HTTP plug-in", async () => {
    vi.useFakeTimers();
    const { bridge } = installFakeBridge({});
    Object.assign(bridge, { deployment: { serviceTimeoutMs: 2000 } });
    const outcome = routeApiRequests(
      vi.fn(),
      service(() => null),
    )("/api/desktop/start", { method: "POST" }).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(2001);
    expect(await outcome).toBe(SERVICE_TIMED_OUT);
  });
});
