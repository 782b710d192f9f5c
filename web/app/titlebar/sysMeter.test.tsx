import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { SysStats } from "../bridge/commands";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { SysMeter } from "./SysMeter";
import { formatMemory, formatPercent, meterView, startMeterPolling } from "./sysMeter";

const GiB = 1073741824;
const snapshot = (over: Partial<SysStats> = {}): SysStats => ({
  app_memory: 900 * 1048576,
  app_cpu: 4.26,
  app_processes: 1,
  sys_memory_used: 6 * GiB,
  sys_memory_total: 16 * GiB,
  sys_cpu: 12.4,
  cpu_count: 8,
  processes: [{ pid: 7, kind: "app", name: "kavrel", memory: 900 * 1048576, cpu: 4.26, counted: true }],
  ...over,
});

let hidden = false;
beforeEach(() => {
  localStorage.clear();
  hidden = false;
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  vi.useRealTimers();
});

describe("system meter", () => {
  it.each([
    [900 * 1048576, "900 MB"],
    [1.5 * GiB, "1.5 GB"],
    [12 * GiB, "12 GB"],
    [9.96 * GiB, "10.0 GB"],
  ])("formats %d bytes as %s", (bytes, text) => expect(formatMemory(bytes)).toBe(text));

  it.each([
    [4.26, "4.3%"],
    [55.5, "56%"],
    [0, "0.0%"],
  ])("formats %d percent as %s", (x, text) => expect(formatPercent(x)).toBe(text));

  it("names one process without a count, several with it, and heats up", () => {
    expect(meterView(snapshot()).lines).toEqual([
      "Kavrel: 4.3% CPU · 900 MB RAM",
      "System: 12% CPU (8 cores) · 6.0 GB of 16 GB RAM in use",
    ]);
    const busy = meterView(
      snapshot({ app_processes: 4, app_cpu: 80, sys_memory_used: 14.5 * GiB, sys_memory_total: 16 * GiB }),
    );
    expect(busy.lines[0]).toBe("Kavrel: 80% CPU · 900 MB RAM (4 processes)");
    expect([busy.cpuHot, busy.memoryHot]).toEqual([true, true]);
    expect(meterView(snapshot({ sys_memory_total: 0 })).memoryBar).toBe(2);
  });

  it("sends nothing while the page is hidden and takes a snapshot when it shows again", async () => {
    installFakeBridge({});
    const fetch = vi.fn(async () => snapshot());
    const seen = vi.fn();
    hidden = true;
    const stop = startMeterPolling(seen, fetch);
    await vi.advanceTimersByTimeAsync(6000);
    expect(fetch).not.toHaveBeenCalled();
    hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(fetch).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(4000);
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(seen).toHaveBeenCalledTimes(3);
  });

  it("sends no request while switched off", async () => {
    const { calls } = installFakeBridge({ sys_stats: () => snapshot() });
    localStorage.setItem("kavrel.titlebar.sysMeter", "0");
    const { container } = render(<SysMeter />);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(calls).toEqual([]);
    expect(container.innerHTML).toBe("");
  });
});
