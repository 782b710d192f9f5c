import "fake-indexeddb/auto";
import { cleanup, waitFor } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetDbForTests } from "../app/bridge/storage";
import { installFakeBridge, removeFakeBridge } from "../app/testing/fakeBridge";
import { renderFrame } from "../app/testing/renderFrame";
import { announceBadges, profileService } from "./ProfileHost";
import "./profileRegister";

const sent: { path: string; body: Record<string, unknown> | null }[] = [];
vi.mock("../app/account/client", async (original) => ({
  ...(await original<typeof import("../app/account/client")>()),
  authedRequest: async (path: string, init?: RequestInit) => {
    sent.push({ path, body: init?.body ? JSON.parse(String(init.body)) : null });
    return { username: "robin", settings: { public: true } };
  },
}));

beforeEach(() => {
  localStorage.clear();
  resetDbForTests();
  globalThis.indexedDB = new IDBFactory();
  sent.length = 0;
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
  profileService().stop();
});

describe("the frame's profile", () => {
  it("publishes the version the shell reports, not a fixed one", async () => {
    installFakeBridge({ "plugin:app|version": () => "9.9.9" });
    const api = renderFrame();
    await waitFor(() => expect(api.appVersion).toBe("9.9.9"));
    const service = profileService();
    service.setUser("u1");
    await waitFor(() => expect(service.me?.username).toBe("robin"));
    await service.publishNow();
    expect(sent.at(-1)).toMatchObject({ path: "/api/profile/me", body: { version: "9.9.9" } });
  });

  it("starts from the build's version before the shell answers", () => {
    const api = renderFrame();
    expect(api.appVersion).toBe(__KAVREL_VERSION__);
  });

  it("introduces badges once instead of celebrating, then celebrates what is new", () => {
    expect(announceBadges({ beta: 1 }, () => {})).toEqual([]);
    expect(localStorage.getItem("kavrel.badges.announced")).toBe("1");
    expect(announceBadges({ beta: 1, curator: 2 }, () => {}).map((b) => b.id)).toEqual(["curator"]);
    expect(announceBadges({ beta: 1, curator: 2 }, () => {})).toEqual([]);
  });
});
