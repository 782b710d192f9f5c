import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetSuwayomiForTests } from "../sources/suwayomi";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { RETRY_PING_MS, SourceSearchDialog, type SourceSearchDialogProps } from "./SourceSearchDialog";

const series = {
  id: "c1",
  title: "Lantern Road",
  volumePlan: [
    { n: 1, chapters: [1, 2, 3], sizeBytes: 40 * 1024 * 1024 },
    { n: 2, chapters: [4, 5], sizeBytes: 30 * 1024 * 1024 },
  ],
};
const hit = (id: number, title: string, inLibrary = false) => ({
  id,
  title,
  url: `/m/${id}`,
  thumbnail_url: "",
  in_library: inLibrary,
});

function open(extra: Partial<SourceSearchDialogProps> = {}) {
  const props: SourceSearchDialogProps = {
    series,
    libraryRoot: "/lib",
    format: "cbz",
    nameTemplate: null,
    enqueue: vi.fn(),
    onInstall: vi.fn(),
    onClose: vi.fn(),
    ...extra,
  };
  render(<SourceSearchDialog {...props} />);
  return props;
}

beforeEach(() => {
  resetSuwayomiForTests();
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

describe("SourceSearchDialog", () => {
  it("waits for Suwayomi, then searches the first source and downloads the chosen hit", async () => {
    let up = false;
    const searched: string[] = [];
    const { calls } = installFakeBridge({
      suwayomi_ping: () =>
        up
          ? { connected: true, version: "v2", sources: 2, message: null }
          : {
              connected: false,
              version: null,
              sources: 0,
              message: "Could not reach Suwayomi: connection refused",
            },
      suwayomi_sources: () => [
        {
          id: "7",
          name: "Alpha",
          lang: "en",
          display_name: "Alpha (EN)",
          icon_url: "",
          base_url: "https://alpha.example",
        },
        { id: "8", name: "Beta", lang: "", display_name: "Beta", icon_url: "", base_url: "" },
      ],
      suwayomi_search: ({ sourceId, query }) => {
        searched.push(`${sourceId}:${query}`);
        return sourceId === "7" ? [hit(1, "Lantern Road Extra"), hit(2, "Lantern Road", true)] : [];
      },
    });
    const props = open({ request: { plan: [series.volumePlan[1]!], label: "Vol. 02" } });
    expect(screen.getByText("Download with Suwayomi")).toBeTruthy();
    expect(screen.getByText("2 vols · 5 chapters · ≈ 70.0 MB")).toBeTruthy();
    expect(screen.getByText("Downloading: Vol. 02")).toBeTruthy();
    expect(await screen.findByText("Suwayomi is not connected")).toBeTruthy();
    // The dialog's own sentence, with the back end's text kept below it.
    expect(screen.getByText("Couldn't reach Suwayomi at http://127.0.0.1:4567")).toBeTruthy();
    expect(screen.getByText("Details: Could not reach Suwayomi: connection refused")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Install Suwayomi" }));
    expect(props.onInstall).toHaveBeenCalled();

    up = true;
    await act(() => vi.advanceTimersByTimeAsync(RETRY_PING_MS + 10));
    expect(await screen.findByText("Best match")).toBeTruthy();
    expect(searched).toEqual(["7:Lantern Road"]);
    // best first: the exact title, then the longer one
    const titles = [...document.querySelectorAll(".src-hit-title")].map((e) => e.textContent);
    expect(titles).toEqual(["Lantern Road", "Lantern Road Extra"]);
    expect(screen.getByText("· in Suwayomi")).toBeTruthy();
    expect((screen.getByLabelText("Source") as HTMLSelectElement).options[1]!.textContent).toBe("Beta");

    fireEvent.click(screen.getAllByRole("button", { name: "Download" })[0]!);
    expect(props.enqueue).toHaveBeenCalledWith({
      series,
      mangaId: 2,
      seriesTitle: "Lantern Road · Vol. 02",
      matchTitle: "Lantern Road",
      libraryRoot: "/lib",
      format: "cbz",
      nameTemplate: null,
      plan: [series.volumePlan[1]],
      raw: false,
      force: false,
    });
    expect(props.onClose).toHaveBeenCalled();
    expect(calls.filter((c) => c.cmd === "suwayomi_ping").length).toBe(2);
  });

  it("searches the typed text on another source, says when nothing is there, and needs a library folder", async () => {
    installFakeBridge({
      suwayomi_ping: () => ({ connected: true, version: "v2", sources: 1, message: null }),
      suwayomi_sources: () => [
        { id: "7", name: "Alpha", lang: "en", display_name: "", icon_url: "", base_url: "" },
        { id: "8", name: "Beta", lang: "en", display_name: "", icon_url: "", base_url: "" },
      ],
      suwayomi_search: ({ sourceId, query }) => {
        if (sourceId === "8") throw "Source is down";
        return query === "Rantan" ? [hit(5, "Rantan Michi")] : [];
      },
    });
    const props = open({ libraryRoot: "" });
    expect(
      await screen.findByText(
        "No matches on this source. Try another source, edit the search, or install a source that carries this title in Suwayomi → Extensions.",
      ),
    ).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Source"), { target: { value: "8" } });
    expect(await screen.findByText("Source is down")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Source"), { target: { value: "7" } });
    const field = screen.getByLabelText("Search title on the source");
    fireEvent.change(field, { target: { value: "Rantan" } });
    // Enter searches, even while the switch's search still runs
    fireEvent.submit(field.closest("form")!);
    fireEvent.click(await screen.findByRole("button", { name: "Download" }));
    expect(screen.getByText("Set your library folder first (Settings → Library).")).toBeTruthy();
    expect(props.enqueue).not.toHaveBeenCalled();
  });

  it("explains a server without sources and retries", async () => {
    installFakeBridge({
      suwayomi_ping: () => ({ connected: true, version: "v2", sources: 0, message: null }),
      suwayomi_sources: () => [],
    });
    open();
    expect(await screen.findByText("No download sources in Suwayomi yet")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "I've installed one — retry" }));
    expect(
      await screen.findByText(
        "Still no sources. In Suwayomi, add a repository and install a source in the Extensions tab, then retry.",
      ),
    ).toBeTruthy();
  });
});
