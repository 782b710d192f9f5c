// The OPDS section on a page of its own (the settings page will hold it), against the real core:
// no password never starts the server; an e-reader reads the catalogue; a port change restarts
// it; a busy port shows the back end's message; remote access asks for the account, then reaches
// the catalogue through a stand-in relay over wss, and says "Connecting…" once the relay is gone.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { startFakeService } from "./fakeService.mjs";
import { generateLibrary, SERIES } from "./library.mjs";
import {
  freePort,
  untilPasses,
  launchBrowser,
  openLibrary,
  signInThroughPanel,
  startTesthost,
  until,
} from "./support.mjs";

const top = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
let lib;
let work;
let fake;
let relay;
let host;
let browser;

/** The built front end with the test page beside it, in a folder of its own. */
function buildPage(dir) {
  cpSync(process.env.KAVREL_WEB_DIST, dir, { recursive: true });
  const page = join(work, "page");
  execFileSync(
    process.execPath,
    [join(top, "web/node_modules/vite/bin/vite.js"), "build", "--outDir", page, "--emptyOutDir"],
    {
      cwd: join(top, "web"),
      env: { ...process.env, KAVREL_TEST_PAGE: "app/testing/opds.html" },
      stdio: ["ignore", "ignore", "inherit"],
    },
  );
  cpSync(join(page, "app"), join(dir, "app"), { recursive: true });
  cpSync(join(page, "assets"), join(dir, "assets"), { recursive: true });
}

/** The stand-in relay over wss on a free port, its events collected. */
async function startRelay(cert, key) {
  const child = spawn(
    "/usr/bin/python3",
    [join(top, "tests/opds_tunnel/fake_relay.py"), "--cert", cert, "--key", key],
    {
      stdio: ["pipe", "pipe", "inherit"],
    },
  );
  const events = [];
  let port;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const e = JSON.parse(line);
    if (e.port) port = e.port;
    else events.push(e);
  });
  await until(() => port, "the relay's port");
  return {
    port,
    events,
    send: (frame) => child.stdin.write(JSON.stringify({ op: "send", text: JSON.stringify(frame) }) + "\n"),
    /** The body of a relayed answer: its binary frames after the id's 16-byte prefix. */
    body: (id) => {
      const prefix = id.slice(0, 16).padEnd(16, "0");
      return events
        .filter((e) => e.ev === "bin")
        .map((e) => Buffer.from(e.b64, "base64"))
        .filter((b) => b.subarray(0, 16).toString() === prefix)
        .map((b) => b.subarray(16).toString())
        .join("");
    },
    frame: (t, id) =>
      events
        .filter((e) => e.ev === "text")
        .map((e) => JSON.parse(e.data))
        .find((f) => f.t === t && f.id === id),
    stop: () =>
      new Promise((r) => (child.exitCode !== null ? r() : (child.once("exit", r), child.stdin.end()))),
  };
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  lib = generateLibrary();
  work = mkdtempSync(join(tmpdir(), "kavrel-opds-"));
  const site = join(work, "site");
  buildPage(site);
  const cert = join(work, "relay-cert.pem");
  const key = join(work, "relay-key.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "rsa:2048",
      "-nodes",
      "-days",
      "2",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
      "-keyout",
      key,
      "-out",
      cert,
    ],
    { stdio: "ignore" },
  );
  fake = await startFakeService();
  relay = await startRelay(cert, key);
  host = await startTesthost({
    deployment: { serviceOrigin: fake.base, relayOrigin: `wss://127.0.0.1:${relay.port}` },
    args: ["--web", site, "--tunnel-ca", cert],
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await relay?.stop();
  await fake?.close();
  for (const dir of [work, lib && dirname(lib.root)]) if (dir) rmSync(dir, { recursive: true, force: true });
});

/** The section's page in a context whose local storage holds the library root. */
async function openSection(storage = {}, expected = []) {
  const app = await openLibrary(browser, host, lib.root, { storage, expected });
  await app.page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.base });
  const starts = [];
  app.page.on("request", (r) => r.url().endsWith("/ipc/opds_start") && starts.push(r.postDataJSON()));
  await recordMessages(app.page);
  await app.page.goto(`${host.base}/app/testing/opds.html`);
  await app.page.getByRole("switch", { name: "Enable sharing" }).waitFor();
  return { ...app, starts };
}

/**
 * The section's messages as they are drawn, on every page load: a report lasts a few seconds, which
 * a loaded machine can spend before a wait for it begins.
 */
const recordMessages = (page) =>
  page.addInitScript(() => {
    const seen = (window.__opdsMessages = []);
    window.__opdsLoad = `${Date.now()}-${Math.random()}`;
    // Each message once, as it changes: the same text shown again after another (or none) counts again.
    let last = "";
    new MutationObserver(() => {
      const now = document.querySelector(".opds-message")?.textContent ?? "";
      if (now === last) return;
      last = now;
      if (now) seen.push(now);
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });

// Each wait takes the next message of that text drawn since the page loaded, once.
const taken = new Map();
async function message(page, text) {
  const found = await until(
    () =>
      page.evaluate(
        ([t, marks]) => {
          const load = window.__opdsLoad;
          const from = marks[`${load}\n${t}`] ?? 0;
          const k = (window.__opdsMessages ?? []).findIndex((m, i) => i >= from && m.includes(t));
          return k >= 0 ? { key: `${load}\n${t}`, next: k + 1 } : null;
        },
        [text, Object.fromEntries(taken)],
      ),
    `the message "${text}"`,
    15000,
  );
  taken.set(found.key, found.next);
}

test(
  "local serving: a password first, an e-reader reads the volumes, a port change restarts, a busy port says so",
  { timeout: 120000 },
  async () => {
    // The busy port's start fails on purpose.
    const { page, starts, clean } = await openSection({ "kavrel.theme": "dark" }, ["opds_start"]);
    const on = page.getByRole("switch", { name: "Enable sharing" });
    await on.click();
    await message(page, "Set a password to share on your network.");
    // The switch leaves its pending state once the action has settled, a moment after its message.
    await untilPasses(async () => assert.equal(await on.isChecked(), false));
    assert.equal(starts.length, 0);

    const port = await freePort();
    await page.getByLabel("Port").fill(String(port));
    await page.getByLabel("user", { exact: true }).fill("reader");
    await page.getByLabel("password", { exact: true }).fill("s3cret");
    await page.getByLabel("password", { exact: true }).blur();
    await on.click();
    await message(page, `Sharing on — port ${port}.`);
    assert.equal(starts.at(-1).port, port);
    assert.equal(await page.evaluate(() => localStorage.getItem("kavrel.opds.pass")), null);

    const local = page.locator(".opds-addresses li", { hasText: "127.0.0.1" });
    await local.getByRole("button", { name: "Copy" }).click();
    await local.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `http://127.0.0.1:${port}/opds`);
    assert.equal(await page.getByRole("img", { name: "Pairing code" }).count(), 0);
    await page.getByRole("button", { name: "Show code" }).click();
    await page.getByRole("img", { name: "Pairing code" }).waitFor();
    await page.getByText("scan in the kavrel app").waitFor();
    await page.screenshot({ path: join(shots, "opds-dark.png"), fullPage: true });

    const read = execFileSync(
      "python3",
      [join(top, "tests/opds/opds_reader.py"), `http://127.0.0.1:${port}`, "reader", "s3cret"],
      {
        encoding: "utf8",
        timeout: 60000,
      },
    );
    assert.match(read, new RegExp(`${SERIES.volumes} v01`));
    assert.match(read, new RegExp(`${SERIES.volumes} v02`));
    await page.getByText(/Connected devices · [1-9]/).waitFor({ timeout: 10000 });

    const moved = await freePort();
    await page.getByLabel("Port").fill(String(moved));
    await page.getByLabel("Port").blur();
    await message(page, `Sharing on — port ${moved}.`);
    assert.equal((await host.call("opds_status")).port, moved);

    const busy = createServer();
    const taken = await new Promise((r) => busy.listen(0, "0.0.0.0", () => r(busy.address().port)));
    await page.getByLabel("Port").fill(String(taken));
    await page.getByLabel("Port").blur();
    await message(page, `Could not start OPDS server on port ${taken}:`);
    busy.close();
    await untilPasses(async () => assert.equal(await on.isChecked(), false));
    await untilPasses(async () =>
      assert.equal(await page.evaluate(() => localStorage.getItem("kavrel.opds.enabled")), "0"),
    );
    clean();
    await page.close();
  },
);

test("the section in light", { timeout: 60000 }, async () => {
  const { page, clean } = await openSection({
    "kavrel.theme": "light",
    "kavrel.opds.port": String(await freePort()),
  });
  await page.getByLabel("user", { exact: true }).fill("reader");
  await page.getByLabel("password", { exact: true }).fill("s3cret");
  await page.getByLabel("password", { exact: true }).blur();
  await page.getByRole("switch", { name: "Enable sharing" }).click();
  await page.getByText("Point your reader app at:").waitFor();
  await page.getByRole("button", { name: "Show code" }).click();
  await page.getByRole("img", { name: "Pairing code" }).waitFor();
  await page.screenshot({ path: join(shots, "opds-light.png"), fullPage: true });
  await page.getByRole("switch", { name: "Enable sharing" }).click();
  await message(page, "Sharing off.");
  clean();
  await page.close();
});

test(
  "remote access: signed out it refuses; signed in the relay reads the catalogue; without the relay it reconnects",
  { timeout: 120000 },
  async () => {
    const port = String(await freePort());
    const { page, clean } = await openSection({ "kavrel.opds.port": port });
    await page.getByLabel("user", { exact: true }).fill("reader");
    await page.getByLabel("password", { exact: true }).fill("s3cret");
    await page.getByLabel("password", { exact: true }).blur();
    await page.getByRole("switch", { name: "Enable sharing" }).click();
    await message(page, `Sharing on — port ${port}.`);
    const remote = page.getByRole("switch", { name: "Remote access" });
    await remote.click();
    await message(page, "Sign in to enable remote access.");
    assert.equal(await remote.isChecked(), false);

    // Signing in through the app's own panel, approved at the fake service.
    await page.goto(`${host.base}/`);
    await signInThroughPanel(page, fake.base);
    await page.goto(`${host.base}/app/testing/opds.html`);
    await page.getByText("Point your reader app at:").waitFor();
    await page.getByRole("switch", { name: "Remote access" }).click();
    await message(page, "Remote access on.");
    const opened = await until(() => relay.events.find((e) => e.ev === "open"), "the agent at the relay");
    assert.match(opened.path, /^\/opds-agent\?token=desk-[0-9a-f]+$/);
    await page.getByText("Connected ✓", { exact: false }).waitFor({ timeout: 15000 });

    relay.send({ t: "req", id: "feed", path: "/opds" });
    await until(() => relay.frame("end", "feed"), "the relayed answer");
    assert.equal(relay.frame("res", "feed").status, 200);
    assert.match(relay.body("feed"), new RegExp(SERIES.volumes));
    await page.getByRole("button", { name: "Remote", exact: true }).click();
    await page.getByRole("button", { name: "Show code" }).click();
    await page.getByText("scan to pair over the internet").waitFor();

    await relay.stop();
    await page.getByText("Connecting…", { exact: false }).waitFor({ timeout: 15000 });
    await page.getByRole("switch", { name: "Enable sharing" }).click();
    await message(page, "Sharing off.");
    clean();
    await page.close();
  },
);
