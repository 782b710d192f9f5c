import { afterEach, describe, expect, it } from "vitest";

import { inDesktop, invoke, listen, mediaUrl, NOT_IN_DESKTOP, schemeUrl } from "./bridge";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";

afterEach(removeFakeBridge);

describe("bridge", () => {
  it("outside the shell sends nothing", async () => {
    expect(inDesktop()).toBe(false);
    await expect(invoke("cpu_count")).rejects.toThrow(NOT_IN_DESKTOP);
    const stop = await listen("library:changed", () => {});
    expect(() => stop()).not.toThrow();
    expect(schemeUrl("reader", "page?x=1")).toBe("reader://localhost/page?x=1");
  });

  it("turns the back end's messages into errors and delivers payloads", async () => {
    const { bridge, listeners } = installFakeBridge({
      cpu_count: () => 8,
      scan_series: () => Promise.reject("Not found: /x"),
    });
    expect(inDesktop()).toBe(true);
    await expect(invoke<number>("cpu_count")).resolves.toBe(8);
    const failure = await invoke("scan_series", { path: "/x" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("Not found: /x");

    const seen: unknown[] = [];
    const stop = await listen("scan:progress", (p) => seen.push(p));
    bridge.emit("scan:progress", { done: 1, total: 2 });
    stop();
    bridge.emit("scan:progress", { done: 2, total: 2 });
    expect(seen).toEqual([{ done: 1, total: 2 }]);
    expect(listeners.size).toBe(0);
  });

  it("gives media elements the shell's music base, and other addresses untouched", () => {
    const track = "music://localhost/?p=L211c2ljL2EubXAz&art=1";
    expect(mediaUrl(track)).toBe(track);
    const { bridge } = installFakeBridge({});
    Object.assign(bridge, { mediaBase: { music: "http://127.0.0.1:5/s3cr3t/" } });
    expect(mediaUrl(track)).toBe("http://127.0.0.1:5/s3cr3t/?p=L211c2ljL2EubXAz&art=1");
    for (const other of [
      "https://i.ytimg.com/vi/x/hq.jpg",
      "reader://localhost/page?x=1",
      "music://other/?p=x",
      "",
    ])
      expect(mediaUrl(other)).toBe(other);
  });
});
