import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { OpdsSection, RELAY_SILENT, RELAY_WAIT_MS } from "./OpdsSection";

const RUNNING = {
  running: true,
  port: 4568,
  auth: true,
  urls: ["http://127.0.0.1:4568/opds", "http://10.1.1.5:4568/opds"],
};

function host(pass: string | null, status = { running: false, port: 0, auth: false, urls: [] as string[] }) {
  let secret = pass;
  return installFakeBridge({
    "plugin:secrets|get": () => secret,
    "plugin:secrets|set": (a) => void (secret = String(a.value)),
    "plugin:secrets|delete": () => void (secret = null),
    opds_status: () => status,
    opds_start: () => RUNNING,
    opds_stop: () => ({ running: false, port: 0, auth: false, urls: [] }),
    opds_tunnel_stop: () => null,
    opds_tunnel_start: () => ({ running: true, connected: false }),
    opds_tunnel_status: () => ({ running: true, connected: false }),
    opds_clients: () => [],
    opds_qr: () => '<?xml version="1.0"?><svg width="10" height="10"><rect/></svg>',
  });
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("kavrel.roots", JSON.stringify(["/lib"]));
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

describe("OPDS section", () => {
  it("enabling without a password never starts the server and says why", async () => {
    const { calls } = host(null);
    render(<OpdsSection />);
    const on = await screen.findByRole("switch", { name: "Enable sharing" });
    fireEvent.click(on);
    await screen.findByText("Set a password to share on your network.");
    expect(calls.some((c) => c.cmd === "opds_start")).toBe(false);
    expect(localStorage.getItem("kavrel.opds.enabled")).toBe("0");
    expect(on.getAttribute("aria-checked")).toBe("false");
  });

  it("emptying the password of a running server and leaving the field stops it with the same message", async () => {
    localStorage.setItem("kavrel.opds.enabled", "1");
    const { calls } = host("secret", RUNNING);
    render(<OpdsSection />);
    await screen.findByText("Point your reader app at:");
    const pass = screen.getByLabelText("password");
    fireEvent.change(pass, { target: { value: "" } });
    fireEvent.blur(pass);
    await screen.findByText("Set a password to share on your network.");
    expect(calls.some((c) => c.cmd === "opds_stop")).toBe(true);
    expect(calls.some((c) => c.cmd === "opds_start")).toBe(false);
    expect(screen.queryByText("Point your reader app at:")).toBeNull();
    expect(localStorage.getItem("kavrel.opds.enabled")).toBe("0");
  });

  it("refuses a port it can't use with a hint, and restarts a running server on a good one", async () => {
    localStorage.setItem("kavrel.opds.enabled", "1");
    const { calls } = host("secret", RUNNING);
    render(<OpdsSection />);
    await screen.findByText("Point your reader app at:");
    const port = screen.getByLabelText("Port");
    for (const bad of ["abc", "80", "70000", ""]) {
      fireEvent.change(port, { target: { value: bad } });
      fireEvent.blur(port);
      expect(screen.getByRole("alert").textContent, bad).toBe("Use a port from 1024 to 65535.");
    }
    expect(calls.some((c) => c.cmd === "opds_start")).toBe(false);
    fireEvent.change(port, { target: { value: "5123" } });
    expect(screen.queryByText("Use a port from 1024 to 65535.")).toBeNull();
    fireEvent.blur(port);
    await screen.findByText("Sharing on — port 4568.");
    expect(calls.find((c) => c.cmd === "opds_start")?.args.port).toBe(5123);
    expect(localStorage.getItem("kavrel.opds.port")).toBe("5123");
  });

  it("keeps an error until the next action, and ends a relay's silence with a message", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      localStorage.setItem("kavrel.opds.enabled", "1");
      localStorage.setItem("kavrel.opds.remote", "1");
      host("secret", RUNNING);
      render(<OpdsSection />);
      await screen.findByText(/Connecting…/);
      await act(() => vi.advanceTimersByTimeAsync(RELAY_WAIT_MS + 100));
      expect(screen.getByRole("alert").textContent).toBe(RELAY_SILENT);
      expect(screen.getByText(/Not connected/)).toBeTruthy();
      // Signed out: remote access is refused, and the refusal stays on screen.
      const remote = () => screen.getByRole("switch", { name: "Remote access" });
      fireEvent.click(remote());
      // The switch takes no click while turning off; then it is turned on again.
      await waitFor(() => expect(remote().getAttribute("aria-busy")).toBeNull());
      expect(remote().getAttribute("aria-checked")).toBe("false");
      fireEvent.click(remote());
      await screen.findByText("Sign in to enable remote access.");
      await act(() => vi.advanceTimersByTimeAsync(10_000));
      expect(screen.getByRole("alert").textContent).toBe("Sign in to enable remote access.");
      expect(screen.getByRole("switch", { name: "Remote access" }).getAttribute("aria-checked")).toBe(
        "false",
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it("draws the pairing code only after Show code, and not again when the section opens anew", async () => {
    const { calls } = host("secret", RUNNING);
    const view = render(<OpdsSection />);
    await screen.findByText("Point your reader app at:");
    expect(calls.some((c) => c.cmd === "opds_qr")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Show code" }));
    const code = await screen.findByRole("img", { name: "Pairing code" });
    expect(code.innerHTML).toBe(
      '<svg width="100%" height="100%" preserveAspectRatio="xMidYMid meet"><rect></rect></svg>',
    );
    const payload = JSON.parse(String(calls.find((c) => c.cmd === "opds_qr")?.args.url));
    expect(payload).toEqual({ v: 1, m: "lan", url: RUNNING.urls[1], u: "", p: "secret" });
    expect(screen.getByText("scan in the kavrel app")).toBeTruthy();
    view.unmount();
    render(<OpdsSection />);
    await screen.findByText("Point your reader app at:");
    await waitFor(() => expect(screen.getByRole("button", { name: "Show code" })).toBeTruthy());
    expect(screen.queryByRole("img", { name: "Pairing code" })).toBeNull();
  });
});
