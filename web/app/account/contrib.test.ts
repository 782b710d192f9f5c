import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { readActivity } from "../notify/activity";
import { currentToasts, dismiss } from "../pieces/toasts";
import {
  CONTRIB_UNAVAILABLE,
  SEEN_KEY,
  asSummary,
  checkContributionStatus,
  contribError,
  createRequest,
  formatCreated,
  loadBoard,
  loadContributions,
  sanitizeText,
  setContribRequest,
  submitContribution,
} from "./contrib";

beforeEach(() => {
  localStorage.clear();
  for (const t of currentToasts()) dismiss(t.id);
});
afterEach(() => setContribRequest(null));

describe("sanitizeText", () => {
  it.each([
    ["zero-width characters go", "a\u200Bb\u200Cc\u200Dd\u2060e\uFEFF", false, "abcde"],
    ["one line: line breaks become spaces", "a\r\nb\nc", false, "a  b c"],
    ["several lines: line feeds stay, carriage returns go", "a\r\nb\nc", true, "a\nb\nc"],
    ["tabs become spaces", "a\tb", true, "a b"],
    ["other controls go, printable text stays", "a\u0001b\u007Fc\u009Fd\u00A0é", false, "abcd\u00A0é"],
  ])("%s", (_, input, multiline, out) => {
    expect(sanitizeText(input, multiline)).toBe(out);
  });
});

describe("contribError", () => {
  it.each([
    ["HTTP 404", CONTRIB_UNAVAILABLE],
    ["HTTP 405", CONTRIB_UNAVAILABLE],
    ["HTTP 502", CONTRIB_UNAVAILABLE],
    ["HTTP 503", CONTRIB_UNAVAILABLE],
    ["HTTP 504", CONTRIB_UNAVAILABLE],
    ["HTTP 500", "HTTP 500"],
    ["HTTP 4040", "HTTP 4040"],
    ["You already have 10 contributions in review.", "You already have 10 contributions in review."],
  ])("%s", (message, shown) => {
    expect(contribError(new Error(message)).message).toBe(shown);
  });

  it("maps a body that is not JSON", () => {
    let parse: unknown;
    try {
      JSON.parse("<html>");
    } catch (e) {
      parse = e;
    }
    expect(contribError(parse).message).toBe(CONTRIB_UNAVAILABLE);
  });

  it("reaches every contribution call", async () => {
    setContribRequest(async () => {
      throw new Error("HTTP 502");
    });
    await expect(loadContributions()).rejects.toThrow(CONTRIB_UNAVAILABLE);
    await expect(submitContribution({ kind: "new", fields: {} })).rejects.toThrow(CONTRIB_UNAVAILABLE);
  });
});

describe("records", () => {
  it("shows a time in seconds and the same in milliseconds as one date", () => {
    const s = 1_790_000_000;
    expect(formatCreated(s)).toBe(formatCreated(s * 1000));
    expect(formatCreated(s)).toMatch(/^\d{1,2} \w{3} 20\d\d$/);
    expect(formatCreated("not a date")).toBe("");
  });

  it("reads a summary with defaults", () => {
    const s = asSummary({ items: [{ id: 4, status: "odd" }, "x", { status: "approved" }], admin: "yes" });
    expect(s.items.map((i) => [i.id, i.status, i.kind])).toEqual([["4", "pending", "new"]]);
    expect(s.max_pending).toBe(10);
    expect(s.admin).toBe(false);
    expect(asSummary({ max_pending: 3, month: { points: 13, rank: 2 } })).toMatchObject({
      max_pending: 3,
      month: { points: 13, rank: 2 },
      all: { points: 0, rank: null },
    });
  });

  it("shows own requests when the public board fails, and fails when both do", async () => {
    const fail = { all: true, mine: false };
    setContribRequest(async (path) => {
      if (path === "/api/requests/all" && fail.all) throw new Error("HTTP 500");
      if (path === "/api/requests/mine" && fail.mine) throw new Error("HTTP 500");
      return { requests: [{ id: 1, type: "series", title: path, status: "new" }] };
    });
    expect((await loadBoard()).map((r) => [r.title, r.mine])).toEqual([["/api/requests/mine", true]]);
    fail.all = false;
    expect((await loadBoard()).map((r) => [r.title, r.mine])).toEqual([["/api/requests/all", false]]);
    fail.all = fail.mine = true;
    await expect(loadBoard()).rejects.toThrow("HTTP 500");
  });

  it("sends a request cleaned, with an empty body as null", async () => {
    const sent: unknown[] = [];
    setContribRequest(async (path, o) => {
      sent.push([path, JSON.parse(o!.body!)]);
      return { id: 9, type: "bug", title: "t", status: "new" };
    });
    const r = await createRequest({
      type: "bug",
      title: "  Crash\u200B on\nopen ",
      body: " \r\n ",
      private: true,
    });
    expect(sent).toEqual([
      ["/api/requests", { type: "bug", title: "Crash on open", body: null, private: true }],
    ]);
    expect(r.mine).toBe(true);
  });
});

describe("checkContributionStatus", () => {
  function service(items: Record<string, unknown>[]) {
    const state = { items, fail: false };
    setContribRequest(async (path) => {
      if (state.fail) throw new Error("HTTP 503");
      if (path !== "/api/contrib/mine") throw new Error("HTTP 404");
      return { items: state.items };
    });
    return state;
  }
  const item = (id: number, status: string, extra: Record<string, unknown> = {}) => ({
    id,
    status,
    kind: "new",
    series_title: `Series ${id}`,
    ...extra,
  });

  it("records silently on the first run, then announces only decisions", async () => {
    const svc = service([item(1, "approved", { points: 10 }), item(2, "pending")]);
    const refreshCatalog = vi.fn();
    expect(await checkContributionStatus({ refreshCatalog })).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SEEN_KEY)!)).toEqual({ 1: "approved", 2: "pending" });
    expect(currentToasts()).toEqual([]);
    expect(readActivity()).toEqual([]);

    // 2 is declined with a reason, 3 arrives pending, 1 stays approved.
    svc.items = [
      item(1, "approved", { points: 10 }),
      item(2, "rejected", { reason: "Duplicate" }),
      item(3, "pending"),
    ];
    const told = await checkContributionStatus({ refreshCatalog });
    expect(told.map((i) => i.id)).toEqual(["2"]);
    expect(currentToasts().map((t) => [t.kind, t.message])).toEqual([
      ["info", "“Series 2” wasn't approved: Duplicate"],
    ]);
    expect(refreshCatalog).not.toHaveBeenCalled();

    svc.items = [item(2, "rejected"), item(3, "approved", { points: 3 }), item(4, "rejected")];
    await checkContributionStatus({ refreshCatalog });
    expect(
      currentToasts()
        .slice(1)
        .map((t) => [t.kind, t.message]),
    ).toEqual([
      ["success", "“Series 3” was approved: +3 pts."],
      ["info", "“Series 4” wasn't approved."],
    ]);
    expect(refreshCatalog).toHaveBeenCalledTimes(1);
    expect(readActivity().map((r) => [r.type, r.title, r.points, r.reason])).toEqual([
      ["contribDeclined", "Series 4", 0, ""],
      ["contribApproved", "Series 3", 3, ""],
      ["contribDeclined", "Series 2", 0, "Duplicate"],
    ]);
  });

  it("never announces pending again, and a failed check changes nothing", async () => {
    localStorage.setItem(SEEN_KEY, JSON.stringify({ 5: "pending" }));
    const svc = service([item(5, "pending"), item(6, "pending")]);
    expect(await checkContributionStatus()).toEqual([]);
    svc.fail = true;
    expect(await checkContributionStatus()).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SEEN_KEY)!)).toEqual({ 5: "pending", 6: "pending" });
    expect(currentToasts()).toEqual([]);
  });
});
