import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { ACTIVITY_LIMIT, activityLine, logActivity, readActivity, timeAgo } from "./activity";
import { cleanNews, newsState, type NewsItem } from "./news";
import { notify, resetNotifyForTests } from "./notify";

beforeEach(() => localStorage.clear());
afterEach(() => {
  removeFakeBridge();
  resetNotifyForTests();
});

describe("news", () => {
  it("cleans what the service sends into text fields, https links only", () => {
    const items = cleanNews({
      items: [
        {
          id: " a ",
          title: " Hello ",
          body: "x".repeat(500),
          url: "http://example.com/a",
          tone: "loud",
          audience: "bots",
        },
        {
          id: "b",
          title: "Link",
          url: "HTTPS://example.com/b",
          banner: true,
          news: false,
          min_version: 12,
          starts: "2026-01-01",
        },
        { id: "a", title: "repeated id" },
        { id: "", title: "no id" },
        { id: "c", title: 5 },
        "<script>",
      ],
    });
    expect(items.map((i) => i.id)).toEqual(["a", "b"]);
    const [a, b] = items as [NewsItem, NewsItem];
    expect(a).toMatchObject({
      title: "Hello",
      url: "",
      tone: "info",
      audience: "all",
      banner: false,
      news: true,
    });
    expect(a.body).toHaveLength(400);
    expect(b).toMatchObject({
      url: "HTTPS://example.com/b",
      banner: true,
      news: false,
      minVersion: "",
      date: "2026-01-01",
    });
    expect(cleanNews([{ id: "x", title: "list form" }])).toHaveLength(1);
    expect(cleanNews({ nothing: true })).toEqual([]);
  });

  it("shows an item only within its times, versions and audience, newest first", () => {
    const now = Date.parse("2026-06-01T12:00:00Z");
    const items = [
      { id: "old", title: "Old", date: "2026-01-01" },
      { id: "new", title: "New", date: "2026-05-30" },
      { id: "ends", title: "Ends", ends: "2026-06-01T12:00:30Z", banner: true },
      { id: "later", title: "Later", starts: "2026-06-02" },
      { id: "next", title: "Next version", min_version: "0.12" },
      { id: "past", title: "Past version", max_version: "0.10.9" },
      { id: "fits", title: "Fits", min_version: "0.11", max_version: "0.11.0-2" },
      { id: "members", title: "Members", audience: "signed-in" },
      { id: "bad", title: "Bad times", starts: "soon", ends: "never" },
    ];
    localStorage.setItem("kavrel.news.cache", JSON.stringify(cleanNews(items)));
    const ids = (s: ReturnType<typeof newsState>) => s.items.map((i) => i.id);
    expect(ids(newsState({ signedIn: false, now }))).toEqual(["new", "old", "ends", "fits", "bad"]);
    expect(ids(newsState({ signedIn: true, now }))).toContain("members");
    // Within a minute of its end the item is gone, without a new fetch.
    const after = newsState({ signedIn: false, now: now + 60_000 });
    expect(ids(after)).not.toContain("ends");
    expect(after.banners).toEqual([]);
    expect(newsState({ signedIn: false, now }).unread).toBe(5);
  });
});

describe("activity", () => {
  it("keeps the newest 120 records", () => {
    for (let i = 0; i <= ACTIVITY_LIMIT; i++) logActivity("queued", { title: `S${i}` }, 1000 + i);
    const log = readActivity();
    expect(log).toHaveLength(ACTIVITY_LIMIT);
    expect(log[0]!.title).toBe(`S${ACTIVITY_LIMIT}`);
    expect(log.at(-1)!.title).toBe("S1");
    expect(log[0]!.id).toMatch(/^ev_1120_[0-9a-z]{4}$/);
  });

  it.each([
    [
      { type: "finished", chapters: 12, volumes: 2 },
      "green",
      "Finished downloading",
      "12 chapters · 2 volumes",
    ],
    [
      { type: "finished", chapters: 3, volumes: 1, coversMissing: 1, skippedPages: 2 },
      "warning",
      "Finished downloading",
      "3 chapters · 1 volume · 1 without cover · 2 pages unavailable",
    ],
    [
      { type: "finished", raw: true, chapters: 4, skippedPages: 1 },
      "warning",
      "Downloaded raw — chapters only",
      "4 chapters · loose, not organized · 1 page unavailable",
    ],
    [{ type: "failed" }, "danger", "Download failed", "See Downloads for details"],
    [
      { type: "translated", pages: 20, target: "English" },
      "green",
      "Translated",
      "Volume · 20 pages · English",
    ],
    [{ type: "mystery" }, "dim", "Queued for download", ""],
  ])("shows %o", (fields, colour, verb, detail) => {
    expect(activityLine({ id: "x", at: 0, ...fields })).toEqual({ colour, verb, detail });
  });

  it.each([
    [0, "just now"],
    [44_999, "just now"],
    [45_000, "0m ago"],
    [59 * 60_000, "59m ago"],
    [60 * 60_000, "1h ago"],
    [23.9 * 3_600_000, "23h ago"],
    [50 * 3_600_000, "2d ago"],
  ])("timeAgo %d ms back is %s", (back, text) => {
    expect(timeAgo(1_000_000_000 - back, 1_000_000_000)).toBe(text);
  });
});

describe("notify", () => {
  it("with the master switch off logs but notifies nothing", async () => {
    const { calls } = installFakeBridge({
      "plugin:notification|is_permission_granted": () => true,
      "plugin:notification|notify": () => null,
    });
    localStorage.setItem("kavrel.notify.enabled", "0");
    logActivity("failed", { title: "Vinland", error: "gone" });
    await notify("downloadFailed", { title: "Vinland", body: "gone" });
    expect(calls).toEqual([]);
    expect(readActivity()).toHaveLength(1);

    localStorage.setItem("kavrel.notify.enabled", "1");
    localStorage.setItem("kavrel.notify.downloadFailed", "yes"); // anything but "1" is off
    await notify("downloadFailed", { title: "Vinland" });
    expect(calls).toEqual([]);
    localStorage.removeItem("kavrel.notify.downloadFailed");
    await notify("downloadFailed", { body: "gone" });
    expect(calls.at(-1)).toEqual({
      cmd: "plugin:notification|notify",
      args: { options: { title: "Kavrel", body: "gone" } },
    });
  });

  it("asks for permission once per run and stays quiet when denied", async () => {
    const { calls } = installFakeBridge({
      "plugin:notification|is_permission_granted": () => false,
      "plugin:notification|request_permission": () => "denied",
    });
    await notify("newChapters", { title: "x" });
    await notify("newChapters", { title: "y" });
    expect(calls.filter((c) => c.cmd.endsWith("request_permission"))).toHaveLength(1);
    expect(calls.some((c) => c.cmd.endsWith("|notify"))).toBe(false);
  });
});
