import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CoverImage } from "./CoverImage";
import { SelectionBar } from "./SelectionBar";
import { Switch } from "./Switch";
import { TooltipLayer } from "./Tooltip";
import { ScoreMark } from "./pieces";
import { addRecentSearch, clearRecentSearches, recentSearches, removeRecentSearch } from "./recentSearches";
import { placeTip } from "./tipPlacement";
import { dropUnfinished, gridLayout, rowHeightFor, visibleRows } from "./virtualGrid";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("recent searches", () => {
  it("keeps eight, newest first, ignoring case and one-letter texts", () => {
    for (const t of ["alpha", "beta", "gamma"]) addRecentSearch("library", t);
    expect(addRecentSearch("library", " x ")).toEqual(["gamma", "beta", "alpha"]);
    expect(addRecentSearch("library", "ALPHA")).toEqual(["ALPHA", "gamma", "beta"]);
    for (let i = 0; i < 10; i++) addRecentSearch("library", `term ${i}`);
    expect(recentSearches("library")).toHaveLength(8);
    expect(removeRecentSearch("library", "TERM 9")[0]).toBe("term 8");
    localStorage.setItem("kavrel.recent.discover", JSON.stringify(["ok", " ", 5, null]));
    expect(recentSearches("discover")).toEqual(["ok"]);
    expect(clearRecentSearches("library")).toEqual([]);
    expect(localStorage.getItem("kavrel.recent.library")).toBeNull();
  });
});

describe("virtual grid layout", () => {
  it("builds only the visible rows of a thousand cards, plus three above and below", () => {
    const layout = gridLayout({
      width: 1000,
      count: 1000,
      minColumnWidth: 178,
      columns: 0,
      gap: 24,
      rowGap: 24,
      rowHeight: 300,
    });
    expect(layout.columns).toBe(5); // floor(1024 / 202)
    expect(layout.columnWidth).toBe((1000 - 96) / 5);
    expect(layout.rows).toBe(200);
    const [first, last] = visibleRows(layout, -3240, 800); // scrolled ten rows down
    expect([first, last]).toEqual([7, 16]);
    expect((last - first + 1) * layout.columns).toBeLessThan(60);
    expect(visibleRows(layout, 0, 800)).toEqual([0, 6]);
    expect(
      gridLayout({ width: 100, count: 3, minColumnWidth: 178, columns: 0, gap: 24, rowGap: 24, rowHeight: 1 })
        .columns,
    ).toBe(1);
    expect(rowHeightFor(200, null, (w) => w * 1.5)).toBe(300);
    expect(rowHeightFor(220, { height: 330, width: 200 }, (w) => w * 1.5)).toBe(360);
  });

  it("a tile's image still loading drops its address when the tile goes, and keeps it through strict mode's trial", () => {
    const still = (img: HTMLImageElement, done: boolean) =>
      Object.defineProperty(img, "complete", { value: done, configurable: true });
    const loading = (
      <StrictMode>
        <img ref={(el) => (el && still(el, false), dropUnfinished(el))} src="http://127.0.0.1/a.jpg" alt="" />
      </StrictMode>
    );
    const { container, unmount } = render(loading);
    const img = container.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("http://127.0.0.1/a.jpg");
    unmount();
    expect(img.hasAttribute("src")).toBe(false);
    // A finished image is left as it is.
    const shown = render(
      <img ref={(el) => (el && still(el, true), dropUnfinished(el))} src="http://127.0.0.1/b.jpg" alt="" />,
    );
    const done = shown.container.querySelector("img")!;
    shown.unmount();
    expect(done.getAttribute("src")).toBe("http://127.0.0.1/b.jpg");
  });
});

describe("tooltip placement", () => {
  const win = { width: 800, height: 600 };
  it("goes above when there is room, else below, to the right when asked, kept inside the window", () => {
    const tip = { width: 200, height: 40 };
    expect(placeTip({ left: 300, top: 200, width: 40, height: 20 }, tip, win)).toEqual({
      left: 220,
      top: 154,
      side: "above",
    });
    expect(placeTip({ left: 300, top: 20, width: 40, height: 20 }, tip, win).side).toBe("below");
    expect(placeTip({ left: 2, top: 200, width: 20, height: 20 }, tip, win).left).toBe(8);
    expect(placeTip({ left: 100, top: 300, width: 50, height: 20 }, tip, win, "right")).toEqual({
      left: 156,
      top: 290,
      side: "right",
    });
    expect(placeTip({ left: 700, top: 300, width: 50, height: 20 }, tip, win, "right").side).toBe("above");
  });
});

describe("cover image", () => {
  it("tries the fallback once, then leaves an empty box without a skeleton", () => {
    const { container } = render(<CoverImage src="/a.jpg" fallback="/b.jpg" alt="Cover" eager />);
    expect(container.querySelector(".kav-skel")).not.toBeNull();
    fireEvent.error(screen.getByRole("img"));
    expect(screen.getByRole("img").getAttribute("src")).toBe("/b.jpg");
    fireEvent.error(screen.getByRole("img"));
    expect(screen.queryByRole("img")).toBeNull();
    expect(container.querySelector(".kav-skel")).toBeNull();
  });
});

describe("tooltip layer and selection bar", () => {
  it("shows a title as the program's tip, but never inside data-no-tip", () => {
    vi.useFakeTimers();
    render(
      <>
        <TooltipLayer />
        <button type="button" title="Open settings">
          S
        </button>
        <nav data-no-tip="">
          <button type="button" title="Rail entry">
            R
          </button>
        </nav>
      </>,
    );
    const open = screen.getByRole("button", { name: "S" });
    fireEvent.pointerOver(open);
    expect(open.hasAttribute("title")).toBe(false);
    act(() => void vi.advanceTimersByTime(460));
    expect(screen.getByRole("tooltip").textContent).toBe("Open settings");
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(open.getAttribute("title")).toBe("Open settings");
    fireEvent.pointerOver(screen.getByRole("button", { name: "R" }));
    act(() => void vi.advanceTimersByTime(1000));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("counts the selection and leaves hidden items and empty menus out", () => {
    const pick = vi.fn();
    render(
      <SelectionBar
        count={3}
        onClear={() => {}}
        parts={[
          { type: "menu", label: "Only dividers", items: [{ divider: true }] },
          {
            type: "menu",
            label: "Sort",
            items: [
              { label: "Title", action: pick, checked: true },
              { label: "Secret", action: pick, hidden: true },
            ],
          },
        ]}
      />,
    );
    expect(screen.getByRole("toolbar", { name: "Selection actions" }).textContent).toContain("3 selected");
    expect(screen.queryByText("Only dividers")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Sort/ }));
    expect(screen.queryByText("Secret")).toBeNull();
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Title" }));
    expect(pick).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("the score mark", () => {
  // The catalogue publishes a rating out of 10; AniList's own 0–100 score is divided.
  it.each([
    [8.4, "8.4"],
    [7, "7"],
    [84, "8.4"],
  ])("%s reads %s out of 10", (score, shown) => {
    const { container } = render(<ScoreMark score={score} />);
    expect(container.textContent).toBe(`${shown} ★`);
    expect(container.querySelector(".kav-score")?.getAttribute("title")).toBe(`Rated ${shown}/10 on AniList`);
    cleanup();
  });

  it("shows nothing without a score", () => {
    expect(render(<ScoreMark score={0} />).container.textContent).toBe("");
  });
});

describe("a switch with a slow action", () => {
  it("is pending at once, takes no second click, then shows the state its owner reports", async () => {
    let finish: () => void = () => {};
    const action = vi.fn(() => new Promise<void>((r) => (finish = r)));
    // The owner's state stays off: the action failed to turn the thing on.
    render(<Switch label="Serve" on={false} onChange={action} />);
    const sw = screen.getByRole("switch", { name: "Serve" });
    fireEvent.click(sw);
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(sw.getAttribute("aria-busy")).toBe("true");
    fireEvent.click(sw);
    expect(action).toHaveBeenCalledTimes(1);
    expect(sw.getAttribute("aria-checked")).toBe("true");
    await act(async () => finish());
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(sw.hasAttribute("aria-busy")).toBe(false);
    fireEvent.click(sw);
    expect(action).toHaveBeenCalledTimes(2);
  });

  it("with a plain action, follows its owner without a pending state", () => {
    const action = vi.fn();
    render(<Switch label="Plain" on={true} onChange={action} />);
    const sw = screen.getByRole("switch", { name: "Plain" });
    fireEvent.click(sw);
    fireEvent.click(sw);
    expect(action.mock.calls).toEqual([[false], [false]]);
    expect(sw.hasAttribute("aria-busy")).toBe(false);
  });
});
