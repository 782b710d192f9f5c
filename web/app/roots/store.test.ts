import { afterEach, describe, expect, it } from "vitest";

import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import {
  downloadRoot,
  refreshRootInfo,
  resetRootInfoForTests,
  storedRoots,
  storeRoots,
  withRoot,
} from "./store";

afterEach(() => {
  removeFakeBridge();
  localStorage.clear();
  resetRootInfoForTests();
});

describe("stored roots", () => {
  it("falls back to the single root and rewrites it with the first", () => {
    localStorage.setItem("kavrel.root", "/old");
    expect(storedRoots()).toEqual(["/old"]);
    storeRoots(withRoot(withRoot(["/a", ""], "/b"), "/a"));
    expect(storedRoots()).toEqual(["/a", "/b"]);
    expect(localStorage.getItem("kavrel.root")).toBe("/a");
  });

  it("sends downloads to the first root once the chosen one is gone", () => {
    storeRoots(["/a", "/b"]);
    localStorage.setItem("kavrel.downloadRoot", "/gone");
    expect(downloadRoot()).toBe("/a");
  });
});

describe("refreshRootInfo", () => {
  it("reports a remembered network root that reads as a local folder as offline", async () => {
    localStorage.setItem("kavrel.library.networkRoots", JSON.stringify(["/mnt/nas"]));
    installFakeBridge({
      library_root_info: () => [
        { path: "/mnt/nas", network: false, online: true, fs: "" },
        { path: "/mnt/dav", network: true, online: true, fs: "fuse" },
        { path: "/home/m", network: false, online: true, fs: "" },
      ],
    });
    const info = await refreshRootInfo(["/mnt/nas", "/mnt/dav", "/home/m"]);
    expect(info).toEqual({
      "/mnt/nas": { network: true, online: false, fs: "" },
      "/mnt/dav": { network: true, online: true, fs: "fuse" },
      "/home/m": { network: false, online: true, fs: "" },
    });
    expect(JSON.parse(localStorage.getItem("kavrel.library.networkRoots")!).sort()).toEqual([
      "/mnt/dav",
      "/mnt/nas",
    ]);
  });
});
