import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { readFuzzyDate, writeFuzzyDate, type TrackerContext } from "./common";
import { Pacer, siteRequest, TokenRefresher, TrackerError } from "./core";
import { anilistStatus } from "./anilist";
import { kitsuRating, kitsuStatus } from "./kitsu";
import { makeMal, malQuery, malStatus } from "./mal";
import { mangaupdatesId, mangaupdatesRating, mangaupdatesStatus } from "./mangaupdates";
import { changeFor, numbersRead, packUnits, unitsOf } from "./rules";
import { makeAniList, ANILIST_PENDING_KEY } from "./anilist";
import { makeShikimori } from "./shikimori";

const ctx = (over: Partial<TrackerContext> = {}): TrackerContext => ({
  getAuth: () => null,
  setAuth: () => {},
  openExternal: () => {},
  failed: () => {},
  refused: () => {},
  finishConnect: () => {},
  signedOut: () => {},
  ...over,
});

describe("pacer", () => {
  it("spaces starts, runs one at a time and waits out a pause", async () => {
    let now = 0;
    const sleeps: number[] = [];
    const p = new Pacer(
      500,
      () => now,
      async (ms) => void (sleeps.push(ms), (now += ms)),
    );
    const starts: number[] = [];
    const task = () => async () => void starts.push(now);
    await Promise.all([p.run(task()), p.run(task())]);
    p.pause(30);
    await p.run(task());
    expect(starts).toEqual([0, 500, 30500]);
  });
});

describe("common request rules", () => {
  const respond = (status: number, headers: Record<string, string> = {}, body = "") =>
    vi
      .spyOn(window, "fetch")
      .mockResolvedValue(new Response(status === 204 ? null : body, { status, headers }));
  afterEach(() => vi.restoreAllMocks());
  const cases: [number, Record<string, string>, string, unknown, number][] = [
    [429, { "retry-after": "30" }, "", "X is busy. Kavrel will try again in a minute.", 30],
    [429, {}, "", "X is busy. Kavrel will try again in a minute.", 60],
    [401, {}, "", "Not signed in to X.", 0],
    [404, {}, "", null, 0],
    [204, {}, "", {}, 0],
    [500, {}, "", "X answered 500.", 0],
    [400, {}, '{"message":"Bad field"}', "Bad field", 0],
  ];
  it.each(cases)("status %i", async (status, headers, body, want, pause) => {
    respond(status, headers, body);
    const pacer = new Pacer(0);
    const paused = vi.spyOn(pacer, "pause");
    const signedOut = vi.fn();
    const got = siteRequest(
      { name: "X", pacer, retryAfter: true, expiry: "expired", ctx: ctx({ signedOut }) },
      "http://x/",
      { authed: true },
    );
    if (typeof want === "string") await expect(got).rejects.toThrow(want);
    else expect(await got).toEqual(want);
    if (pause) expect(paused).toHaveBeenCalledWith(pause);
    expect(signedOut).toHaveBeenCalledTimes(status === 401 ? 1 : 0);
  });
  it("a network failure says the site can't be reached, and keeps what the system said apart", async () => {
    const refused = "url not allowed on the configured scope: http://x/";
    vi.spyOn(window, "fetch").mockRejectedValue(new TypeError(refused));
    const got = await siteRequest(
      { name: "Kitsu", pacer: new Pacer(0), expiry: "", ctx: ctx() },
      "http://x/",
    ).catch((e: unknown) => e);
    expect(got).toBeInstanceOf(TrackerError);
    expect(got).toMatchObject({
      message: "Can't reach Kitsu. Check your connection.",
      status: 0,
      detail: refused,
    });
  });
});

describe("site values", () => {
  it("reads fuzzy dates and writes them back", () => {
    expect(readFuzzyDate("2024")).toEqual({ year: 2024, month: null, day: null });
    expect(readFuzzyDate("2024-03-05T00:00:00Z")).toEqual({ year: 2024, month: 3, day: 5 });
    expect(readFuzzyDate("")).toBeNull();
    expect(writeFuzzyDate({ year: 2024, month: null, day: null })).toBe("2024-01-01");
    expect(writeFuzzyDate(null)).toBe("");
  });
  it("maps status words", () => {
    expect([anilistStatus("REPEATING"), anilistStatus("NOPE")]).toEqual(["rereading", "reading"]);
    expect([malStatus("on_hold"), malStatus("completed", true)]).toEqual(["paused", "rereading"]);
    expect([kitsuStatus("planned"), kitsuStatus("current", true)]).toEqual(["planning", "rereading"]);
    expect([mangaupdatesStatus(3), mangaupdatesStatus(4)]).toEqual(["dropped", "paused"]);
  });
  it("converts scores and ids", () => {
    expect([kitsuRating(93), kitsuRating(4), kitsuRating(0)]).toEqual([19, 2, null]);
    expect([mangaupdatesRating(85), mangaupdatesRating(3)]).toEqual([9, 1]);
    expect(mangaupdatesId("abc")).toBe(13368);
    expect(mangaupdatesId("123456789012")).toBe(123456789012);
    expect(malQuery("Y")).toBe("Y  ");
  });
});

describe("token refresh", () => {
  it("refreshes a token expiring within a day once for two callers", async () => {
    let auth = { token: "old", refresh: "r", expiresAt: Date.now() + 23 * 3600_000, user: null };
    const refresh = vi.fn(async () => ({
      token: "new",
      refresh: "r2",
      expiresAt: Date.now() + 30 * 86400_000,
      user: null,
    }));
    const r = new TokenRefresher(
      ctx({ getAuth: () => auth, setAuth: (a) => void (auth = a as typeof auth) }),
      86400_000,
      refresh,
    );
    expect(await Promise.all([r.token(), r.token()])).toEqual(["new", "new"]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(await r.token()).toBe("new");
  });
});

describe("numbers and the change rule", () => {
  const media = { status: "finished" as const, chapters: 50, volumes: 0 };
  const entry = (status: "paused" | "reading", progress: number) => ({
    status,
    progress,
    volumes: 0,
    score: 0,
    startedAt: { year: 2020, month: 1, day: 1 },
    completedAt: null,
  });
  it("sends the chapter number of the last chapter read", () => {
    const units = unitsOf(
      packUnits(
        Array.from({ length: 12 }, (_, i) => 101 + i),
        1,
      ),
    );
    expect(numbersRead(5, units, false, [])).toEqual({ chapters: 105, volumes: 0, estimated: false });
    expect(numbersRead(7, null, false, [])).toEqual({ chapters: 7, volumes: 0, estimated: true });
    expect(
      numbersRead(2, null, true, [
        { n: 1, chapters: [1, 8] },
        { n: 2, chapters: [9, 16] },
      ]),
    ).toEqual({ chapters: 16, volumes: 2, estimated: false });
  });
  it("never goes backwards and completes a finished series read to its end", () => {
    const now = new Date(2026, 4, 6);
    expect(
      changeFor({ chapters: 30, volumes: 0 }, media, entry("reading", 40), { volumes: true }, now),
    ).toBeNull();
    expect(
      changeFor({ chapters: 50, volumes: 0 }, media, entry("paused", 20), { volumes: true }, now),
    ).toEqual({
      status: "completed",
      completedAt: { year: 2026, month: 5, day: 6 },
      progress: 50,
      volumes: 0,
    });
    expect(
      changeFor(
        { chapters: 50, volumes: 0 },
        media,
        { ...entry("reading", 50), status: "completed" },
        { volumes: true },
      ),
    ).toBeNull();
  });
});

describe("sign-in returns", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.unstubAllGlobals());
  const sites = [
    {
      make: makeAniList,
      address: "kavrel://anilist-auth",
      key: ANILIST_PENDING_KEY,
      sep: "#",
      secret: "access_token",
    },
    { make: makeMal, address: "kavrel://mal-auth", key: "kavrel.mal.pending", sep: "?", secret: "code" },
    {
      make: makeShikimori,
      address: "kavrel://shikimori-auth",
      key: "kavrel.shikimori.pending",
      sep: "?",
      secret: "code",
    },
  ];
  const pend = (key: string, at = Date.now()) =>
    localStorage.setItem(key, JSON.stringify({ state: "s1", verifier: "v".repeat(20), at }));

  it.each(sites)("$address is taken only with the exact address and the pending state", async (site) => {
    const finishConnect = vi.fn();
    const failed = vi.fn();
    const refused = vi.fn();
    const tokens = vi.fn(
      async (_url: string, _init?: RequestInit) =>
        new Response(JSON.stringify({ access_token: "t", expires_in: 60 })),
    );
    vi.stubGlobal("fetch", tokens);
    const c = site.make(ctx({ finishConnect, failed, refused }));
    const back = (query: string) => `${site.address}${site.sep}${site.secret}=theirs${query}`;

    // Refused: no sign-in waiting, no state, another state, a sign-in older than ten minutes.
    for (const [pending, url] of [
      [null, back("&state=s1")],
      [Date.now(), back("")],
      [Date.now(), back("&state=s2")],
      [Date.now() - 11 * 60_000, back("&state=s1")],
    ] as const) {
      if (pending !== null) pend(site.key, pending);
      expect(c.handleUrl(url)).toBe(true);
      expect(localStorage.getItem(site.key)).toBeNull();
    }
    expect(refused).toHaveBeenCalledTimes(4);
    expect(failed).not.toHaveBeenCalled();

    // Not our address at all: left alone, and the waiting sign-in stays.
    pend(site.key);
    for (const other of [
      `${site.address}x${site.sep}${site.secret}=t&state=s1`,
      `${site.address}/${site.sep}x`,
    ])
      expect(c.handleUrl(other)).toBe(false);
    expect(localStorage.getItem(site.key)).not.toBeNull();

    // The exact state, but the site said no: its own words.
    expect(c.handleUrl(`${site.address}${site.sep}error_description=Denied&state=s1`)).toBe(true);
    expect(failed).toHaveBeenCalledWith("Denied");

    pend(site.key);
    expect(c.handleUrl(back("&state=s1"))).toBe(true);
    await vi.waitFor(() => expect(finishConnect).toHaveBeenCalledTimes(1));
    expect(refused).toHaveBeenCalledTimes(4);
    if (site.secret === "code") expect(String(tokens.mock.calls[0]?.[1]?.body)).toContain("code=theirs");
    else expect(finishConnect.mock.calls[0]?.[0].token).toBe("theirs");
  });
});
