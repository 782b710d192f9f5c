import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ConfirmRequest } from "../../app/pieces/dialogs";
import { installFakeBridge, removeFakeBridge } from "../../app/testing/fakeBridge";
import { currentToasts, dismiss } from "../../app/pieces/toasts";
import type { DupPage, DupReport } from "./model";

const askConfirm = vi.fn<(r: ConfirmRequest) => Promise<boolean>>();
vi.mock("../../app/Frame", () => ({
  useFrame: () => ({
    library: [{ id: "m", title: "Moon", path: "/s", chapters: 5 }],
    askConfirm,
  }),
}));
const { default: DuplicatesPage } = await import("./DuplicatesPage");

const page = (ch: number, archive = false): DupPage => ({
  chapter_index: ch,
  chapter_label: `Chapter ${ch}`,
  chapter_path: archive ? `/s/Chapter ${ch}.cbz` : `/s/Chapter ${ch}`,
  entry: archive ? "credits.png" : `/s/Chapter ${ch}/credits.png`,
  name: "credits.png",
  thumb: "",
  in_archive: archive,
  deletable: true,
});
const report: DupReport = {
  groups: [
    { id: 0, kind: "exact", chapters: 3, pages: [page(1), page(2), page(3, true)] },
    { id: 1, kind: "similar", chapters: 2, pages: [page(4), page(5)] },
  ],
  scanned_pages: 30,
  chapters: 5,
  cancelled: false,
};

beforeEach(() => {
  localStorage.clear();
  askConfirm.mockReset();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  for (const t of currentToasts()) dismiss(t.id);
});

// Rendering the whole page in jsdom takes a while on a busy machine.
describe("DuplicatesPage", { timeout: 20000 }, () => {
  it("stores the recommended threads on the first visit and refuses a scan without a type", async () => {
    const { calls } = installFakeBridge({ cpu_count: () => 8, series_thumb_urls: () => [] });
    render(<DuplicatesPage />);
    await vi.waitFor(() => expect(localStorage.getItem("kavrel.dedup.threads")).toBe("4"));
    fireEvent.click(within(screen.getByRole("list", { name: "Series to scan" })).getByRole("button"));
    fireEvent.click(screen.getByRole("button", { name: /Exact/ }));
    const slider = within(screen.getByRole("dialog", { name: "Scan options" })).getAllByRole("slider");
    expect(slider.map((s) => s.getAttribute("max"))).toEqual(["7"]);
    expect(screen.getByText("4/8 cores · rec.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Exact" }));
    fireEvent.click(screen.getByRole("button", { name: "Scan" }));
    expect(screen.getByText("Pick at least one: exact or similar.")).toBeTruthy();
    expect(calls.some((c) => c.cmd === "scan_series_duplicates")).toBe(false);
  });

  it("deletes the picked copies and keeps in view the pages of an archive that could not be rewritten", async () => {
    let sent: unknown = null;
    installFakeBridge({
      cpu_count: () => 2,
      series_thumb_urls: () => [],
      scan_series_duplicates: () => report,
      delete_duplicate_pages: (args) => {
        sent = args.selections;
        return {
          deleted: 2,
          repacked_archives: 0,
          skipped: 0,
          warnings: ["Could not update Chapter 3.cbz: disk full"],
        };
      },
    });
    render(<DuplicatesPage />);
    fireEvent.click(within(screen.getByRole("list", { name: "Series to scan" })).getByRole("button"));
    fireEvent.click(screen.getByRole("button", { name: "Scan" }));
    await screen.findByText("30 pages · 5 chapters scanned");
    expect(screen.getByText("2 groups · 5 copies")).toBeTruthy();

    askConfirm.mockResolvedValueOnce(false);
    fireEvent.click(screen.getByRole("button", { name: "Select every page" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete permanently" })));
    expect(askConfirm.mock.calls[0]![0]).toMatchObject({
      title: "Delete 5 pages?",
      detail: "Moon",
      okLabel: "Delete permanently",
      danger: true,
    });
    expect(askConfirm.mock.calls[0]![0].body).toMatch(/ 2 groups will have no copy left\.$/);
    expect(sent).toBeNull();

    askConfirm.mockResolvedValueOnce(true);
    fireEvent.click(screen.getByTitle("Pick every copy but the first page of each group"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete permanently" })));
    await vi.waitFor(() => expect(sent).not.toBeNull());
    expect(askConfirm.mock.calls[1]![0].body).toMatch(/can't be undone\.$/);
    expect(sent).toEqual([
      { chapterPath: "/s/Chapter 2", entry: "/s/Chapter 2/credits.png", inArchive: false },
      { chapterPath: "/s/Chapter 3.cbz", entry: "credits.png", inArchive: true },
      { chapterPath: "/s/Chapter 5", entry: "/s/Chapter 5/credits.png", inArchive: false },
    ]);
    await screen.findByText("1 group · 2 copies");
    expect(screen.getAllByText(/^Chapter \d$/).map((e) => e.textContent)).toEqual(["Chapter 1", "Chapter 3"]);
    expect(currentToasts().map((t) => [t.message, t.kind, t.duration])).toEqual([
      ["Deleted 2 pages.", "info", 4200],
      ["Could not update Chapter 3.cbz: disk full", "error", 6000],
    ]);
  });
});
