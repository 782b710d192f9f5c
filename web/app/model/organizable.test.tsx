import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

const loose = vi.fn<(roots: string[]) => Promise<string[]>>();
vi.mock("../bridge/commands", () => ({ looseChapterSeries: (r: string[]) => loose(r) }));
vi.mock("../roots/store", () => ({ storedRoots: () => ["/m"] }));

const { organizableKeys, useOrganizableCheck } = await import("./organizable");

describe("organizable series", () => {
  afterEach(() => vi.useRealTimers());

  it("checks two seconds after the last change, a newer change cancelling, and hands over title keys", async () => {
    vi.useFakeTimers();
    loose.mockResolvedValue(["/m/Blue Lantern"]);
    const found = vi.fn();
    const a = [
      { title: "Blue Lantern", path: "/m/Blue Lantern", chapters: 3 },
      { title: "Salt Road", path: "/m/Salt Road", chapters: 2 },
    ];
    const { rerender } = renderHook(({ list }) => useOrganizableCheck(list, found), {
      initialProps: { list: a },
    });
    await act(() => vi.advanceTimersByTimeAsync(1500));
    rerender({ list: [{ ...a[0]!, chapters: 4 }, a[1]!] });
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(loose).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(loose).toHaveBeenCalledTimes(1);
    expect(loose).toHaveBeenCalledWith(["/m"]);
    expect([...organizableKeys()]).toEqual(["bluelantern"]);
    expect(found.mock.calls[0]![0].map((s: { title: string }) => s.title)).toEqual(["Blue Lantern"]);

    // A failure keeps what was known.
    loose.mockRejectedValue(new Error("gone"));
    rerender({ list: [...a, { title: "Iron Tide", path: "/m/Iron Tide", chapters: 1 }] });
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect([...organizableKeys()]).toEqual(["bluelantern"]);
  });
});
