import { describe, expect, it } from "vitest";

import type { CatalogRecord } from "../../app/catalog/match";
import { CoverLookups, firstVolumeCover } from "./coverFallback";

describe("cover fallback", () => {
  it.each<[unknown, string]>([
    [{ matched: true, covers: { 3: "c3", 1: "c1", 2: "c2" } }, "c1"],
    [{ matched: true, covers: { x: "cx", 0.5: "half", 4: "c4" } }, "half"],
    [{ matched: false, covers: {} }, ""],
    [{ covers: { 1: "", 2: "c2" } }, "c2"],
    [null, ""],
  ])("%j → %s", (body, want) => {
    expect(firstVolumeCover(body)).toBe(want);
  });

  it("runs three look-ups at once and asks each series once", async () => {
    const pending: { url: string; done: (r: Response) => void }[] = [];
    const lookups = new CoverLookups(
      (url) => new Promise<Response>((done) => pending.push({ url, done })),
      () => "http://svc",
    );
    const series: CatalogRecord[] = [1, 2, 3, 4, 5].map((id) => ({
      id,
      title: `T ${id}`,
      vols: id === 2 ? 0 : 4,
    }));
    for (const r of series) lookups.ask(r);
    lookups.ask(series[0]!);
    expect(pending.map((p) => p.url)).toEqual([
      "http://svc/api/covers?seriesId=1&title=T+1&vols=4&thumb=256",
      "http://svc/api/covers?seriesId=2&title=T+2&vols=1&thumb=256",
      "http://svc/api/covers?seriesId=3&title=T+3&vols=4&thumb=256",
    ]);
    pending[0]!.done(new Response(JSON.stringify({ covers: { 1: "one" } })));
    await new Promise((r) => setTimeout(r, 0));
    expect(pending).toHaveLength(4);
    expect(lookups.cover("1")).toBe("one");
    pending[1]!.done(new Response("", { status: 500 }));
    await new Promise((r) => setTimeout(r, 0));
    expect(pending).toHaveLength(5);
    expect(lookups.cover("2")).toBe("");
  });
});
