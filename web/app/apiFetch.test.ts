import { afterEach, describe, expect, it, vi } from "vitest";

import { apiPath, installApiFetch, routeApiRequests } from "./apiFetch";
import { serviceOrigin } from "./deployment";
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
