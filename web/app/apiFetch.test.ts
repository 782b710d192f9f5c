import { afterEach, describe, expect, it, vi } from "vitest";

import { apiPath, installApiFetch, routeApiRequests, SERVICE_ORIGIN } from "./apiFetch";
import { httpHandlers, installFakeBridge, removeFakeBridge } from "./testing/fakeBridge";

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
    const url = SERVICE_ORIGIN + "/api/news";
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
    expect(url).toBe(SERVICE_ORIGIN + "/api/requests");
    expect(init.method).toBe("POST");
    expect(new TextDecoder().decode(init.body as ArrayBuffer)).toBe('{"a":1}');
  });
});
