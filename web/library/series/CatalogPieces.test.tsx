import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, removeFakeBridge } from "../../app/testing/fakeBridge";
import { OpenElsewhereChips } from "./CatalogPieces";

const source = (id: string, name: string, lang = "en") => ({
  id,
  name,
  lang,
  display_name: `${name} (${lang})`,
  icon_url: "",
  base_url: `https://${name.toLowerCase()}.example`,
});

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

describe("open-elsewhere chips", () => {
  it("one chip per source name in the user's order; a series a source lacks says so for a while", async () => {
    localStorage.setItem("kavrel.downloads.preferredSources", JSON.stringify(["3"]));
    const { calls } = installFakeBridge({
      suwayomi_ping: () => ({ connected: true, version: "v1", sources: 3, message: "" }),
      suwayomi_sources: () => [source("1", "Alpha"), source("2", "Alpha", "ja"), source("3", "Beta")],
      suwayomi_search: () => [],
      suwayomi_search_author: () => [],
    });
    render(<OpenElsewhereChips record={{ id: "77", title: "Tide Pool" }} withSources />);
    await screen.findByRole("button", { name: "Alpha" });
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Kavrel", "Beta", "Alpha"]);

    vi.useFakeTimers({ shouldAdvanceTime: true });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Beta" })));
    const missing = await screen.findByRole("button", { name: "Not found" });
    expect(missing.title).toBe("Beta — this series wasn't found on this source");
    expect(calls.some((c) => c.cmd === "suwayomi_search" && c.args.sourceId === "3")).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(2600));
    expect(screen.getByRole("button", { name: "Beta" }).title).toBe("Open this series on Beta");
  });

  it("shows only the Kavrel chip while the release tracker is off or Suwayomi is down", async () => {
    const { calls } = installFakeBridge({
      suwayomi_ping: () => ({ connected: false, version: null, sources: 0, message: "refused" }),
      "plugin:opener|open_url": () => null,
    });
    const { rerender } = render(
      <OpenElsewhereChips record={{ id: "77", title: "Tide Pool" }} withSources={false} />,
    );
    expect(calls).toEqual([]);
    rerender(<OpenElsewhereChips record={{ id: "77", title: "Tide Pool" }} withSources />);
    await act(async () => {});
    expect(calls.map((c) => c.cmd)).toEqual(["suwayomi_ping"]);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Kavrel"]);
    // The Kavrel chip opens the series' page on the site.
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Kavrel" })));
    expect(String(calls.at(-1)?.args.url)).toMatch(/\/series\/tide-pool-77$/);
  });
});
