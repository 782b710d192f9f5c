import "fake-indexeddb/auto";
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { type FrameApi } from "./Frame";
import { dbPut, resetDbForTests } from "./bridge/storage";
import { installFakeBridge, removeFakeBridge } from "./testing/fakeBridge";
import { renderFrame as mountFrame } from "./testing/renderFrame";
import { currentToasts, dismiss } from "./pieces/toasts";
import { lazyView, registerView } from "./views";

let api!: FrameApi;

function SearchView() {
  return <input data-view-search="" aria-label="Search the library" defaultValue="old" />;
}
registerView("library", SearchView);
function DiscoverView() {
  return <input aria-label="Search the catalogue" defaultValue="" />;
}
registerView("discover", DiscoverView);

beforeEach(() => {
  localStorage.clear();
  resetDbForTests();
  globalThis.indexedDB = new IDBFactory();
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  for (const t of currentToasts()) dismiss(t.id);
});

const renderFrame = () => {
  api = mountFrame();
};

describe("frame", () => {
  it("runs its start-up steps in the shell and takes the database's library when none was cached", async () => {
    localStorage.setItem("kavrel.thumbs.limitMb", "512");
    localStorage.setItem("kavrel.system.closeToTray", "0");
    localStorage.setItem("kavrel.system.startMinimized", "1");
    await dbPut("library", [{ id: "a", title: "Glasswing", path: "/m/Glasswing" }]);
    const { calls } = installFakeBridge({
      "plugin:app|version": () => "1.2.3",
      set_thumb_cache_limit: () => null,
      set_close_to_tray: () => null,
      "plugin:window|minimize": () => null,
    });
    renderFrame();
    await vi.waitFor(() => expect(api.library.map((s) => s.title)).toEqual(["Glasswing"]));
    await vi.waitFor(() => expect(api.appVersion).toBe("1.2.3"));
    const sent = Object.fromEntries(calls.map((c) => [c.cmd, c.args]));
    expect(sent.set_thumb_cache_limit).toEqual({ mb: 512 });
    expect(sent.set_close_to_tray).toEqual({ enabled: false });
    expect(sent["plugin:window|minimize"]).toEqual({ label: "main" });
  });

  it("shows the demonstration library outside the shell and sends nothing", () => {
    renderFrame();
    expect(api.library.length).toBeGreaterThan(4);
    expect(api.appVersion).toBe("0.11.0");
    expect(api.currentSeries?.title).toBe(api.library[0]!.title);
  });

  it("refuses an offline series, and turns a vanished series back into the library", async () => {
    installFakeBridge({});
    localStorage.setItem("kavrel.library", JSON.stringify([{ id: "a", title: "Glasswing", path: "/m/G" }]));
    renderFrame();
    act(() => api.openSeries({ id: "n", title: "Harbor Lights", path: "/net/H", offline: true }));
    expect(currentToasts().at(-1)?.message).toBe(
      "Harbor Lights is on a network folder that isn't connected. Reconnect it from the library list in the sidebar.",
    );
    expect(api.panes.a).toBe("library");
    act(() => api.openSeries(api.library[0]!));
    expect(api.panes.a).toBe("series");
    expect(screen.getByText("Glasswing", { selector: ".kav-titlebar-title" })).toBeTruthy();
    act(() => api.setLibrary([]));
    expect(api.panes.a).toBe("library");
    expect(currentToasts().at(-1)?.message).toBe(
      "That series is no longer on disk — it was removed from the library.",
    );
  });

  it("answers the shortcuts outside text fields and never while reading", () => {
    renderFrame();
    const key = (k: string, extra: Record<string, unknown> = {}) =>
      fireEvent.keyDown(window, { key: k, ...extra });
    key("2");
    expect(api.panes.a).toBe("discover");
    key("5");
    expect(api.panes.a).toBe("settings");
    key("1");
    expect(api.panes.a).toBe("library");
    key("5", { altKey: true });
    expect(api.panes.a).toBe("library");
    key("/");
    const search = screen.getByRole("textbox", { name: "Search the library" }) as HTMLInputElement;
    expect(document.activeElement).toBe(search);
    expect(search.classList.contains("search-flash")).toBe(true);
    fireEvent.keyDown(search, { key: "2" }); // typing in the field navigates nowhere
    expect(api.panes.a).toBe("library");
    fireEvent.keyDown(search, { key: "Escape" });
    expect(document.activeElement).not.toBe(search);
    key(",", { ctrlKey: true });
    expect(api.panes.a).toBe("settings");
    act(() => api.setView("reader"));
    key("1");
    expect(api.panes.a).toBe("reader");
  });

  it("splits, stores the divider's keyboard moves and closes a pane", () => {
    localStorage.setItem("kavrel.split.ratio", "0.95");
    renderFrame();
    act(() => api.onOpenRight(() => api.goSettings()));
    expect(api.panes).toEqual({ a: "library", b: "settings", focus: "b" });
    const divider = screen.getByRole("separator");
    expect(divider.getAttribute("aria-valuenow")).toBe("50");
    // jsdom lays nothing out, so the split area counts as narrow and keeps an even split.
    fireEvent.keyDown(divider, { key: "ArrowRight" });
    expect(localStorage.getItem("kavrel.split.ratio")).toBe("0.5");
    fireEvent.click(screen.getAllByRole("button", { name: "Swap halves" })[0]!);
    expect(api.panes).toEqual({ a: "settings", b: "library", focus: "a" });
    fireEvent.click(screen.getByRole("button", { name: "Close Settings" }));
    expect(api.panes).toEqual({ a: "library", b: null, focus: "a" });
    expect(screen.queryByRole("button", { name: /^Close/ })).toBeNull();
  });
});

describe("kept views", () => {
  it("keeps Discover alive while hidden, so what was typed survives leaving it", () => {
    renderFrame();
    act(() => api.goDiscover());
    fireEvent.change(screen.getByRole("textbox", { name: "Search the catalogue" }), {
      target: { value: "lantern" },
    });
    act(() => api.goSettings());
    expect(screen.queryByRole("textbox", { name: "Search the catalogue" })).toBeNull(); // hidden
    act(() => api.goDiscover());
    expect((screen.getByRole("textbox", { name: "Search the catalogue" }) as HTMLInputElement).value).toBe(
      "lantern",
    );
  });
});

describe("preloading", () => {
  it("loads the views once, some seconds after the catalogue first has entries, and makes Discover", async () => {
    vi.useFakeTimers();
    const load = vi.fn(async () => ({ default: () => <p>Flows page</p> }));
    registerView("flows", lazyView(load));
    renderFrame();
    act(() => {
      api.catalogueHasEntries();
      api.catalogueHasEntries();
    });
    act(() => void vi.advanceTimersByTime(2400));
    expect(load).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(4200));
    expect(load).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".kav-kept[hidden]")).not.toBeNull();
    vi.useRealTimers();
  });
});
