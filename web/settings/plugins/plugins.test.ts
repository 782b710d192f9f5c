import { beforeEach, describe, expect, it } from "vitest";

import * as markers from "../../app/features/markers";
import * as notes from "../../app/features/notes";
import { pluginSupport } from "../../app/features/switches";
import { foldFeatures, noteBar } from "./cards";
import * as card from "./suwayomiCard";

beforeEach(() => {
  localStorage.clear();
  notes.resetPluginNotesForTests();
  markers.resetNewFeaturesForTests();
});

const bars = () =>
  Object.fromEntries(
    Object.keys(notes.RELEASE_NOTES)
      .map((id) => [id, noteBar(id, null)?.version])
      .filter(([, v]) => v),
  );

describe("release notes", () => {
  it("a fresh install shows no bars and records every current version", () => {
    expect(bars()).toEqual({});
    expect(JSON.parse(localStorage.getItem("kavrel.plugins.seen")!)).toMatchObject({
      narrator: "1.1.0",
      translate: "1.2.0",
      learn: "0.1.0",
    });
  });

  it("an installation from before the record shows Translate 1.2.0 as updated and no Narrator bar", () => {
    localStorage.setItem("kavrel.onboarding.done", "1");
    expect(bars()).toEqual({ translate: "1.2.0" });
    const bar = noteBar("translate", null)!;
    expect(bar).toMatchObject({ pending: false, link: "What's new →" });
    expect(bar.first).toMatch(/^Built-in offline translator/);
    notes.markPluginSeen("translate");
    notes.resetPluginNotesForTests();
    expect(bars()).toEqual({});
  });

  it("an unreadable record is rebuilt", () => {
    localStorage.setItem("kavrel.plugins.seen", "[oops");
    expect(bars()).toEqual({});
  });

  it("a pending update's feed gives its newer entries, ahead of the seen ones", () => {
    const update = {
      rawJson: {
        plugins: {
          learn: [
            { version: "0.2.0", new: ["Flashcards sync"], fixed: ["Long words wrap", 7] },
            { version: "0.1.0", new: ["already known"] },
          ],
          narrator: "not a list",
        },
      },
    };
    expect(notes.notesInUpdate("learn", update)).toEqual([
      { version: "0.2.0", new: ["Flashcards sync"], fixed: ["Long words wrap"] },
    ]);
    expect(noteBar("learn", update)).toMatchObject({
      pending: true,
      version: "0.2.0",
      link: "See all 2 changes →",
    });
    expect(notes.notesInUpdate("narrator", update)).toEqual([]);
    expect(notes.notesInUpdate("learn", { rawJson: {} })).toEqual([]);
    expect(notes.anyPluginNews(update)).toBe(true);
    expect(notes.anyPluginNews(null)).toBe(false);
  });

  it.each([
    ["1.10.0", "1.9.3", 1],
    ["1.2", "1.2.0", 0],
    ["0.2.0", "0.10", -1],
    ["2.x.1", "2.0.1", 0],
  ])("%s against %s is %i", (a, b, order) => expect(notes.compareVersions(a, b)).toBe(order));
});

describe("new-feature markers", () => {
  it("a new installation shows none; an upgraded one all, until their view is seen", () => {
    expect(markers.viewsWithNews()).toEqual(new Set());
    markers.resetNewFeaturesForTests();
    localStorage.clear();
    localStorage.setItem("kavrel.onboarding.done", "1");
    expect(markers.viewsWithNews()).toEqual(new Set(["share", "plugins", "settings", "requests", "social"]));
    expect(markers.isNewFeature("contribute")).toBe(true);
    expect(markers.isNewFeature("no-such-feature")).toBe(false);
    let told = 0;
    markers.subscribeNewFeatures(() => told++);
    markers.markViewSeen("plugins");
    markers.markViewSeen("plugins");
    expect(told).toBe(1);
    expect(markers.isNewFeature("plugin-learn")).toBe(false);
    expect(markers.viewsWithNews().has("plugins")).toBe(false);
    expect(JSON.parse(localStorage.getItem("kavrel.new.seen")!)).toEqual([
      "plugin-learn",
      "plugin-music",
      "plugin-tracking",
    ]);
  });
});

describe("cards", () => {
  const list = (n: number) => Array.from({ length: n }, (_, i) => ({ text: `f${i}` }));
  it("folds five features to three, never four", () => {
    expect(foldFeatures(list(4), false)).toEqual({ shown: list(4), fold: null });
    expect(foldFeatures(list(5), false)).toEqual({ shown: list(3), fold: "All 5 features" });
    expect(foldFeatures(list(5), true)).toEqual({ shown: list(5), fold: "Show fewer" });
  });

  it.each([
    [false, "linux", { narrator: false, translate: false, learn: false, music: false, oneClick: false }],
    [true, "linux", { narrator: false, translate: false, learn: false, music: true, oneClick: false }],
    [true, "windows", { translate: true, learn: true, music: true, oneClick: true }],
    [true, "mac", { translate: true, oneClick: true }],
  ] as const)("in the shell %s on %s", (desktop, os, support) => {
    expect(pluginSupport(desktop, os)).toMatchObject(support);
  });
});

describe("Suwayomi card", () => {
  const ping = (connected: boolean, sources = 3) => ({
    connected,
    version: connected ? "2.1 (r1)" : null,
    sources,
    message: null,
  });
  const base: card.StatusInput = {
    setup: null,
    ping: ping(false),
    status: { installed: false, running: false },
    idleStopped: false,
    oneClick: false,
    update: null,
    autoOffMinutes: 30,
  };
  it.each<[string, Partial<card.StatusInput>, string, card.StatusAction | null]>([
    [
      "downloading",
      { setup: { phase: "download", done: 33, total: 100, label: "Downloading…" } },
      "Downloading… 33%",
      null,
    ],
    [
      "starting a setup",
      { setup: { phase: "start", done: 0, total: 0, label: "Starting…" } },
      "Starting…",
      null,
    ],
    [
      "failed setup",
      { setup: { phase: "error", done: 0, total: 0, label: "Update failed: x" } },
      "Update failed: x",
      "details",
    ],
    [
      "no sources",
      { ping: ping(true, 0) },
      "Almost there — add a source to start downloading.",
      "add-source",
    ],
    [
      "update",
      {
        ping: ping(true),
        oneClick: true,
        status: { installed: true, running: true },
        update: { current: "1", latest: "v2", update_available: true },
      },
      "Update available · v2.",
      "update",
    ],
    [
      "update elsewhere",
      { ping: ping(true), update: { current: "1", latest: "v2", update_available: true } },
      "Ready — 3 sources available.",
      "open",
    ],
    ["one source", { ping: ping(true, 1) }, "Ready — 1 source available.", "open"],
    [
      "stopped",
      { oneClick: true, status: { installed: true, running: false } },
      "Installed, but the server isn't running.",
      "start",
    ],
    [
      "paused",
      { oneClick: true, status: { installed: true, running: false }, idleStopped: true, autoOffMinutes: 120 },
      "Turned off after 2 hours without use. It starts on its own when you search or download.",
      "start-now",
    ],
    ["starting", { oneClick: true, status: { installed: true, running: true } }, "Starting up…", null],
    ["absent, one click", { oneClick: true }, "Not installed — a one-time ~330 MB download.", "install"],
    ["absent on Linux", {}, "Run Suwayomi and Kavrel connects automatically.", "get"],
  ])("%s", (_what, input, text, action) => {
    const line = card.statusLine({ ...base, ...input });
    expect(line.text).toBe(text);
    expect(line.action).toBe(action);
  });

  it("names the phases by the first rule that holds", () => {
    expect(card.suwayomiPhase(ping(true), { installed: true, running: true }, true)).toBe("connected");
    expect(card.suwayomiPhase(null, { installed: true, running: false }, true)).toBe("paused");
    expect(card.suwayomiPhase(null, null, true)).toBe("absent");
    expect(card.pausedText(0)).toBe(
      "Turned off after a while without use. It starts on its own when you search or download.",
    );
  });

  it("says what a test and an install came to", () => {
    expect(card.testConnectionText(ping(true, 1), "x")).toEqual({
      text: "Connected · v2.1 (r1) · 1 source",
      detail: "",
    });
    // The server's own answer reads as it is; the client's transport texts become the card's
    // sentence, with the text kept as the detail.
    const cases: [message: string, address: string, text: string, detail: string][] = [
      [
        "Suwayomi returned 401 Unauthorized for /api/v1/source/list",
        "x",
        "Suwayomi returned 401 Unauthorized for /api/v1/source/list",
        "",
      ],
      ["", "http://nas:4567", "Couldn't reach Suwayomi at http://nas:4567", ""],
      [
        "Could not reach Suwayomi: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
        "http://127.0.0.1:9",
        "Couldn't reach Suwayomi at http://127.0.0.1:9",
        "Could not reach Suwayomi: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      ],
      [
        "Could not reach Suwayomi: Bad scheme",
        "nas:4567",
        "“nas:4567” isn't a web address. It starts with http:// or https://.",
        "Could not reach Suwayomi: Bad scheme",
      ],
    ];
    for (const [message, address, text, detail] of cases)
      expect(card.testConnectionText({ ...ping(false), message }, address), message).toEqual({
        text,
        detail,
      });
    for (const m of [
      "Extension not found",
      "notfound",
      "Unknown package",
      "No such file",
      "nosuch",
      "no repository",
    ])
      expect(card.installFailureText(m), m).toBe(card.WEEB_CENTRAL_FAILED);
    expect(card.installFailureText("Could not reach Suwayomi: refused")).toBe(
      "Could not reach Suwayomi: refused",
    );
    expect(card.installedText("")).toBe("Source installed — you can download now.");
  });

  it("groups sources by name with their languages", () => {
    const s = (id: string, name: string, lang: string, icon = "") => ({
      id,
      name,
      lang,
      display_name: `${name} d`,
      icon_url: icon,
      base_url: "",
    });
    const groups = card.groupSources([
      s("1", "Weeb Central", "en", "/i/1.png"),
      s("2", " Comick ", "en"),
      s("3", "Comick", "ja", "/i/3.png"),
      s("4", "Comick", "en", "/i/4.png"),
      s("5", "", "ko"),
    ]);
    expect(groups).toEqual(
      [
        { name: "Comick", icon: "/i/3.png", langs: ["en", "ja"] },
        { name: " d", icon: "", langs: ["ko"] },
        { name: "Weeb Central", icon: "/i/1.png", langs: ["en"] },
      ].sort((a, b) => a.name.localeCompare(b.name)),
    );
    expect(card.langsText(["en", "ja", "ko", "fr", "de"])).toBe("en, ja, ko +2");
  });
});
