import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { useModalDialog } from "./dialogs";
import { Frame, type FrameApi } from "../Frame";
import { renderFrame } from "../testing/renderFrame";
import { currentToasts, dismiss, pause, push, resume } from "./toasts";

afterEach(() => {
  cleanup();
  for (const t of currentToasts()) dismiss(t.id);
  vi.useRealTimers();
});

async function ask(api: FrameApi, request: Parameters<FrameApi["askConfirm"]>[0]) {
  let answer: Promise<unknown>;
  await act(async () => {
    answer = api.askConfirm(request);
  });
  return () => answer;
}

describe("confirmation dialog through askConfirm", () => {
  it("answers each request's shape for confirm and cancel", async () => {
    const api = renderFrame();
    const cases: [Parameters<FrameApi["askConfirm"]>[0], "ok" | "cancel" | "escape" | "dim", unknown][] = [
      [{ title: "Remove?" }, "ok", true],
      [{ title: "Remove?" }, "escape", false],
      [{ title: "Name", input: { defaultValue: "  Vol 1  " } }, "ok", "Vol 1"],
      [{ title: "Name", input: {} }, "cancel", null],
      [
        { title: "Keep?", checkbox: { label: "Also files", defaultChecked: true } },
        "ok",
        { confirmed: true, checked: true },
      ],
      [{ title: "Keep?", checkbox: { label: "Also files" } }, "dim", { confirmed: false, checked: false }],
      [
        { title: "Get", volumes: [{ n: 1, chapters: [1, 2], sizeBytes: 0 }] },
        "ok",
        { confirmed: true, checked: false, volumes: null },
      ],
      [{ title: "Get", volumes: [] }, "cancel", { confirmed: false, checked: false, volumes: null }],
    ];
    for (const [request, how, expected] of cases) {
      const answer = await ask(api, request);
      const dialog = screen.getByRole("dialog");
      if (how === "ok") fireEvent.click(screen.getByRole("button", { name: request.okLabel ?? "Confirm" }));
      else if (how === "cancel") fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      else if (how === "escape") fireEvent.keyDown(dialog, { key: "Escape" });
      else fireEvent.pointerDown(dialog.parentElement!);
      await expect(answer()).resolves.toEqual(expected);
      expect(screen.queryByRole("dialog")).toBeNull();
    }
  });

  it("picks volumes in ascending order and names the count on the button", async () => {
    const api = renderFrame();
    const volumes = [3, 1, 2].map((n) => ({ n, chapters: [n * 10, n * 10 + 9], sizeBytes: 2048 }));
    const answer = await ask(api, { title: "Download", volumes, okLabel: "Download" });
    fireEvent.click(screen.getByRole("button", { name: "Choose volumes" }));
    fireEvent.click(screen.getByRole("checkbox", { name: /Vol\. 03/ }));
    expect(screen.getByRole("button", { name: "Download 1 volume" })).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: /Vol\. 01/ }));
    expect(screen.getByText("Select volumes · 2")).toBeTruthy();
    expect(screen.getByRole("checkbox", { name: /Vol\. 01/ }).textContent).toContain("Ch. 10-19 · 2 KB");
    fireEvent.click(screen.getByRole("button", { name: "Download 2 volumes" }));
    await expect(answer()).resolves.toEqual({ confirmed: true, checked: false, volumes: [1, 3] });
  });

  it("refuses a blank name by button and Enter; Enter on Cancel only cancels", async () => {
    const api = renderFrame();
    const answer = await ask(api, { title: "Name", input: {} });
    const field = screen.getByRole("textbox");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Confirm" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    const cancel = screen.getByRole("button", { name: "Cancel" });
    fireEvent.keyDown(cancel, { key: "Enter" });
    fireEvent.click(cancel); // what the browser does for Enter on a button
    await expect(answer()).resolves.toBeNull();
  });
});

function Dialog({ name, onClose }: { name: string; onClose?: () => void }) {
  const { headingId, props } = useModalDialog();
  return (
    <div {...props}>
      <h2 id={headingId}>{name}</h2>
      <button type="button">{name} first</button>
      <button type="button" onClick={onClose}>
        {name} last
      </button>
    </div>
  );
}

describe("focus traps", () => {
  it("cycle Tab in the upper dialog only and give focus back in order", () => {
    function Stack({ upper }: { upper: boolean }) {
      return (
        <>
          <button type="button">opener</button>
          <Dialog name="Lower" />
          {upper && <Dialog name="Upper" />}
        </>
      );
    }
    const { rerender } = render(<Stack upper={false} />);
    const lower = screen.getByRole("dialog", { name: "Lower" });
    expect(document.activeElement).toBe(lower);
    screen.getByRole("button", { name: "Lower last" }).focus();
    rerender(<Stack upper={true} />);
    const upper = screen.getByRole("dialog", { name: "Upper" });
    expect(document.activeElement).toBe(upper);
    const tab = (shift = false) =>
      fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: shift });
    tab(true); // Shift+Tab on the dialog itself goes to the last
    expect(document.activeElement?.textContent).toBe("Upper last");
    tab();
    expect(document.activeElement?.textContent).toBe("Upper first");
    tab(true);
    expect(document.activeElement?.textContent).toBe("Upper last");
    rerender(<Stack upper={false} />);
    expect(document.activeElement?.textContent).toBe("Lower last");
    tab();
    expect(document.activeElement?.textContent).toBe("Lower first");
  });
});

describe("toasts", () => {
  it("dismiss after their time, pause while pointed at, and run their action", () => {
    vi.useFakeTimers();
    const action = vi.fn();
    const a = push("Saved", { kind: "success" });
    const b = push("Failed", { kind: "error", duration: 1000, action: { onClick: action } });
    push("Sticky", { duration: 0 });
    pause(b);
    vi.advanceTimersByTime(4300);
    expect(currentToasts().map((t) => t.message)).toEqual(["Failed", "Sticky"]);
    resume(b);
    vi.advanceTimersByTime(999);
    expect(currentToasts()).toHaveLength(2);
    vi.advanceTimersByTime(2);
    expect(currentToasts().map((t) => t.message)).toEqual(["Sticky"]);
    expect(a).toBeLessThan(b);
    render(<Frame />);
    act(() => void push("Undo me", { action: { onClick: action } }));
    fireEvent.click(screen.getByRole("button", { name: "View" }));
    expect(action).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Undo me")).toBeNull();
    expect(screen.getByText("Sticky").closest("[role=status]")).toBeTruthy();
  });
});
