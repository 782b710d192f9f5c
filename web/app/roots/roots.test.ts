import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { resetDbForTests } from "../bridge/storage";
import { currentToasts, dismiss } from "../pieces/toasts";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { resetScanForTests } from "../model/scan";
import { bindRootsFrame, reconnectRoot, removeLibraryFolder, rootsState, type RootsFrame } from "./roots";
import { resetRootInfoForTests, setRemote, storedRoots, storeRoots } from "./store";

const MOUNT_MESSAGE =
  'Connect the share from your file manager (or fstab), then add it with "Folder on this computer".';

function fakeFrame(selected: string | null, answer = true) {
  const state = { selected, library: [] as unknown[], asked: [] as string[] };
  const frame: RootsFrame = {
    library: () => state.library as never,
    setLibrary: (list) => (state.library = list),
    showLibrary: () => {},
    selectedRoot: () => state.selected,
    clearSelectedRoot: () => (state.selected = null),
    askConfirm: async (r) => {
      state.asked.push(r.title);
      return answer;
    },
  };
  bindRootsFrame(frame);
  return state;
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  resetDbForTests();
  installFakeBridge({
    library_scan_begin: () => null,
    watch_library: () => null,
    library_root_info: ({ roots }) =>
      (roots as string[]).map((path) => ({ path, network: false, online: true, fs: "" })),
    scan_library_stat: () => [],
    library_bytes: () => 0,
    net_mount: () => {
      throw MOUNT_MESSAGE;
    },
  });
});
afterEach(() => {
  removeFakeBridge();
  bindRootsFrame(null);
  localStorage.clear();
  resetScanForTests();
  resetRootInfoForTests();
  for (const t of currentToasts()) dismiss(t.id);
});

describe("roots", () => {
  it("removing the selected root asks, forgets its records and clears the selection", async () => {
    storeRoots(["/a", "/b"]);
    setRemote("/b", { url: "smb://nas/b", user: "", protocol: "smb", label: "nas" });
    const frame = fakeFrame("/b");
    await removeLibraryFolder("/b");
    expect(frame.asked).toEqual(["Remove library"]);
    expect(storedRoots()).toEqual(["/a"]);
    expect(localStorage.getItem("kavrel.library.remotes")).toBe("{}");
    expect(frame.selected).toBeNull();
    expect(rootsState()).toMatchObject({ scanning: false, scanStatus: "" });
  });

  it("a declined removal keeps the root", async () => {
    storeRoots(["/a"]);
    fakeFrame(null, false);
    await removeLibraryFolder("/a");
    expect(storedRoots()).toEqual(["/a"]);
  });

  it("reconnecting shows the mount's own message and yields false", async () => {
    storeRoots(["/mnt/nas"]);
    setRemote("/mnt/nas", { url: "smb://nas/manga", user: "", protocol: "smb", label: "nas" });
    fakeFrame(null);
    expect(await reconnectRoot("/mnt/nas")).toBe(false);
    expect(currentToasts().map((t) => [t.kind, t.message])).toEqual([["error", MOUNT_MESSAGE]]);
    expect(await reconnectRoot("/no/remote")).toBe(false);
  });
});
