import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { OpdsSection } from "./OpdsSection";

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
    expect((on as HTMLInputElement).checked).toBe(false);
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

  it("changing the port of a running server restarts it and reports the port", async () => {
    localStorage.setItem("kavrel.opds.enabled", "1");
    const { calls } = host("secret", RUNNING);
    render(<OpdsSection />);
    await screen.findByText("Point your reader app at:");
    const port = screen.getByLabelText("Port");
    fireEvent.change(port, { target: { value: "abc" } });
    fireEvent.blur(port);
    await screen.findByText("Sharing on — port 4568.");
    expect(calls.find((c) => c.cmd === "opds_start")?.args.port).toBe(4568);
    expect(localStorage.getItem("kavrel.opds.port")).toBe("4568");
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
