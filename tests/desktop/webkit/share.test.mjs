// Kavrel Share in the real window: the program's own node receives a volume from a test host that
// plays the other device (handed the window's node as its peer, so no multicast), after "Accept"
// on the Share page; the volume lands in the library and the history lists it.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { until } from "../../e2e/support.mjs";
import { makeLibrary } from "./library.mjs";
import { assert, startKavrel } from "./support.mjs";

let lib;
let app;
let sender;
let shelf;

/** The test host as the sending device, on a free loopback port, with its own folders. */
async function startSender(peer) {
  const home = mkdtempSync(join(tmpdir(), "kavrel-webkit-sender-"));
  const child = spawn(
    join(process.env.KAVREL_BUILD, "kavrel-testhost"),
    ["--port", "0", "--machine-id", "webkit-sender", "--share-peer", peer],
    {
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, "c"),
        XDG_DATA_HOME: join(home, "d"),
        XDG_CACHE_HOME: join(home, "k"),
      },
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the sending test host did not start")), 15000);
    let out = "";
    child.stdout.on("data", (d) => {
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec((out += d));
      if (m) resolve(Number(m[1]), clearTimeout(timer));
    });
  });
  const call = async (name, args = {}) => {
    const res = await fetch(`http://127.0.0.1:${port}/ipc/${name}`, {
      method: "POST",
      body: JSON.stringify(args),
    });
    if (!res.ok) throw new Error(await res.text());
    return res.json();
  };
  return {
    call,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

before(async () => {
  lib = await makeLibrary();
  shelf = mkdtempSync(join(tmpdir(), "kavrel-webkit-shelf-"));
  mkdirSync(join(shelf, "Tide Atlas"));
  writeFileSync(join(shelf, "Tide Atlas", "Tide Atlas v01.cbz"), Buffer.alloc(64 * 1024, 7));
  app = await startKavrel({
    library: lib.root,
    storage: { "kavrel.share.enabled": "1", "kavrel.share.name": "Desk", "kavrel.theme": "dark" },
  });
});
after(async () => {
  await sender?.stop();
  await app?.stop();
  lib?.remove();
  if (shelf) rmSync(shelf, { recursive: true, force: true });
});

test(
  "a volume from the other device arrives after Accept and is in the history",
  { timeout: 120000 },
  async () => {
    await app.find(".kav-rail [data-testid=share-live]", { timeout: 30000 });
    await app.openFromRail("Share");
    await app.find("[data-testid=share-page]");
    const me = await app.evaluate(() => window.__kavrel.invoke("share_status", {}));
    assert.equal(me.running, true);
    sender = await startSender(
      `id=${me.id},name=Desk,platform=linux,ip=127.0.0.1,port=${me.port},tls=${me.tls_port},fp=${me.fingerprint}`,
    );
    await sender.call("share_start", { name: "Sender", roots: [shelf] });
    const items = await sender.call("share_series_items", {
      path: join(shelf, "Tide Atlas"),
      title: "Tide Atlas",
    });
    await sender.call("share_send", { peerId: me.id, items });

    await app.waitFor(() => document.body.textContent.includes("Sender wants to send you 1 volume"), {
      timeout: 30000,
      what: "the offer on the Receive tab",
    });
    await app.screenshot("share-offer");
    const accept = await app.waitFor(
      () => [...document.querySelectorAll(".shr-offer button")].find((b) => b.textContent === "Accept"),
      { what: "the offer's Accept" },
    );
    await app.click(accept);
    const landed = join(lib.root, "Tide Atlas", "volumes cbz", "Tide Atlas v01.cbz");
    await until(() => existsSync(landed), "the volume in the library", 60000);

    const history = await app.waitFor(
      () => [...document.querySelectorAll(".shr-tab")].find((b) => b.textContent.startsWith("History")),
      { what: "the History tab" },
    );
    await app.click(history);
    await app.waitFor(() => document.body.textContent.includes("1 volume from Sender"), {
      timeout: 20000,
      what: "the received volume in the history",
    });
    await app.screenshot("share-history");
  },
);
