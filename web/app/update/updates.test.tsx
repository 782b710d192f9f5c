import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { DownloadEvent, Update } from "../plugins/updater";
import { UpdateDialog } from "./UpdateDialog";
import {
  installableUpdate,
  installUpdate,
  offerUpdate,
  parseNotes,
  pendingUpdate,
  setPendingUpdate,
  resetUpdatesForTests,
  currentOffer,
  type UpdateProgress,
} from "./updates";

afterEach(() => {
  cleanup();
  resetUpdatesForTests();
});

function fakeUpdate(download: (onEvent: (e: DownloadEvent) => void) => Promise<void>): Update {
  return {
    rid: 3,
    version: "0.12.0",
    currentVersion: "0.11.0",
    date: "2026-12-20",
    body: "  • Reader: faster page turns\n",
    rawJson: {},
    downloadAndInstall: download,
    close: vi.fn(async () => {}),
  } as unknown as Update;
}

describe("updates", () => {
  it("reads release notes with and without a lead", () => {
    expect(
      parseNotes(
        "• Reader: pages turn faster\n\n- Fixed the library scan\n*   Note:no blank after the colon\nA very long lead that goes on and on for far more than sixty characters: text\n",
      ),
    ).toEqual([
      { lead: "Reader", text: "pages turn faster" },
      { lead: "", text: "Fixed the library scan" },
      { lead: "", text: "Note:no blank after the colon" },
      { lead: "", text: "A very long lead that goes on and on for far more than sixty characters: text" },
    ]);
    expect(parseNotes("  \n")).toEqual([]);
  });

  it("reports progress without a total, and closes the update only after it installed", async () => {
    const seen: UpdateProgress[] = [];
    const update = fakeUpdate(async (on) => {
      on({ event: "Started", data: { contentLength: null } });
      on({ event: "Progress", data: { chunkLength: 100 } });
      on({ event: "Progress", data: { chunkLength: 50 } });
      on({ event: "Finished" });
    });
    expect(await installUpdate(update, (p) => seen.push(p))).toEqual({ status: "installed" });
    expect(seen).toEqual([
      { downloaded: 0, total: 0, finished: false },
      { downloaded: 100, total: 0, finished: false },
      { downloaded: 150, total: 0, finished: false },
      { downloaded: 150, total: 0, finished: true },
    ]);
    expect(update.close).toHaveBeenCalledTimes(1);

    const refused = fakeUpdate(async () => {
      throw "The update's signature does not match: the package was refused";
    });
    expect(await installUpdate(refused, () => {})).toEqual({
      status: "error",
      message: "The update's signature does not match: the package was refused",
    });
    expect(refused.close).not.toHaveBeenCalled();
    expect(await installUpdate(null, () => {})).toEqual({
      status: "error",
      message: "No update is ready to install.",
    });
  });

  it("ignores Escape while downloading and closes as installed from the ready state", async () => {
    let finish = () => {};
    const update = fakeUpdate((on) => {
      on({ event: "Started", data: { contentLength: 1000 } });
      on({ event: "Progress", data: { chunkLength: 250 } });
      return new Promise<void>((r) => (finish = r));
    });
    const message = offerUpdate(update);
    render(<UpdateDialog offer={currentOffer()!} />);
    expect(screen.getByText("Kavrel 0.12.0 is here")).toBeTruthy();
    expect(screen.getByLabelText("What's new in 0.12.0").textContent).toContain("faster page turns");
    await act(async () => fireEvent.click(screen.getByText("Update now")));
    expect(screen.getByText("25%")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(currentOffer()).not.toBeNull();
    await act(async () => finish());
    expect(screen.getByText("Kavrel 0.12.0 is installed")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(currentOffer()).toBeNull();
    expect(await message).toBe("Kavrel 0.12.0 is installed — it opens the next time you launch Kavrel.");
  });

  it("answers what to tell the user after Later and after a failure", async () => {
    const update = fakeUpdate(async () => {
      throw new Error("boom");
    });
    // Never downloaded: on offer, not "ready".
    const later = offerUpdate(update);
    currentOffer()!.close("later");
    expect(await later).toBe("Kavrel 0.12.0 is available — install it anytime from the banner or Settings.");
    const failed = offerUpdate(update);
    currentOffer()!.close("failed");
    expect(await failed).toBe("Kavrel 0.12.0 didn't install. Try again from the banner or here.");
  });

  it.each([
    ["a download that broke off stays on offer", false, false, "Try again from the banner or here."],
    [
      "a package refused once it arrived leaves the banner",
      true,
      true,
      "Check for updates in Settings to try again.",
    ],
    [
      "a refusal answered before its last progress event also leaves the banner",
      false,
      true,
      "Check for updates in Settings to try again.",
    ],
  ])("%s", async (_case, finished, refused, advice) => {
    const arrived = refused;
    const update = fakeUpdate(async (on) => {
      on({ event: "Started", data: { contentLength: 10 } });
      if (finished) on({ event: "Finished" });
      throw new Error(refused ? "The update's signature does not match: the package was refused" : "reset");
    });
    setPendingUpdate(update);
    expect(installableUpdate()).toBe(update);
    const failed = offerUpdate(update);
    expect((await installUpdate(update, () => {})).status).toBe("error");
    currentOffer()!.close("failed");
    expect(await failed).toBe(`Kavrel 0.12.0 didn't install. ${advice}`);
    expect(installableUpdate()).toBe(arrived ? null : update);
    // The plug-ins' notes of the feed are still at hand.
    expect(pendingUpdate()).toBe(update);
  });
});
