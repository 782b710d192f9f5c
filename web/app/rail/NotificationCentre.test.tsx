import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { resetJobsForTests, runJob } from "../bridge/jobs";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { NotificationBell } from "./NotificationCentre";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeFakeBridge();
  resetJobsForTests();
});

describe("notification centre", () => {
  it("lists the queue's jobs: the running one with Stop, the next waiting in line", async () => {
    let stopScan = () => {};
    const { calls } = installFakeBridge({
      set_keep_awake: () => null,
      cancel_dedup: () => {
        stopScan();
        return null;
      },
    });
    let organize = () => {};
    let scan!: Promise<unknown>;
    await act(async () => {
      scan = runJob("dedup", "Duplicate scan · Berserk", () => new Promise<void>((r) => (stopScan = r)));
      void runJob("organize", "Organize · Vinland", () => new Promise<void>((r) => (organize = r)));
    });
    render(<NotificationBell expanded />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Notifications" })));
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Queue2");
    expect(screen.getByText("Duplicate scan · Berserk")).toBeTruthy();
    expect(screen.getByText(/^Duplicates · running \d+s$/)).toBeTruthy();
    expect(screen.getByText("waiting · #1 in line")).toBeTruthy();
    // The organize job can't be skipped: no action on its row.
    expect(screen.getAllByRole("button", { name: /Stop|Remove/ }).map((b) => b.textContent)).toEqual([
      "Stop",
    ]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Stop" }));
      await scan;
    });
    expect(calls.some((c) => c.cmd === "cancel_dedup")).toBe(true);
    expect(await screen.findByText(/^Organize · running/)).toBeTruthy();
    await act(async () => organize());
    expect(await screen.findByText(/^Nothing running\./)).toBeTruthy();
  });
});
