import { act, cleanup, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { Frame, useFrame } from "../app/Frame";
import { SignInOverlay } from "./SignInOverlay";

const REFUSED = "url not allowed on the configured scope: https://service.kavrel.invalid/api/desktop/start";
const NOTE = /The code expires in 10 minutes/;

function OpenSignIn() {
  const frame = useFrame();
  useEffect(() => frame.openSignIn(), []); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}

beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal("open", vi.fn());
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

it.each([
  {
    name: "a request the shell refuses",
    start: () => Promise.reject(new TypeError(REFUSED)),
    status: "Could not create desktop link code",
    detail: `Details: ${REFUSED}`,
  },
  {
    name: "a service that answers 503",
    start: async () => new Response("{}", { status: 503 }),
    status: "Could not create desktop link code (503)",
    detail: null,
  },
])("a link code that cannot be made ($name) shows the step's text, and no code expiry", async (c) => {
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string) =>
      String(url).endsWith("/api/desktop/start")
        ? c.start()
        : Promise.resolve(new Response(null, { status: 404 })),
    ),
  );
  render(
    <Frame>
      <OpenSignIn />
      <SignInOverlay />
    </Frame>,
  );
  expect(await screen.findByText(c.status)).toBeTruthy();
  if (c.detail) expect(screen.getByText(c.detail)).toBeTruthy();
  else expect(screen.queryByText(/^Details:/)).toBeNull();
  expect(screen.queryByText(NOTE)).toBeNull();
});

it("a link code that was made shows its expiry", async () => {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) =>
      String(url).endsWith("/api/desktop/start")
        ? new Response('{"code":"ABCDEFGHIJKL","secret":"s"}', { status: 200 })
        : new Response('{"status":"pending"}', { status: 200 }),
    ),
  );
  render(
    <Frame>
      <OpenSignIn />
      <SignInOverlay />
    </Frame>,
  );
  expect(await screen.findByText("ABCD-EFGH-IJKL")).toBeTruthy();
  await act(async () => {});
  expect(screen.getByText(NOTE)).toBeTruthy();
  expect(screen.queryByText(/^Details:/)).toBeNull();
});
