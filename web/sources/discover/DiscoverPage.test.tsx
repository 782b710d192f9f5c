import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { CatalogRecord } from "../../app/catalog/match";
import type { DiscoverSearch, FrameApi } from "../../app/Frame";

const LIST: CatalogRecord[] = [
  { id: 1, title: "Moonlit Garden", popularity: 10 },
  { id: 2, title: "Paper Harbor", popularity: 5 },
];

let frame: Partial<FrameApi>;
vi.mock("../../app/Frame", () => ({ useFrame: () => frame }));
vi.mock("./drawer/SeriesDrawer", () => ({
  SeriesDrawer: ({ series }: { series: CatalogRecord }) => (
    <div role="dialog" aria-label={`Drawer ${series.title}`} />
  ),
}));

const makeFrame = (
  discoverSearch: DiscoverSearch | null,
  view = "discover",
  list = LIST,
): Partial<FrameApi> => ({
  panes: { a: view, b: null } as FrameApi["panes"],
  library: [],
  discoverSearch,
  catalog: {
    list,
    followed: new Set(),
    feed: { updates: {}, windowDays: 7 },
    refreshing: false,
    unavailable: false,
    refreshCatalog: async () => {},
  } as unknown as FrameApi["catalog"],
  openRequests: vi.fn(),
});

async function show(f: Partial<FrameApi>, rerender?: (ui: React.ReactElement) => void) {
  frame = f;
  const { default: DiscoverPage } = await import("./DiscoverPage");
  if (rerender) rerender(<DiscoverPage />);
  else return render(<DiscoverPage />);
}

describe("the frame's Discover focus", () => {
  afterEach(cleanup);

  it("opens the drawer of a catalogue id once the catalogue has it, then takes a search; leaving closes the drawer", async () => {
    const r = (await show(makeFrame({ text: "", id: "2", seq: 1 }, "discover", [])))!;
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(() => show(makeFrame({ text: "", id: "2", seq: 1 }), r.rerender));
    expect(screen.getByRole("dialog", { name: "Drawer Paper Harbor" })).toBeTruthy();
    await act(() => show(makeFrame({ text: "moon", seq: 2 }), r.rerender));
    expect((screen.getByRole("searchbox", { name: "Search catalog" }) as HTMLInputElement).value).toBe(
      "moon",
    );
    // Leaving the page closes the drawer.
    await act(() => show(makeFrame({ text: "moon", seq: 2 }, "library"), r.rerender));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
