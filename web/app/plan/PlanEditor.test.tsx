import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi, type Mock } from "vitest";

import { setContribRequest } from "../account/contrib";
import type { PlanVolume } from "../bridge/toolCommands";
import { planOverride, type PlanSeries } from "./plan";
import { PlanEditor, type SubmitCorrection } from "./PlanEditor";
import { PlanPopover } from "./PlanPopover";

afterEach(() => {
  cleanup();
  setContribRequest(null);
  localStorage.clear();
  document.documentElement.classList.remove("reduce-motion");
});

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const tens = (count: number): PlanVolume[] =>
  range(1, count).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10), count: 10 }));

function open(
  series: PlanSeries,
  extra: { focusVolume?: number; newChapters?: number[]; submit?: Mock<SubmitCorrection> } = {},
) {
  const submit = extra.submit ?? vi.fn<SubmitCorrection>(async () => ({}));
  const onClose = vi.fn();
  render(
    <PlanEditor
      series={series}
      centered
      focusVolume={extra.focusVolume}
      newChapters={extra.newChapters}
      submitCorrection={submit}
      onClose={onClose}
    />,
  );
  return { submit, onClose };
}

const row = (n: number) => screen.getByLabelText(`Vol. ${String(n).padStart(2, "0")}`) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (n: number, text: string) => fireEvent.change(row(n), { target: { value: text } });

describe("PlanEditor", () => {
  it("flags a chapter in two volumes and disables both saves", () => {
    open({
      id: 5,
      title: "Two",
      volumePlan: [
        { n: 1, chapters: [1, 2, 3] },
        { n: 2, chapters: [5, 6] },
      ],
    });
    expect(screen.getByText("2 volumes · 5 chapters")).toBeTruthy();
    type(1, "1-4");
    type(2, "4");
    expect(screen.getByRole("alert").textContent).toBe("Chapter 4 is in both Vol. 01 and Vol. 02.");
    expect(button("Save for me").disabled).toBe(true);
    expect(button("Save & suggest").disabled).toBe(true);
    // the row notes say what each volume was
    expect(screen.getByText("was 1-3")).toBeTruthy();
    type(2, "5-6, 6.5");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(button("Save for me").disabled).toBe(false);
  });

  it("checks each row's text, and Enter moves to the next row", () => {
    open({ id: 5, title: "Rows", volumePlan: tens(2) });
    type(1, "1-10, x");
    expect(screen.getByText("Use chapter numbers and ranges, like 1-7, 7.5.")).toBeTruthy();
    type(1, " , ");
    expect(screen.getByText("Add its chapters, or remove the volume.")).toBeTruthy();
    expect(button("Save for me").disabled).toBe(true);
    row(1).focus();
    fireEvent.keyDown(row(1), { key: "Enter" });
    expect(document.activeElement).toBe(row(2));
    // a new volume goes last and is the only one that can be removed
    fireEvent.click(button("Add volume"));
    expect(document.activeElement).toBe(row(3));
    expect(
      screen.getAllByRole("button", { name: /^Remove Vol/ }).map((b) => b.getAttribute("aria-label")),
    ).toEqual(["Remove Vol. 03"]);
    fireEvent.click(button("Remove Vol. 03"));
    expect(screen.queryByLabelText("Vol. 03")).toBeNull();
  });

  it("suggests a range for an announced volume; Use fills and focuses the row", () => {
    open(
      { id: 8, title: "Tens", volumePlan: tens(6), pendingVolumes: [{ n: 7 }, { n: 8 }] },
      { newChapters: [61, 75] },
    );
    expect(row(7).placeholder).toBe("Suggested: 61-70");
    expect(row(8).placeholder).toBe("Suggested: 71-75");
    expect(row(1).placeholder).toBe("e.g. 1-7, 7.5");
    expect(screen.getByText("Not in a volume yet: Ch. 61, 75")).toBeTruthy();
    // empty announced volumes are not counted
    expect(screen.getByText("6 volumes · 60 chapters")).toBeTruthy();
    fireEvent.click(button("Use 61-70"));
    expect(row(7).value).toBe("61-70");
    expect(document.activeElement).toBe(row(7));
    expect(screen.getByText("new volume, cover on MangaDex")).toBeTruthy();
    expect(screen.getByText("7 volumes · 70 chapters")).toBeTruthy();
  });

  it("focuses the volume asked for", () => {
    open({ id: 8, volumePlan: tens(3) }, { focusVolume: 2 });
    expect(document.activeElement).toBe(row(2));
    expect(screen.getByRole("heading").textContent).toBe("This series");
  });

  it("Save for me stores the override and closes", () => {
    const { onClose, submit } = open({ id: 9, title: "Mine", volumePlan: tens(2) });
    expect(button("Save for me").disabled).toBe(true);
    type(1, "1-11");
    type(2, "12-20");
    fireEvent.click(button("Save for me"));
    expect(planOverride(9)).toEqual({ add: { 11: 1 }, drop: [] });
    expect(onClose).toHaveBeenCalled();
    expect(submit).not.toHaveBeenCalled();
  });

  it("Save & suggest sends the plan, and the volume count only when it changed", async () => {
    const { submit } = open({ id: 11, title: "Sent", volumePlan: tens(2) });
    type(2, "11-19");
    fireEvent.change(
      screen.getByPlaceholderText("Where you checked it, e.g. the volume's table of contents"),
      {
        target: { value: " the back cover " },
      },
    );
    await act(async () => fireEvent.click(button("Save & suggest")));
    expect(submit).toHaveBeenCalledWith({
      kind: "edit",
      series_id: "11",
      series_title: "Sent",
      fields: {
        volumePlan: [
          { n: 1, chapters: range(1, 10) },
          { n: 2, chapters: range(11, 19) },
        ],
      },
      link: null,
      note: "the back cover",
    });
    expect(screen.getByText("Sent for review. +3 pts if it's approved.")).toBeTruthy();
    expect(screen.queryByPlaceholderText(/Where you checked it/)).toBeNull();
    expect(planOverride(11)).toEqual({ add: {}, drop: [20] });
    cleanup();

    const second = open({ id: 12, title: "More", volumePlan: tens(2) });
    fireEvent.click(button("Add volume"));
    type(3, "21-25");
    await act(async () => fireEvent.click(button("Save & suggest")));
    expect(second.submit.mock.calls[0]![0].fields).toEqual({
      volumePlan: [...tens(2).map(({ n, chapters }) => ({ n, chapters })), { n: 3, chapters: range(21, 25) }],
      volumes: 3,
    });
  });

  it("sends through the contribution call; a failure keeps the dialog open and stores nothing", async () => {
    const sent: { path: string; body: unknown }[] = [];
    let answer: () => unknown = () => Promise.reject(new Error(""));
    setContribRequest(async (path, options) => {
      sent.push({ path, body: JSON.parse(options?.body ?? "null") });
      return answer();
    });
    render(
      <PlanEditor series={{ id: 13, title: "Fails", volumePlan: tens(2) }} centered onClose={() => {}} />,
    );
    type(2, "11-21");
    await act(async () => fireEvent.click(button("Save & suggest")));
    expect(sent[0]).toEqual({
      path: "/api/contrib/submit",
      body: {
        kind: "edit",
        series_id: "13",
        series_title: "Fails",
        fields: {
          volumePlan: [
            { n: 1, chapters: range(1, 10) },
            { n: 2, chapters: range(11, 21) },
          ],
        },
        link: null,
        note: null,
      },
    });
    expect(screen.getByRole("alert").textContent).toBe("Couldn't send it. Try again.");
    expect(planOverride(13)).toBeNull();
    // editing clears the message; a service without contributions says so
    type(2, "11-22");
    expect(screen.queryByRole("alert")).toBeNull();
    answer = () => Promise.reject(new Error("HTTP 404"));
    await act(async () => fireEvent.click(button("Save & suggest")));
    expect(screen.getByRole("alert").textContent).toBe(
      "Contributions aren't available right now. Try again later.",
    );
    answer = () => ({ id: 1, kind: "edit", status: "pending" });
    await act(async () => fireEvent.click(button("Save & suggest")));
    expect(screen.getByText("Sent for review. +3 pts if it's approved.")).toBeTruthy();
    expect(planOverride(13)).toEqual({ add: { 21: 2, 22: 2 }, drop: [] });
  });

  it("goes back to the catalogue plan from an override in force", () => {
    const catalogPlan = tens(2);
    open({
      id: 14,
      title: "Edited",
      catalogPlan,
      volumePlan: [
        { n: 1, chapters: range(1, 11) },
        { n: 2, chapters: range(12, 20) },
      ],
      planEdited: 1,
    });
    expect(screen.getByText("was 1-10")).toBeTruthy();
    fireEvent.click(button("Back to the catalog plan"));
    expect(row(1).value).toBe("1-10");
    expect(screen.queryByRole("button", { name: "Back to the catalog plan" })).toBeNull();
    expect(button("Save & suggest").disabled).toBe(true);
    // changed from what it opened with, so it can be saved: that clears the override
    expect(button("Save for me").disabled).toBe(false);
  });
});

describe("PlanPopover", () => {
  it("closes on Escape, on its button and when the close signal changes, giving focus back", () => {
    document.documentElement.classList.add("reduce-motion");
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const onClose = vi.fn();
    const view = (signal: number) => (
      <PlanPopover title="Source" anchor={opener} closeSignal={signal} onClose={onClose}>
        <button type="button">Inside</button>
      </PlanPopover>
    );
    const { rerender, unmount } = render(view(0));
    expect(screen.getByText("Against the volume plan")).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("button", { name: "Inside" }), { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close details" }));
    rerender(view(0));
    expect(onClose).toHaveBeenCalledTimes(2);
    rerender(view(1));
    expect(onClose).toHaveBeenCalledTimes(3);
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
