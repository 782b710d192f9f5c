import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PlanVolume } from "../bridge/toolCommands";
import type { ConfirmExtraApi } from "../pieces/dialogs";
import { seriesPin, type MatchSeries } from "../sources/matching";
import { resetSuwayomiForTests } from "../sources/suwayomi";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { SourcePicker } from "./SourcePicker";

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const plan = (count: number): PlanVolume[] =>
  range(1, count).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10) }));
const source = (id: string, name: string) => ({
  id,
  name,
  lang: "en",
  display_name: `${name} (EN)`,
  icon_url: "",
  base_url: `https://${name.toLowerCase()}.example`,
});

let serial = 0;
// Each test its own series, so no match remembered by an earlier one answers.
const series = (title: string): MatchSeries => ({ id: `s${++serial}`, title, volumePlan: plan(4) });

/** A server with two sources: `found` by source id, else a failure for every search. */
function server(found: Record<string, { id: number; title: string; chapters: number[] }[]> | "fail") {
  installFakeBridge({
    suwayomi_sources: () => [source("1", "Alpha"), source("2", "Beta")],
    suwayomi_search: ({ sourceId }) => {
      if (found === "fail") throw "Could not reach Suwayomi: connection refused";
      return (found[String(sourceId)] ?? []).map((m) => ({
        id: m.id,
        title: m.title,
        url: `/m/${m.id}`,
        thumbnail_url: "",
        in_library: false,
      }));
    },
    suwayomi_search_author: () => [],
    suwayomi_manga_meta: () => ({ title: "", author: "", artist: "", real_url: "" }),
    suwayomi_chapter_pages: ({ mangaId }) => {
      const all = found === "fail" ? [] : Object.values(found).flat();
      const m = all.find((x) => x.id === mangaId);
      return (m?.chapters ?? []).map((n) => ({ number: n, page_count: 10, name: `Chapter ${n}` }));
    },
  });
}

function api() {
  return {
    setBlocked: vi.fn<ConfirmExtraApi["setBlocked"]>(),
    confirmWith: vi.fn<ConfirmExtraApi["confirmWith"]>(),
    cancel: vi.fn<ConfirmExtraApi["cancel"]>(),
  };
}

beforeEach(() => {
  localStorage.clear();
  resetSuwayomiForTests();
  document.documentElement.classList.add("reduce-motion");
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  document.documentElement.classList.remove("reduce-motion");
});

describe("SourcePicker", () => {
  it("holds the download back while checking, and blocks it when every source fails", async () => {
    server("fail");
    const hold = api();
    const onPlugins = vi.fn();
    render(
      <SourcePicker series={series("Gone Title")} api={hold} onPlugins={onPlugins} onEditOrder={vi.fn()} />,
    );
    expect(hold.setBlocked).toHaveBeenLastCalledWith(true);
    expect(screen.getByText("Checking your sources…")).toBeTruthy();
    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText("Couldn't find it on your sources")).toBeTruthy();
    expect(alert.textContent).toContain("A source didn't answer, so this can't download right now. ");
    expect(screen.getAllByText("unreachable")).toHaveLength(2);
    expect(hold.setBlocked).toHaveBeenLastCalledWith(true);
    fireEvent.click(screen.getByRole("button", { name: "Search by hand" }));
    expect(hold.confirmWith).toHaveBeenCalledWith({ manual: true });
    fireEvent.click(within(alert).getByRole("button", { name: "Plugins" }));
    expect(hold.cancel).toHaveBeenCalled();
    expect(onPlugins).toHaveBeenCalled();
  });

  it("says nothing was found when the sources answer without the series", async () => {
    server({});
    const hold = api();
    render(<SourcePicker series={series("Nowhere")} api={hold} onPlugins={vi.fn()} onEditOrder={vi.fn()} />);
    expect(await screen.findByText("Not found on any of your sources")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("A search for its titles came back empty");
    expect(hold.setBlocked).toHaveBeenLastCalledWith(true);
  });

  it("lets arrows pin the one source that has it, and Ignore completes a volume", async () => {
    // Alpha lacks chapters 31 and 32 of Vol. 04; Beta has nothing.
    server({ "1": [{ id: 11, title: "Moon Harbor", chapters: [...range(1, 30), ...range(33, 40)] }] });
    const hold = api();
    const s = series("Moon Harbor");
    render(<SourcePicker series={s} api={hold} onPlugins={vi.fn()} onEditOrder={vi.fn()} />);
    expect(await screen.findByText("38 ch · 2 missing")).toBeTruthy();
    await screen.findByText("not found");
    expect(hold.setBlocked).toHaveBeenLastCalledWith(false);

    const radios = screen.getAllByRole("radio");
    expect(radios.map((r) => r.getAttribute("aria-checked"))).toEqual(["true", "false", "false"]);
    expect(radios[2]!.getAttribute("aria-disabled")).toBe("true");
    radios[0]!.focus();
    fireEvent.keyDown(radios[0]!, { key: "ArrowDown" });
    expect(seriesPin(s.id)?.mangaId).toBe(11);
    expect(screen.getAllByRole("radio")[1]!.getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(screen.getAllByRole("radio")[1]);
    // the row without a match is skipped: down again comes round to Automatic
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(seriesPin(s.id)).toBeNull();
    expect(screen.getAllByRole("radio")[0]!.getAttribute("aria-checked")).toBe("true");

    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    const details = await screen.findByRole("dialog");
    expect(within(details).getByText("3 of 4 volumes complete here · 1 incomplete")).toBeTruthy();
    expect(within(details).getByText("2 of 10 chapters missing")).toBeTruthy();
    fireEvent.click(within(details).getByRole("button", { name: "Ignore" }));
    await waitFor(() => expect(screen.getByText("Ignoring ch. 31–32")).toBeTruthy());
    expect(within(details).getByText("Every volume in the plan is complete here.")).toBeTruthy();
    expect(screen.getByText("38 ch · matches plan")).toBeTruthy();
    expect(screen.getByText("Your changes for Moon Harbor")).toBeTruthy();
    // the Undo takes the dropped chapters back
    act(() => fireEvent.click(screen.getByRole("button", { name: "Undo" })));
    expect(screen.queryByText("Ignoring ch. 31–32")).toBeNull();
    expect(screen.getByText("38 ch · 2 missing")).toBeTruthy();
  });

  it("is hidden when the sources cannot be read", async () => {
    installFakeBridge({});
    const hold = api();
    const { container } = render(
      <SourcePicker series={series("Hidden")} api={hold} onPlugins={vi.fn()} onEditOrder={vi.fn()} />,
    );
    // Empty from the first paint, so wait for the failed read to release the confirmation.
    await waitFor(() => expect(hold.setBlocked).toHaveBeenLastCalledWith(false));
    expect(container.textContent).toBe("");
  });
});
