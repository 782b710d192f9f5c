import { afterEach, describe, expect, it } from "vitest";

import { httpHandlers, installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { fetch, REQUEST_CANCELLED } from "./http";

const URL_NEWS = "https://service.example/api/news";
afterEach(removeFakeBridge);

describe("HTTP plug-in client", () => {
  it("assembles the body from pieces and merges headers", async () => {
    const { handlers } = httpHandlers({
      [URL_NEWS]: { status: 201, statusText: "Created", headers: [["x-a", "1"]], pieces: ["he", "", "llo"] },
    });
    const { calls } = installFakeBridge(handlers);
    const request = new Request(URL_NEWS, {
      method: "PUT",
      headers: { "X-Own": "own", "X-Both": "request" },
    });
    const res = await fetch(request, {
      method: "PUT",
      headers: { "X-Both": "given" },
      body: "hi",
      maxRedirections: 2,
      proxy: {},
      danger: {},
    });
    expect(res.status).toBe(201);
    expect(res.statusText).toBe("Created");
    expect(res.headers.get("x-a")).toBe("1");
    expect(await res.text()).toBe("hello");
    const config = calls[0]!.args.clientConfig as Record<string, unknown>;
    expect(config.method).toBe("PUT");
    expect(config.data).toEqual([104, 105]);
    expect(config.maxRedirections).toBe(2);
    expect(config).not.toHaveProperty("proxy");
    expect(config).not.toHaveProperty("danger");
    expect(new Map(config.headers as [string, string][]).get("x-both")).toBe("given");
    expect(new Map(config.headers as [string, string][]).get("x-own")).toBe("own");
  });

  it("gives null-body statuses no body and sends no data for an empty body", async () => {
    const { handlers } = httpHandlers({ [URL_NEWS]: { status: 204 } });
    const { calls } = installFakeBridge(handlers);
    const res = await fetch(URL_NEWS);
    expect(res.status).toBe(204);
    expect(res.body).toBeNull();
    expect((calls[0]!.args.clientConfig as Record<string, unknown>).data).toBeNull();
    expect(calls.some((c) => c.cmd === "plugin:http|fetch_read_body")).toBe(false);
  });

  it("a request aborted before it is sent fails and sends nothing", async () => {
    const { handlers } = httpHandlers({ [URL_NEWS]: { pieces: ["x"] } });
    const { calls } = installFakeBridge(handlers);
    const controller = new AbortController();
    controller.abort();
    await expect(fetch(URL_NEWS, { signal: controller.signal })).rejects.toThrow(REQUEST_CANCELLED);
    expect(calls).toEqual([]);

    // Aborted while the request is being prepared: cancelled, never sent.
    const late = new AbortController();
    handlers["plugin:http|fetch"] = ((inner) => (args) => {
      const rid = inner(args);
      late.abort();
      return rid;
    })(handlers["plugin:http|fetch"]!);
    await expect(fetch(URL_NEWS, { signal: late.signal })).rejects.toThrow(REQUEST_CANCELLED);
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:http|fetch", "plugin:http|fetch_cancel"]);
  });

  it("aborting while the body streams cancels the body", async () => {
    const { handlers } = httpHandlers({ [URL_NEWS]: { pieces: ["a", "b", "c"] } });
    const { calls } = installFakeBridge(handlers);
    const controller = new AbortController();
    const res = await fetch(URL_NEWS, { signal: controller.signal });
    const reader = res.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("a");
    controller.abort();
    await expect(reader.read()).rejects.toThrow(REQUEST_CANCELLED);
    expect(calls.some((c) => c.cmd === "plugin:http|fetch_cancel_body")).toBe(true);
  });

  it("refusals arrive as errors with the shell's message", async () => {
    installFakeBridge(httpHandlers({}).handlers);
    await expect(fetch("https://elsewhere.example/")).rejects.toThrow(
      "url not allowed on the configured scope: https://elsewhere.example/",
    );
  });
});
