import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { Frame, useFrame, type FrameApi } from "../Frame";
import { resetSuwayomiForTests, searchSource } from "./suwayomi";
import { SuwayomiWatch } from "./SuwayomiWatch";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { currentToasts, dismiss } from "../pieces/toasts";

const MIN = 60_000;

function mount(): FrameApi {
  let api!: FrameApi;
  function Grab() {
    const frame = useFrame();
    api = frame;
    return null;
  }
  render(
    <Frame>
      <SuwayomiWatch />
      <Grab />
    </Frame>,
  );
  return new Proxy({} as FrameApi, { get: (_t, k) => api[k as keyof FrameApi] });
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  localStorage.clear();
  currentToasts().forEach((t) => dismiss(t.id));
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
});

describe("the frame's Suwayomi watch", () => {
  it("turns an idle managed server off after the limit, never while Plugins is open, and tells the span", async () => {
    const { calls } = installFakeBridge({ suwayomi_idle_stop: () => true });
    resetSuwayomiForTests(Date.now() - 31 * MIN);
    const frame = mount();
    act(() => frame.setView("plugins"));
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(calls.some((c) => c.cmd === "suwayomi_idle_stop")).toBe(false);
    // The page's polling counted as use: the count starts again when it closes.
    act(() => frame.setView("library"));
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(calls.some((c) => c.cmd === "suwayomi_idle_stop")).toBe(false);
    resetSuwayomiForTests(Date.now() - 31 * MIN);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    const told = currentToasts().find((t) => t.message.startsWith("Suwayomi turned off"));
    expect(told).toMatchObject({
      message: "Suwayomi turned off after 30 minutes without use. It starts again when needed.",
      duration: 7000,
      kind: "info",
    });
  });

  it("shows the wake-up while it runs and, when it fails, an error that opens Plugins", async () => {
    let fail: (e: unknown) => void = () => {};
    installFakeBridge({
      suwayomi_idle_stop: () => true,
      suwayomi_install_and_start: () => new Promise((_r, reject) => (fail = reject)),
      suwayomi_search: () => [],
    });
    // Before the frame mounts: a reset also drops the wake listeners.
    resetSuwayomiForTests(Date.now() - 31 * MIN);
    const frame = mount();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    const search = searchSource("1", "x", { url: "http://127.0.0.1:4567", username: "", password: "" });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(currentToasts().find((t) => t.message === "Starting Suwayomi…")?.duration).toBe(0);
    await act(async () => {
      fail("One-click install isn't available on this platform yet.");
      await search;
    });
    expect(currentToasts().some((t) => t.message === "Starting Suwayomi…")).toBe(false);
    const error = currentToasts().find((t) => t.kind === "error")!;
    expect(error).toMatchObject({
      message: "Suwayomi didn't start. Try again from Plugins.",
      duration: 9000,
    });
    expect(error.action?.label).toBe("Plugins");
    act(() => error.action!.onClick());
    expect(frame.activeView).toBe("plugins");
  });
});
