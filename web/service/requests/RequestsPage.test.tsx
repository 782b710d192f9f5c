import { act, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { setContribRequest } from "../../app/account/contrib";
import { resetClientForTests, saveDesktopAuth } from "../../app/account/client";
import { renderFrame } from "../../app/testing/renderFrame";
import { registerView } from "../../app/views";
import RequestsPage from "./RequestsPage";

beforeAll(() => registerView("requests", RequestsPage));
beforeEach(async () => {
  localStorage.clear();
  localStorage.setItem(
    "kavrel.catalog.index",
    JSON.stringify([{ id: 7, title: "Tide Atlas", author: "Rin Sato", vols: 2 }]),
  );
  resetClientForTests();
  await saveDesktopAuth("tok", { id: "u1", email: "", name: "Robin", imageUrl: "" });
  setContribRequest(async (path) => {
    if (path.startsWith("/api/requests")) return { requests: [] };
    if (path === "/api/contrib/mine") return { items: [] };
    return null;
  });
});
afterEach(() => setContribRequest(null));

describe("openRequests", () => {
  it("opens a tab with its seed once; coming back later starts afresh", async () => {
    const frame = renderFrame();
    await waitFor(() => expect(frame.accountState.user?.id).toBe("u1"));
    act(() => frame.openRequests({ tab: "requests", type: "feature", title: "Bulk tags" }));
    const title = await screen.findByPlaceholderText("e.g. Bulk-organize a whole library at once");
    expect((title as HTMLInputElement).value).toBe("Bulk tags");
    expect(screen.getByRole("button", { name: "Feature" }).getAttribute("aria-pressed")).toBe("true");

    act(() => frame.openRequests({ tab: "contribute", seriesId: 7 }));
    await screen.findByText("Rin Sato");
    expect(screen.getByRole("tab", { name: "Contribute" }).getAttribute("aria-selected")).toBe("true");

    act(() => frame.setView("library"));
    act(() => frame.setView("requests"));
    await screen.findByRole("heading", { name: "Ask for a series or a feature" });
    expect((screen.getByPlaceholderText("e.g. Vinland Saga") as HTMLInputElement).value).toBe("");
  });
});
