import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import {
  cleanQrSvg,
  clientLines,
  lanPayload,
  opdsQr,
  opdsSettings,
  portOf,
  saveOpdsSettings,
  startOpds,
  startRemote,
} from "./opds";

beforeEach(() => localStorage.clear());
afterEach(() => removeFakeBridge());

describe("settings", () => {
  it.each([
    ["abc", 4568],
    ["0", 4568],
    ["", 4568],
    ["5000", 5000],
  ])("a stored port %j reads as %i", (text, port) => expect(portOf(text)).toBe(port));

  it("sends a stored port 'abc' as 4568 and keeps the password out of local storage", async () => {
    const { calls } = installFakeBridge({
      "plugin:secrets|set": () => null,
      "plugin:secrets|get": () => "pw",
      opds_start: () => ({ running: true, port: 4568, auth: true, urls: [] }),
    });
    localStorage.setItem("kavrel.roots", JSON.stringify(["/lib"]));
    localStorage.setItem("kavrel.opds.port", "abc");
    await saveOpdsSettings({ user: "me", pass: "pw", port: null });
    expect(localStorage.getItem("kavrel.opds.pass")).toBeNull();
    expect(localStorage.getItem("kavrel.opds.port")).toBe("abc");
    await startOpds();
    expect(calls.find((c) => c.cmd === "opds_start")?.args).toEqual({
      roots: ["/lib"],
      port: 4568,
      username: "me",
      password: "pw",
      bind: "lan",
    });
    expect((await opdsSettings()).pass).toBe("pw");
  });

  it("writes the password to the protected store only when it changed, once for two saves at a time", async () => {
    let finish: () => void = () => {};
    const { calls } = installFakeBridge({
      "plugin:secrets|get": () => "old",
      "plugin:secrets|set": () => new Promise<null>((r) => (finish = () => r(null))),
    });
    const writes = () => calls.filter((c) => c.cmd === "plugin:secrets|set").length;
    const s = await opdsSettings();
    await saveOpdsSettings({ ...s, enabled: true });
    expect(writes()).toBe(0);
    const first = saveOpdsSettings({ pass: "new" });
    const second = saveOpdsSettings({ pass: "new", enabled: true });
    await Promise.resolve();
    finish();
    await Promise.all([first, second]);
    await saveOpdsSettings({ pass: "new" });
    expect(writes()).toBe(1);
  });

  it.each([
    [false, [], "OPDS sharing is desktop-only"],
    [true, [], "Add a library folder first"],
  ])("start in shell %s with roots %j fails with %s", async (shell, roots, message) => {
    if (shell) installFakeBridge({ "plugin:secrets|get": () => null });
    localStorage.setItem("kavrel.roots", JSON.stringify(roots));
    await expect(startOpds()).rejects.toThrow(message);
  });

  it("remote access without an account token fails before any tunnel call", async () => {
    const { calls } = installFakeBridge({ "plugin:secrets|get": () => null });
    await expect(startRemote()).rejects.toThrow("Sign in to enable remote access.");
    expect(calls.some((c) => c.cmd === "opds_tunnel_start")).toBe(false);
  });
});

describe("pairing", () => {
  it("cleans the QR code: no declaration, no fixed size, fills its box", async () => {
    const svg =
      '<?xml version="1.0" encoding="UTF-8"?>\n <svg xmlns="http://www.w3.org/2000/svg" width="203" height="203" viewBox="0 0 203 203"><rect width="203" height="203"/></svg> ';
    expect(cleanQrSvg(svg)).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 203 203" width="100%" height="100%" preserveAspectRatio="xMidYMid meet"><rect width="203" height="203"/></svg>',
    );
    expect(await opdsQr("x")).toBe(""); // no shell
    installFakeBridge({});
    expect(await opdsQr("x")).toBe(""); // a failure
  });

  it("the local payload takes the first address off the loopback interface, else the first", () => {
    const urls = ["http://127.0.0.1:4568/opds", "http://192.168.1.4:4568/opds"];
    expect(JSON.parse(lanPayload(urls, "u", "p"))).toEqual({ v: 1, m: "lan", url: urls[1], u: "u", p: "p" });
    expect(JSON.parse(lanPayload(urls.slice(0, 1), "u", "p")).url).toBe(urls[0]);
  });

  it.each([
    [
      { ip: "192.168.1.9", name: "Kobo", downloads: 2, last_activity: "Reading S", ago: 3 },
      "Kobo · 192.168.1.9",
      "Reading S · 2 downloads · just now",
    ],
    [
      { ip: "127.0.0.1", name: "", downloads: 1, last_activity: "", ago: 42 },
      "Remote device",
      "Connected · 1 download · 42s ago",
    ],
    [
      { ip: "::1", name: "Phone", downloads: 0, last_activity: "", ago: 600 },
      "Phone · Remote",
      "Connected · 10m ago",
    ],
    [
      { ip: "10.0.0.2", name: "", downloads: 0, last_activity: "", ago: 7300 },
      "10.0.0.2",
      "Connected · 2h ago",
    ],
  ])("client %j reads %s / %s", (c, first, second) => {
    const now = 1_000_000_000;
    expect(clientLines({ ...c, requests: 1, last_seen: now / 1000 - c.ago }, now)).toEqual([first, second]);
  });
});
