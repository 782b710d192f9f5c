import { beforeEach, describe, expect, it, vi } from "vitest";

import { anilistMediaId, BANNERS_KEY, fetchBanners, type BannerDeps } from "./banners";

describe("AniList media id of a cover", () => {
  it.each<[string | null, string | null]>([
    ["https://s4.anilist.co/file/anilistcdn/media/manga/cover/large/bx30002-7EzO7o21jzeF.jpg", "30002"],
    ["https://s4.anilist.co/file/anilistcdn/media/manga/cover/medium/nx105778-abc.png", "105778"],
    ["https://s4.anilist.co/file/anilistcdn/media/manga/cover/extraLarge/87216-xyz.jpg", "87216"],
    // Proxied through the service's cover address.
    [
      "/api/covers/image?url=https%3A%2F%2Fs4.anilist.co%2Ffile%2Fanilistcdn%2Fmedia%2Fmanga%2Fcover%2Flarge%2Fb42-q.jpg",
      "42",
    ],
    ["https://s4.anilist.co/file/anilistcdn/media/manga/cover/large/bx30002.jpg", null],
    ["https://s4.anilist.co/file/anilistcdn/media/manga/banner/30002-x.jpg", null],
    ["https://s4.anilist.co/file/anilistcdn/media/manga/cover/bx30002-x.jpg", null],
    ["https://uploads.mangadex.org/covers/abc/def.jpg.256.jpg", null],
    ["", null],
    [null, null],
  ])("%s → %s", (cover, id) => {
    expect(anilistMediaId(cover)).toBe(id);
  });
});

describe("banner cache", () => {
  const now = 1_000_000_000_000;
  const answer = (media: unknown[], status = 200) =>
    new Response(JSON.stringify({ data: { Page: { media } } }), { status });
  let post: ReturnType<typeof vi.fn<BannerDeps["post"]>>;
  const deps = (): BannerDeps => ({ post, now: () => now, endpoint: () => "http://127.0.0.1:9/graphql" });
  beforeEach(() => {
    localStorage.clear();
    post = vi.fn<BannerDeps["post"]>();
  });

  it("asks only missing and stale ids once, records those without a banner, and shares a running ask", async () => {
    localStorage.setItem(
      BANNERS_KEY,
      JSON.stringify({
        1: { url: "https://b/1.jpg", at: now - 3600_000 },
        2: { url: null, at: now - 169 * 3600_000 },
      }),
    );
    let release!: (r: Response) => void;
    post.mockReturnValue(new Promise<Response>((r) => (release = r)));
    const first = fetchBanners(["1", "2", "3"], deps());
    const second = fetchBanners(["3"], deps());
    release(answer([{ id: 2, bannerImage: "https://b/2.jpg" }]));
    await Promise.all([first, second]);
    expect(post).toHaveBeenCalledTimes(1);
    expect(JSON.parse(post.mock.calls[0]![1]).variables).toEqual({ ids: [2, 3] });
    expect(JSON.parse(localStorage.getItem(BANNERS_KEY)!)).toEqual({
      1: { url: "https://b/1.jpg", at: now - 3600_000 },
      2: { url: "https://b/2.jpg", at: now },
      3: { url: null, at: now },
    });
  });

  it.each([
    ["a refused answer", () => Promise.resolve(answer([], 500))],
    ["a network failure", () => Promise.reject(new TypeError("offline"))],
  ])("%s leaves the cache as it was", async (_name, reply) => {
    localStorage.setItem(BANNERS_KEY, JSON.stringify({ 9: { url: null, at: 5 } }));
    post.mockImplementation(reply);
    await fetchBanners(["9", "10"], deps());
    expect(JSON.parse(localStorage.getItem(BANNERS_KEY)!)).toEqual({ 9: { url: null, at: 5 } });
  });
});
