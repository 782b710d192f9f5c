import { beforeEach, describe, expect, it } from "vitest";

import { DRAFT_KEY, readDraft, storeDraft } from "./formDraft";
import {
  acceptedLink,
  contributedFields,
  correctionFields,
  emptyValues,
  mergeLookup,
  numberList,
  valuesFromRecord,
  type FormValues,
} from "./form";
import { completeRow, nextTextLine, parsePasteList, parsePlanText, planChecks, rowGuess } from "./formPlan";
import { lookupReport, sendCheck } from "./formSend";
import { buildBoard, contributionSummary } from "./board";
import { asRequest } from "../../app/account/contrib";

const withPlan = (plan: Record<string, string>, extra: Partial<FormValues> = {}): FormValues => ({
  ...emptyValues(),
  ...extra,
  volumePlan: plan,
});

beforeEach(() => localStorage.clear());

describe("plan rows", () => {
  it.each([
    // cells above, row, guess
    [{}, 1, "1"],
    [{ 1: "1-8" }, 2, "9-16"],
    [{ 1: "1-8", 2: "9-16" }, 3, "17-24"],
    [{ 1: "1-8", 2: "9-16", 3: "17-26", 4: "27-36" }, 5, "37-45"],
    [{ 1: "1-8", 2: "9-16" }, 4, "25-32"], // an empty row moves the start on
    [{ 1: "1-8, 8.5", 2: "9-16" }, 3, "17-24"],
  ])("guess %j row %i is %s", (plan, n, guess) => {
    expect(rowGuess(plan, n).guess).toBe(guess);
  });

  it.each([
    ["9", "9"],
    ["12", "9-12"],
    ["", "9-16"],
    ["9-", "9-16"],
    ["5", "5"],
    ["9-20", "9-20"],
  ])("Enter on %j with start 9 leaves %j", (text, out) => {
    const guess = rowGuess({ 1: "1-8" }, 2);
    expect(completeRow(text, { ...guess, step: 8, guess: "9-16" })).toBe(out);
  });

  it("reads a pasted list and the text mode", () => {
    expect(parsePasteList("1-8\n\n9-17\nVol. 4: 27-35\nvolume 6 40-45\n46-50")).toEqual({
      1: "1-8",
      2: "9-17",
      4: "27-35",
      6: "40-45",
      7: "46-50",
    });
    expect(parsePlanText("Volume 1: 1-8\nVolume 3: 20-\n30-40\nVolume 5:")).toEqual({
      1: "1-8",
      3: "20-",
      4: "30-40",
    });
    expect(nextTextLine("Volume 3: 17-24", 3)).toBe("Volume 4: 25-");
    expect(nextTextLine("Volume 3: 17, 18", 3)).toBeNull();
  });
});

describe("plan checks", () => {
  it.each([
    [{ 1: "1-8", 2: "10-12" }, ["Chapter 9 is in no volume."]],
    [{ 1: "1-8", 2: "12-14" }, ["Chapters 9-11 are in no volume."]],
    [{ 1: "1-8", 3: "9-16" }, ["Volume 2 has no chapters yet."]],
    [{ 1: "1-2", 4: "3-4", 6: "5" }, ["Volumes 2, 3 and 5 have no chapters yet."]],
    [
      { 1: "1", 2: "3", 3: "5", 4: "7", 5: "9", 6: "11" },
      [
        "Chapter 2 is in no volume.",
        "Chapter 4 is in no volume.",
        "Chapter 6 is in no volume.",
        "Chapter 8 is in no volume.",
        "…and 1 more.",
      ],
    ],
  ])("%j warns %j", (plan, warnings) => {
    const c = planChecks(withPlan(plan), null);
    expect(c.errors).toEqual([]);
    expect(c.warnings).toEqual(warnings);
  });

  it("finds the first bad cell and a chapter in two volumes", () => {
    expect(planChecks(withPlan({ 1: "1-8", 2: "9-x", 3: "8-9" }), null)).toMatchObject({
      errors: ["Volume 2: write chapters like 1-8, 8.5", "Chapter 8 is in both volume 1 and volume 3."],
      errorVolume: 2,
    });
  });

  it("warns about the source's count and the chapters field", () => {
    const c = planChecks(withPlan({ 1: "1-8", 2: "9-20" }, { volumes: "3", chapters: "16" }), {
      name: "AniList",
      volumes: 2,
    });
    expect(c.warnings).toEqual([
      "1 more volume than AniList lists. Say where it comes from in the note for the reviewer.",
      "The volumes reach chapter 20, but Chapters says 16.",
    ]);
  });

  it.each([
    [[1], "1"],
    [[1, 2], "1 and 2"],
    [[1, 2, 3], "1, 2 and 3"],
    [[1, 2, 3, 4, 5, 6, 7, 8], "1, 2, 3, 4, 5, 6 and 2 more"],
  ])("lists %j as %s", (items, text) => {
    expect(numberList(items)).toBe(text);
  });
});

describe("lookups, corrections and sending", () => {
  const series = valuesFromRecord({
    id: 7,
    title: "Tide Atlas",
    author: "Rin Sato",
    vols: 2,
    chaps: 16,
    genres: ["Drama"],
    volumePlan: [
      { n: 1, chapters: [1, 2, 3, 4, 5, 6, 7, 8] },
      { n: 2, chapters: [9, 10, 11, 12, 13, 14, 15, 16] },
    ],
  });

  it("never lowers a correction's counts; a new series keeps what was typed", () => {
    const lower = mergeLookup(
      series,
      { volumes: 1, chapters: 20, status: "Completed", author: "Other" },
      "edit",
    );
    expect([lower.values.volumes, lower.values.chapters, lower.values.status, lower.values.author]).toEqual([
      "2",
      "20",
      "Completed",
      "Rin Sato",
    ]);
    expect(lookupReport("AniList", lower)).toBe(
      "Filled status and chapters from AniList. The changes are marked below.",
    );
    const fresh = mergeLookup(
      withPlan({ 2: "9-16" }, { title: "Mine", volumes: "1" }),
      {
        title: "Theirs",
        volumes: 3,
        volumePlan: [
          { n: 1, chapters: [1, 2] },
          { n: 2, chapters: [3] },
        ],
      },
      "new",
    );
    expect(fresh.values).toMatchObject({ title: "Mine", volumes: "1", volumePlan: { 1: "1-2", 2: "9-16" } });
    expect([fresh.planVolumes, fresh.sourceVolumes]).toEqual([1, 3]);
    expect(lookupReport("MangaDex", mergeLookup(series, {}, "edit"))).toBe(
      "MangaDex has nothing new for this series.",
    );
  });

  it("sends only the changed fields of a correction, and of the plan only the changed volumes", () => {
    const edited: FormValues = {
      ...series,
      chapters: "18",
      genres: "Drama ",
      volumePlan: { ...series.volumePlan, 2: "9-18", 3: "" },
    };
    expect(correctionFields(edited, series)).toEqual({
      chapters: 18,
      volumePlan: [{ n: 2, chapters: [9, 10, 11, 12, 13, 14, 15, 16, 17, 18] }],
    });
    expect(
      contributedFields(withPlan({ 2: "3-4", 1: "1, 2", 3: "5-" }, { title: " T ", genres: "A, ,B" })),
    ).toEqual({
      title: "T",
      genres: ["A", "B"],
      volumePlan: [
        { n: 1, chapters: [1, 2] },
        { n: 2, chapters: [3, 4] },
      ],
    });
  });

  it("checks a new series in field order, and a correction without change", () => {
    const values = withPlan({ 2: "9-16" }, { volumes: "3" });
    const check = sendCheck({
      kind: "new",
      values,
      base: null,
      link: "",
      seriesPicked: false,
      checks: planChecks(values, null),
      shown: 3,
    });
    expect(check.errors).toEqual({
      link: "Add a link so the team can check the series.",
      plan: "Fill in the chapters of volumes 1 and 3.",
      title: "Add the series title.",
    });
    expect([check.first, check.planVolume]).toEqual(["link", 1]);
    expect(
      sendCheck({
        kind: "edit",
        values: series,
        base: series,
        link: "",
        seriesPicked: true,
        checks: planChecks(series, null),
        shown: 2,
      }).message,
    ).toBe("Change at least one field.");
  });

  it.each([
    ["https://anilist.co/manga/30002/Harbor-Lights", true],
    ["https://www.anilist.co/manga/30002", true],
    ["https://ANILIST.co/manga/30002?x", true],
    ["http://anilist.co/manga/30002", false],
    ["https://anilist.co/anime/30002", false],
    ["https://mangadex.org/title/A1C7C817-4e59-43b7-9365-09675a149a6f/name", true],
    ["https://mangadex.org/title/a1c7c817", false],
    ["https://evil.test/manga/1", false],
  ])("link %s accepted: %s", (link, ok) => {
    expect(acceptedLink(link)).toBe(ok);
  });
});

describe("draft", () => {
  it("keeps a new series with something in it, and drops an empty one", () => {
    storeDraft({ kind: "new", values: withPlan({}, { title: "Harbor" }), link: "", note: "" }, null, 5);
    expect(readDraft()).toMatchObject({ kind: "new", values: { title: "Harbor" }, at: 5 });
    storeDraft({ kind: "new", values: emptyValues(), link: "", note: "" }, null);
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
    const base = withPlan({ 1: "1-8" }, { title: "T" });
    storeDraft({ kind: "edit", seriesId: "7", values: base, link: "", note: "" }, base);
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
    storeDraft({ kind: "edit", seriesId: "7", values: { ...base, author: "A" }, link: "", note: "" }, base);
    expect(readDraft()).toMatchObject({ kind: "edit", seriesId: "7" });
  });
});

describe("board", () => {
  const req = (id: number, status: string, mine = false) =>
    asRequest({ id, status, type: "series", title: `R${id}`, mine })!;

  it("counts, filters and hides empty sections under All except the queue", () => {
    const list = [req(1, "completed"), req(2, "rejected", true), req(3, "completed", true)];
    const all = buildBoard(list, "all", "everyone");
    expect(all.counts).toEqual({ all: 3, active: 0, completed: 2, declined: 1 });
    expect(all.sections.map((s) => [s.id, s.cards.length])).toEqual([
      ["active", 0],
      ["completed", 2],
      ["declined", 1],
    ]);
    const mine = buildBoard(list, "all", "mine");
    expect(mine.who).toEqual({ everyone: 3, mine: 2 });
    expect(mine.counts.completed).toBe(1);
    expect(buildBoard([req(4, "new")], "all", "everyone").sections.map((s) => s.id)).toEqual(["active"]);
  });

  it.each([
    [{}, "Details"],
    [{ volumePlan: [{ n: 1, chapters: [1] }] }, "1 volume of chapters"],
    [
      { volumePlan: [{}, {}], title: "a", author: "b", genres: [], status: "x", x: 1 },
      "2 volumes of chapters · title · author · genres · +1",
    ],
  ])("summarises %j as %s", (fields, text) => {
    expect(contributionSummary(fields)).toBe(text);
  });
});
