import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  followsUnion,
  forwardShellSettings,
  mergeFollowsAtSignIn,
  mergeProgressEntries,
  setSettingsSync,
  setSyncRequest,
  settingsSyncForTests,
  syncCollectionsAtSignIn,
} from "./sync";

/** The account's documents in memory, with a switch that makes GETs fail. */
function account(settings: Record<string, unknown> = {}, updatedAt = 0) {
  const doc = { settings: { ...settings }, updatedAt };
  const log: string[] = [];
  const state = {
    putDelay: 0,
    failGet: false,
    follows: [] as string[],
    collections: null as unknown,
    puts: [] as unknown[],
  };
  setSyncRequest(async (path, options = {}) => {
    const method = options.method ?? "GET";
    log.push(`${method} ${path}`);
    const body = options.body ? JSON.parse(options.body) : null;
    if (path === "/api/settings") {
      if (method === "GET") {
        if (state.failGet) throw new Error("HTTP 500");
        return structuredClone(doc);
      }
      if (state.putDelay) await new Promise((r) => setTimeout(r, state.putDelay));
      doc.settings = body.settings;
      doc.updatedAt = body.updatedAt;
      return structuredClone(doc);
    }
    if (path === "/api/follows") {
      if (method === "GET") return { ids: state.follows };
      state.puts.push(body);
      state.follows = body.ids;
      return null;
    }
    if (path === "/api/collections") {
      if (method === "GET") return state.collections;
      state.puts.push(body);
      return null;
    }
    throw new Error("HTTP 404");
  });
  return { doc, log, state };
}

const settle = async (ms: number) => {
  await vi.advanceTimersByTimeAsync(ms);
};

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  setSettingsSync(false);
  vi.useRealTimers();
});

describe("settings sync", () => {
  it("a fresh account receives every present synced key and nothing else", async () => {
    localStorage.setItem("kavrel.theme", "dusk");
    localStorage.setItem("kavrel.reader.series.t:abc", "{}");
    localStorage.setItem("kavrel.flows", "[]");
    const a = account();
    setSettingsSync(true);
    await settle(3100);
    expect(a.doc.settings).toEqual({ "kavrel.theme": "dusk", "kavrel.reader.series.t:abc": "{}" });
  });

  it("a key removed locally is deleted from the account; one only on the account is written here", async () => {
    localStorage.setItem("kavrel.theme", "dusk");
    localStorage.setItem("kavrel.reader.fit", "width");
    const a = account(
      { "kavrel.theme": "dusk", "kavrel.reader.fit": "width", "kavrel.a11y.contrast": "high" },
      5,
    );
    setSettingsSync(true);
    await settle(0);
    expect(localStorage.getItem("kavrel.a11y.contrast")).toBe("high");
    localStorage.removeItem("kavrel.reader.fit");
    await settle(4000 + 3100);
    expect(a.doc.settings).toEqual({ "kavrel.theme": "dusk", "kavrel.a11y.contrast": "high" });
  });

  it("an edit during a push is pushed 3 s after it ends, and the pull between leaves it alone", async () => {
    localStorage.setItem("kavrel.theme", "dusk");
    const a = account({ "kavrel.theme": "dusk" }, 5);
    a.state.putDelay = 5000;
    setSettingsSync(true);
    await settle(0);
    localStorage.setItem("kavrel.theme", "noon");
    settingsSyncForTests.check();
    // t = 3 s: the push starts; its PUT answers at 8 s
    await settle(3000);
    localStorage.setItem("kavrel.reader.mode", "book");
    settingsSyncForTests.check();
    a.doc.settings["kavrel.reader.mode"] = "strip";
    await settingsSyncForTests.pull();
    expect(localStorage.getItem("kavrel.reader.mode")).toBe("book");
    // t = 6 s: the next push finds one running and waits for it
    await settle(5000);
    expect(a.doc.settings).toEqual({ "kavrel.theme": "noon" });
    a.state.putDelay = 0;
    await settle(2900);
    expect(a.log.filter((l) => l.startsWith("PUT"))).toHaveLength(1);
    await settle(200);
    expect(a.doc.settings).toEqual({ "kavrel.theme": "noon", "kavrel.reader.mode": "book" });
  });

  it("applies only synced keys holding text", async () => {
    account(
      {
        "kavrel.flows": '[{"evil":1}]',
        "kavrel.theme": 7,
        "kavrel.reader.series.t:x": '{"fit":1}',
        "kavrel.reader.bg": "black",
      },
      9,
    );
    setSettingsSync(true);
    await settle(0);
    expect(localStorage.getItem("kavrel.flows")).toBeNull();
    expect(localStorage.getItem("kavrel.theme")).toBeNull();
    expect(localStorage.getItem("kavrel.reader.series.t:x")).toBe('{"fit":1}');
    expect(localStorage.getItem("kavrel.reader.bg")).toBe("black");
  });

  it("skips a push whose GET failed, keeping the keys dirty and the other devices' keys", async () => {
    localStorage.setItem("kavrel.theme", "dusk");
    const a = account({ "kavrel.theme": "dusk", "kavrel.reader.bg": "black" }, 5);
    setSettingsSync(true);
    await settle(0);
    localStorage.setItem("kavrel.theme", "noon");
    a.state.failGet = true;
    await settle(4000 + 3100);
    expect(a.log.filter((l) => l.startsWith("PUT"))).toEqual([]);
    expect(settingsSyncForTests.dirty.has("kavrel.theme")).toBe(true);
    a.state.failGet = false;
    localStorage.setItem("kavrel.reader.zoom", "2");
    await settle(4000 + 3100);
    expect(a.doc.settings).toEqual({
      "kavrel.theme": "noon",
      "kavrel.reader.bg": "black",
      "kavrel.reader.zoom": "2",
    });
  });

  it("a pulled close-to-tray choice reaches the shell", async () => {
    const sent: boolean[] = [];
    const stop = forwardShellSettings((on) => sent.push(on));
    account({ "kavrel.system.closeToTray": "0", "kavrel.theme": "dusk" }, 5);
    setSettingsSync(true);
    await settle(0);
    expect(sent).toEqual([false]);
    stop();
  });
});

describe("progress merge", () => {
  it.each([
    ["newer replaces", { updatedAt: 5 }, { updatedAt: 6, page: 2 }, true],
    ["equal time keeps", { updatedAt: 5 }, { updatedAt: 5, page: 2 }, false],
    ["missing time never replaces an entry", { updatedAt: 0 }, { page: 2 }, false],
    ["missing time fills a gap", undefined, { page: 2 }, true],
    ["not an object is ignored", undefined, 7, false],
  ])("%s", (_, mine, theirs, replaced) => {
    const local: Record<string, Record<string, unknown>> = mine ? { "t:a": mine } : {};
    expect(mergeProgressEntries(local, { "t:a": theirs })).toBe(replaced);
    if (replaced) expect(local["t:a"]).toBe(theirs);
  });
});

describe("follows and collections at sign-in", () => {
  it("unites follows and sends the union only when the account lacks some", async () => {
    expect(followsUnion(["1", "2"], ["2", "3"])).toEqual({ ids: ["1", "2", "3"], push: true });
    expect(followsUnion([], ["2"])).toEqual({ ids: ["2"], push: false });
    const a = account();
    a.state.follows = ["9"];
    localStorage.setItem("kavrel.discover.follows", JSON.stringify([4]));
    expect(await mergeFollowsAtSignIn()).toEqual(["4", "9"]);
    expect(a.state.puts).toEqual([{ ids: ["4", "9"] }]);
  });

  it.each([
    ["the account's later document wins whole", 10, 5, "pulled"],
    ["the local later document is sent", 5, 10, "pushed"],
    ["equal times do nothing", 5, 5, "same"],
  ])("%s", async (_, theirs, mine, outcome) => {
    const a = account();
    a.state.collections = { status: { x: "a" }, collections: ["theirs"], updatedAt: theirs };
    localStorage.setItem(
      "kavrel.collections",
      JSON.stringify({ status: {}, collections: ["mine"], updatedAt: mine }),
    );
    expect(await syncCollectionsAtSignIn()).toBe(outcome);
    const stored = JSON.parse(localStorage.getItem("kavrel.collections")!);
    expect(stored.collections).toEqual(outcome === "pulled" ? ["theirs"] : ["mine"]);
    expect(a.state.puts).toEqual(outcome === "pushed" ? [{ status: {}, collections: ["mine"] }] : []);
  });
});
