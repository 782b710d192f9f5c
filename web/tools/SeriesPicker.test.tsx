import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { pickerDetail, pickerList, SeriesPicker, type PickerSeries } from "./SeriesPicker";

afterEach(cleanup);

const s = (title: string, chapters: number, extra: Partial<PickerSeries> = {}): PickerSeries => ({
  title,
  path: `/lib/${title}`,
  chapters,
  ...extra,
});

describe("series picker list", () => {
  const library = [
    s("beta", 5),
    s("Alpha", 12),
    s("gamma", 5),
    s("delta", 1),
    { title: "No folder", chapters: 99 },
  ];
  const titles = (list: PickerSeries[]) => list.map((x) => x.title);

  it("sorts by title or chapters, ties keeping their order in both directions", () => {
    expect(titles(pickerList(library, "", "title", "asc"))).toEqual(["Alpha", "beta", "delta", "gamma"]);
    expect(titles(pickerList(library, "", "title", "desc"))).toEqual(["gamma", "delta", "beta", "Alpha"]);
    expect(titles(pickerList(library, "", "chapters", "asc"))).toEqual(["delta", "beta", "gamma", "Alpha"]);
    expect(titles(pickerList(library, "", "chapters", "desc"))).toEqual(["Alpha", "beta", "gamma", "delta"]);
  });

  it("filters by a trimmed, case-insensitive part of the title and leaves out series without a folder", () => {
    expect(titles(pickerList(library, "  ALP ", "title", "asc"))).toEqual(["Alpha"]);
    expect(pickerList(library, "folder", "title", "asc")).toEqual([]);
  });

  it.each([
    [{ vols: 3, chapters: 24 }, "3 vols · 24 ch"],
    [{ vols: 3, chapters: 24, volumesEstimated: true }, "24 ch"],
    [{ vols: 4, chapters: 4, volumeArchives: true }, "4 vols"],
    [{ vols: 0, chapters: 7 }, "7 ch"],
    [{ vols: 2, chapters: 0 }, "2 vols"],
    [{ vols: 2, volumesEstimated: true, volumeArchives: true, chapters: 2 }, "2 ch"],
    [{}, "0 ch"],
  ])("row detail of %o is %s", (fields, detail) => {
    expect(pickerDetail(fields)).toBe(detail);
  });
});

describe("SeriesPicker", () => {
  const library = [s("One", 3), s("Two", 8), s("Three", 1)];

  it("marks the chosen row, and while busy disables every other row", () => {
    const onChoose = vi.fn();
    const { rerender } = render(
      <SeriesPicker
        series={library}
        coverOf={() => ""}
        chosenPath="/lib/Two"
        label="Series to scan"
        onChoose={onChoose}
      />,
    );
    const list = screen.getByRole("list", { name: "Series to scan" });
    const rows = within(list).getAllByRole("button");
    expect(rows.map((r) => r.textContent)).toEqual(["One3 ch", "Three1 ch", "Two8 ch"]);
    expect(rows[2]!.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(rows[0]!);
    expect(onChoose).toHaveBeenCalledWith(library[0]);

    rerender(
      <SeriesPicker series={library} coverOf={() => ""} chosenPath="/lib/Two" busy onChoose={onChoose} />,
    );
    const busyRows = within(screen.getByRole("list", { name: "Series" })).getAllByRole("button");
    expect(busyRows.map((r) => (r as HTMLButtonElement).disabled)).toEqual([true, true, false]);
  });

  it("sorts by chapters descending through its controls and says when nothing matches", () => {
    render(<SeriesPicker series={library} coverOf={() => ""} chosenPath={null} onChoose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Sort series by"), { target: { value: "chapters" } });
    fireEvent.click(screen.getByRole("button", { name: "Sort ascending" }));
    expect(screen.getByRole("button", { name: "Sort descending" }).title).toBe("Descending");
    const rows = within(screen.getByRole("list")).getAllByRole("button");
    expect(rows.map((r) => r.querySelector(".kav-picker-title")!.textContent)).toEqual([
      "Two",
      "One",
      "Three",
    ]);
    fireEvent.change(screen.getByLabelText("Search library"), { target: { value: "zzz" } });
    expect(screen.getByText("No matches.")).toBeTruthy();
  });

  it("says so when no series has a folder", () => {
    render(
      <SeriesPicker series={[{ title: "x" }]} coverOf={() => ""} chosenPath={null} onChoose={() => {}} />,
    );
    expect(screen.getByText("No series in your library yet.")).toBeTruthy();
  });
});
