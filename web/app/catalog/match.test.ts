import { describe, expect, it } from "vitest";

import {
  cleanFileName,
  findByTitle,
  matchFileName,
  matchLibrary,
  normalizeCover,
  relatedAndSimilar,
  seriesPagePath,
  titleKey,
} from "./match";

const catalog = [
  {
    id: 1,
    title: "Blue Harbour Tales",
    altTitles: ["Aoi Minato"],
    status: "Ongoing",
    coverImage: "https://uploads.mangadex.org/covers/x/a.jpg.512.jpg",
    volumePlan: [{ n: 1, chapters: [1, 2] }],
  },
  { id: 2, title: "Lanternfall", status: "Completed" },
  { id: 3, title: "Lanternhall" },
  { id: 4, title: "Moth" },
];

describe("file-name matching", () => {
  it.each([
    ["[Group] Blue Harbour Tales v03 (Digital).cbz", "blue harbour tales"],
    ["Blue_Harbour_Tales_Vol._2-4.zip", "blue harbour tales"],
    ["Lanternfall ch. 12.5 [HQ].CBR", "lanternfall"],
    ["Lanternfall Complete Omnibus 01-03", "lanternfall"],
    ["Moth #7.pdf", "moth"],
  ])("%s cleans to %s", (name, clean) => expect(cleanFileName(name)).toBe(clean));

  it.each([
    ["Blue Harbour Tales v01.cbz", true, 1],
    ["Aoi-Minato.cbz", false, 1],
    // eight letters at distance one: the first key in index order wins
    ["Lanternxall.cbz", true, 2],
    ["Lanternxall.cbz", false, null],
    // four letters never match loosely
    ["Mott.cbz", true, null],
    ["Something Else v1.cbz", true, null],
  ])("%s (fuzzy %s) → %s", (name, fuzzy, id) => {
    expect(matchFileName(name, catalog, fuzzy)?.id ?? null).toBe(id);
  });

  it("allows one edit per seven letters", () => {
    const long = [{ id: 9, title: "Abcdefghijklmn" }];
    expect(matchFileName("Abxdefghijkxmn", long)?.id).toBe(9);
    expect(matchFileName("Abxdexghijkxmn", long)).toBeNull();
  });
});

describe("library matching", () => {
  it("adds the catalogue's facts to matched series only", () => {
    const [a, b] = matchLibrary<{ title: string; [k: string]: unknown }>(
      [{ title: "blue harbour  tales!" }, { title: "Elsewhere" }],
      catalog,
    );
    expect(a).toMatchObject({ matched: true, catalogId: "1", status: "Ongoing", catalogVols: 1, vols: 1 });
    expect(a!.coverImage).toBe("https://uploads.mangadex.org/covers/x/a.jpg.256.jpg");
    expect(b).toEqual({ title: "Elsewhere", matched: false });
    const edited = { ...catalog[0]!, catalogPlan: [{ n: 1, chapters: [1] }], planEdited: 1 };
    expect(matchLibrary([{ title: "Blue Harbour Tales" }], [edited])[0]).toMatchObject({
      volumePlan: edited.volumePlan,
      catalogPlan: edited.catalogPlan,
      planEdited: 1,
    });
    expect(findByTitle("Aoi Minato", catalog)?.id).toBe(1);
    expect(titleKey("Café Ürban-7")).toBe("cafeurban7");
  });
});

describe("cover addresses", () => {
  it.each([
    [
      "https://uploads.mangadex.org/covers/a/b.jpg.512.jpg?x=1",
      "https://uploads.mangadex.org/covers/a/b.jpg.256.jpg?x=1",
    ],
    [
      "https://uploads.mangadex.org/covers/a/b.jpg.256.jpg",
      "https://uploads.mangadex.org/covers/a/b.jpg.256.jpg",
    ],
    ["https://uploads.mangadex.org/covers/a/b.png", "https://uploads.mangadex.org/covers/a/b.png.256.jpg"],
    [
      "/api/covers/image?url=https%3A%2F%2Fuploads.mangadex.org%2Fcovers%2Fa%2Fb.jpg",
      "/api/covers/image?url=https%3A%2F%2Fuploads.mangadex.org%2Fcovers%2Fa%2Fb.jpg.256.jpg",
    ],
    ["https://img.example/c.jpg", "https://img.example/c.jpg"],
  ])("%s", (from, to) => expect(normalizeCover(from)).toBe(to));

  it("builds series page paths", () => {
    expect(seriesPagePath({ id: 5, title: "Ça va — Éclair!" })).toBe("/series/ca-va-eclair-5");
    expect(seriesPagePath({ id: 6, title: "!!!" })).toBe("/series/series-6");
  });
});

describe("related and similar", () => {
  it("ranks the same base title over the same author, then shares of weighted genres", () => {
    const list = [
      { id: 1, title: "Star Road", author: "Ivo", genres: ["Action", "Drama"] },
      { id: 2, title: "Star Road: Side Story", author: "Someone" },
      { id: 3, title: "Other Tale", author: "ivo" },
      { id: 4, title: "Loud Fists", genres: ["Action", "Drama"] },
      { id: 5, title: "Quiet Days", genres: ["Drama", "Slice of Life"] },
      { id: 6, title: "No Genres" },
    ];
    const { related, similar } = relatedAndSimilar(list, list[0]!);
    expect(related.map((r) => r.id)).toEqual([2, 3]);
    expect(similar.map((r) => r.id)).toEqual([4]);
  });
});
