import { describe, expect, it, vi } from "vitest";

const prime = vi.fn((_paths: string[]) => Promise.resolve());
vi.mock("../bridge/commands", () => ({
  primeSeriesCovers: (p: string[]) => prime(p),
  seriesThumbUrls: async () => [],
}));
vi.mock("../roots/store", () => ({ isWebdavRoot: (root?: string) => root === "dav" }));

const { primeCatalogCovers } = await import("./covers");

describe("cover priming", () => {
  it("primes series without a catalogue cover once a run, never those on a network folder", () => {
    primeCatalogCovers([
      { path: "/m/A" },
      { path: "/m/B", coverImage: "https://c/b.jpg" },
      { path: "/dav/C", rootPath: "dav" },
      {},
    ]);
    primeCatalogCovers([{ path: "/m/A" }, { path: "/m/D" }]);
    expect(prime.mock.calls).toEqual([[["/m/A"]], [["/m/D"]]]);
  });
});
