// Read Together's page sharing: a guest lacking the volume views the host's shared page, the road
// run by togetherSharing.mjs inside a network namespace of its own. Screenshots land in
// KAVREL_E2E_SHOTS.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

const shots = process.env.KAVREL_E2E_SHOTS || join(tmpdir(), "kavrel-e2e-shots");
mkdirSync(shots, { recursive: true });

test("a guest lacking the volume views the host's shared page", { timeout: 240000 }, async (t) => {
  // Chromium gathers no ICE candidate on loopback alone, so the namespace also gets a veth pair
  // whose two ends both stay inside it: a cable to nowhere, and nothing leaves the namespace. No
  // IPv6 there: its link-local addresses would arrive a second or two later, and Chromium takes
  // that for a changed network and fails a request under way (net::ERR_NETWORK_CHANGED).
  const net =
    "(echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6; echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6) 2>/dev/null; " +
    "ip link set lo up && ip link add rt0 type veth peer name rt1 && ip addr add 10.201.0.1/24 dev rt0 && " +
    "ip link set rt0 up && ip link set rt1 up && ip route add default dev rt0";
  const probe = spawnSync("unshare", ["-rn", "sh", "-c", net], { encoding: "utf8" });
  if (probe.status !== 0) {
    t.skip(`no network namespace here (unshare -rn: ${(probe.stderr || "").trim() || probe.status})`);
    return;
  }
  const script = join(dirname(fileURLToPath(import.meta.url)), "togetherSharing.mjs");
  const child = spawn("unshare", ["-rn", "sh", "-c", `${net} && exec "${process.execPath}" "${script}"`], {
    env: { ...process.env, KAVREL_E2E_SHOTS: shots },
    stdio: ["ignore", "inherit", "inherit"],
  });
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 230000);
    child.on("exit", (c) => {
      clearTimeout(timer);
      resolve(c);
    });
  });
  assert.equal(code, 0, "the page-sharing road failed inside the namespace");
});
