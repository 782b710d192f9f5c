import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: string[] = [];
let answer: (q: string) => Promise<Response> = async () => new Response("{}");
vi.mock("../app/account/client", () => ({
  optionalAuthGet: (path: string) => {
    calls.push(path);
    return answer(new URL(path, "http://x").searchParams.get("q") ?? "");
  },
}));

import { ReaderSearch } from "./ReaderSearch";

const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });

beforeEach(() => {
  calls.length = 0;
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const field = () => screen.getByRole("combobox", { name: "Find a reader by username" });
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });

describe("ReaderSearch", () => {
  it("sends nothing for one letter, and one request 250 ms after the last key", async () => {
    answer = async (q) => json({ results: [{ username: `${q}-one` }, { username: `${q}-two` }] });
    render(<ReaderSearch onOpen={() => {}} />);
    type("a");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(calls).toEqual([]);
    type("ab");
    await act(() => vi.advanceTimersByTimeAsync(100));
    type("abc");
    await act(() => vi.advanceTimersByTimeAsync(249));
    expect(calls).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls).toEqual(["/api/profile/search?q=abc"]);
    expect(screen.getByRole("option", { name: "abc-one" }).getAttribute("aria-selected")).toBe("true");
  });

  it("drops results that arrive after the text changed", async () => {
    let release: (r: Response) => void = () => {};
    answer = (q) =>
      q === "ab"
        ? new Promise((r) => (release = r))
        : Promise.resolve(json({ results: [{ username: "abd-hit" }] }));
    render(<ReaderSearch onOpen={() => {}} />);
    type("ab");
    await act(() => vi.advanceTimersByTimeAsync(250));
    type("abd");
    await act(() => vi.advanceTimersByTimeAsync(250));
    await act(async () => release(json({ results: [{ username: "late-one" }] })));
    expect(screen.queryByRole("option", { name: "late-one" })).toBeNull();
    expect(screen.getByRole("option", { name: "abd-hit" })).toBeTruthy();
  });

  it("opens the typed name with Enter when the service fails, and arrows pick a result", async () => {
    const onOpen = vi.fn();
    answer = async () => new Response("down", { status: 503 });
    render(<ReaderSearch onOpen={onOpen} />);
    type("robin");
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(screen.getByText("Press Enter to open robin's profile.")).toBeTruthy();
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onOpen).toHaveBeenCalledWith("robin");
    expect((field() as HTMLInputElement).value).toBe("");

    answer = async () => json({ results: [{ username: "mia" }, { username: "mika" }] });
    type("mi");
    await act(() => vi.advanceTimersByTimeAsync(250));
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onOpen).toHaveBeenLastCalledWith("mika");
  });

  it("says when nobody has that name, and clears when disabled", async () => {
    answer = async () => json({ results: [] });
    const { rerender } = render(<ReaderSearch onOpen={() => {}} />);
    type("zz");
    expect(screen.getByText("Searching…")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(screen.getByText("No public profile with that name.")).toBeTruthy();
    rerender(<ReaderSearch onOpen={() => {}} enabled={false} />);
    expect((field() as HTMLInputElement).value).toBe("");
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});
