import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

import { BulkGate, SingleGate } from "./GateDialogs";

afterEach(cleanup);

const partial = (n: number, present: number, expected: number, missing: number[]) => ({
  n,
  present,
  expected,
  missing,
});

it("asks about one series' partial volumes; Escape answers cancel", () => {
  const onAnswer = vi.fn();
  render(
    <SingleGate
      request={{
        series: {},
        path: "/l/A",
        name: "Blue Lantern",
        partials: [partial(2, 5, 7, [9, 10])],
        onDisk: [],
      }}
      onAnswer={onAnswer}
    />,
  );
  expect(screen.getByText("Incomplete volume")).toBeTruthy();
  expect(
    screen.getByText(
      "“Blue Lantern” is matched to the catalog, but a volume isn't fully downloaded yet. Organizing now would pack it incomplete.",
    ),
  ).toBeTruthy();
  expect(screen.getByRole("listitem").textContent).toBe("Vol. 025 of 7 chaptersmissing 9, 10");
  fireEvent.click(screen.getByText("Organize anyway"));
  expect(onAnswer).toHaveBeenLastCalledWith("anyway");
  fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
  expect(onAnswer).toHaveBeenLastCalledWith("cancel");
});

it("sums several series' gaps and writes missing chapters as ranges", () => {
  const onAnswer = vi.fn();
  const item = (name: string, partials: ReturnType<typeof partial>[]) => ({
    series: {},
    path: `/l/${name}`,
    name,
    partials,
    onDisk: [],
  });
  render(
    <BulkGate
      items={[
        item("A", [partial(1, 4, 8, [5, 6, 7, 9]), partial(3, 1, 2, [20])]),
        item("B", [partial(1, 2, 3, [3])]),
      ]}
      onAnswer={onAnswer}
    />,
  );
  expect(screen.getByRole("heading").textContent).toBe("2 series have missing chapters");
  expect(screen.getByText("3 incomplete volumes")).toBeTruthy();
  expect(screen.getByText("6 missing chapters")).toBeTruthy();
  expect(screen.getByText("missing Ch. 5–7, 9")).toBeTruthy();
  expect(screen.getByText("2 vols · 5 ch missing")).toBeTruthy();
  fireEvent.click(screen.getByText("Skip incomplete"));
  expect(onAnswer).toHaveBeenLastCalledWith("skip");
});
