// Kavrel Share between two test hosts as two devices on one machine (each with its own machine
// id, the sender handed the receiver as a peer instead of finding it by multicast): volumes sent
// from the series view arrive after "Accept" and land in both histories; a trusted device still
// asks; auto-off waits for a transfer in flight; a receiver gone shows the back end's message.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { generateLibrary, SERIES } from "./library.mjs";
import { eventually, launchBrowser, openLibrary, startTesthost, until } from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
let receiverHost;
let senderHost;
let browser;
let lib;
let inbox;
let receiver; // the receiving device's status
let senderId;

before(async () => {
  mkdirSync(shots, { recursive: true });
  lib = generateLibrary();
  inbox = mkdtempSync(join(tmpdir(), "kavrel-inbox-"));
  mkdirSync(join(inbox, "Manga"));
  receiverHost = await startTesthost({ args: ["--machine-id", "e2e-receiver"] });
  browser = await launchBrowser();
  // The receiving node runs before the sender starts, so the sender can be handed its ports.
  receiver = await receiverHost.call("share_start", { name: "Receiver", roots: [join(inbox, "Manga")] });
  const peer = `id=${receiver.id},name=Receiver,platform=linux,ip=127.0.0.1,port=${receiver.port},tls=${receiver.tls_port},fp=${receiver.fingerprint}`;
  senderHost = await startTesthost({ args: ["--machine-id", "e2e-sender", "--share-peer", peer] });
  senderId = (await senderHost.call("share_start", { name: "Sender", roots: [lib.root] })).id;
});
after(async () => {
  await browser?.close();
  await senderHost?.stop();
  await receiverHost?.stop();
  for (const dir of [inbox, lib && dirname(lib.root)]) if (dir) rmSync(dir, { recursive: true, force: true });
});

/**
 * A device's app. Its node already runs, so the frame only reads its status: a start from the app
 * would restart the node, and its ports could then differ from those the sender was handed.
 */
const device = (host, root, storage = {}) => openLibrary(browser, host, root, { storage });

const openShare = async (page) => {
  await page.getByRole("button", { name: "Share", exact: true }).click();
  await page.getByRole("tab", { name: /Receive/ }).waitFor();
};

test(
  "two volumes go from the series view to the other device, after Accept, into both histories",
  { timeout: 120000 },
  async () => {
    const storage = { "kavrel.theme": "dark" };
    const a = await device(receiverHost, join(inbox, "Manga"), storage);
    await openShare(a.page);
    await a.page.getByTestId("share-live").waitFor();
    await a.page.getByText("Visible as").waitFor();
    await a.page.screenshot({ path: join(shots, "share-receive-dark.png") });
    const b = await device(senderHost, lib.root, storage);
    // The frame reads that Share is on a moment after the library: sending before that would start
    // the node again.
    await b.page.getByTestId("share-live").waitFor({ timeout: 15000 });

    await b.page.getByRole("button", { name: SERIES.volumes, exact: true }).first().click();
    await b.page.getByRole("button", { name: "More actions" }).click();
    await b.page.getByRole("menuitem", { name: /Send to a device/ }).click();
    await b.page.getByRole("tab", { name: /Send/, selected: true }).waitFor();
    const peer = b.page.getByRole("button", { name: "Send to Receiver" });
    await peer.waitFor({ timeout: 15000 });
    await b.page.getByText("Choose a device to send 2 volumes.").waitFor();
    await b.page.screenshot({ path: join(shots, "share-send-dark.png") });
    await peer.click();
    await b.page.getByText("Asked Receiver to accept 2 volumes.").waitFor();
    // Until the receiver answers, the transfer waits with its words and a bar.
    await b.page.getByText("Waiting for them to accept…", { exact: false }).waitFor();
    await b.page.getByRole("tab", { name: /1 sending/ }).waitFor();

    await a.page
      .getByText("Sender wants to send you 2 volumes", { exact: false })
      .first()
      .waitFor({ timeout: 20000 });
    await a.page.getByRole("tab", { name: /1 waiting/ }).waitFor();
    await a.page.getByText("See what's included").click();
    await a.page.screenshot({ path: join(shots, "share-receive-offer-dark.png") });
    await a.page.getByRole("button", { name: "Accept", exact: true }).click();
    // Volumes are filed in the series' "volumes cbz" folder.
    const got = join(inbox, "Manga", SERIES.volumes, "volumes cbz");
    await until(
      () => ["v01", "v02"].every((v) => existsSync(join(got, `${SERIES.volumes} ${v}.cbz`))),
      "both volumes on the receiver's disk",
      30000,
    );
    assert.equal(
      statSync(join(got, `${SERIES.volumes} v01.cbz`)).size,
      statSync(join(lib.root, SERIES.volumes, `${SERIES.volumes} v01.cbz`)).size,
    );
    await a.page.getByText("Received 2 items from Sender.").waitFor({ timeout: 20000 });

    await b.page.getByRole("button", { name: /^History/ }).click();
    await b.page.getByText("2 volumes to Receiver").waitFor({ timeout: 15000 });
    await a.page.getByRole("button", { name: /^History/ }).click();
    await a.page.getByText("2 volumes from Sender").waitFor({ timeout: 15000 });
    await a.page.screenshot({ path: join(shots, "share-history-dark.png") });
    await eventually(async () => {
      const hist = JSON.parse(
        (await a.page.evaluate(() => localStorage.getItem("kavrel.share.history"))) ?? "[]",
      );
      return [hist[0]?.dir, hist[0]?.delivered];
    }, ["received", 2]);
    a.clean();
    b.clean();
    await a.page.close();
    await b.page.close();
  },
);

test("the Share page in light: send list and history", { timeout: 60000 }, async () => {
  const a = await device(receiverHost, join(inbox, "Manga"), { "kavrel.theme": "light" });
  await openShare(a.page);
  await a.page.getByText("Visible as").waitFor();
  await a.page.screenshot({ path: join(shots, "share-receive-light.png") });
  a.clean();
  await a.page.close();
  const b = await device(senderHost, lib.root, { "kavrel.theme": "light" });
  await openShare(b.page);
  await b.page.getByRole("tab", { name: /Send/ }).click();
  await b.page.getByRole("checkbox", { name: SERIES.volumes }).click();
  await b.page.getByRole("toolbar", { name: "Selection" }).waitFor();
  await b.page.getByRole("button", { name: "Send to Receiver" }).waitFor({ timeout: 15000 });
  await b.page.screenshot({ path: join(shots, "share-send-light.png") });
  await b.page.getByRole("button", { name: /^History/ }).click();
  await b.page.getByText("Everything you've sent and received with Kavrel Share.").waitFor();
  await b.page.screenshot({ path: join(shots, "share-history-light.png") });
  b.clean();
  await b.page.close();
});

/** An offer of the sender's first volume, made through the command itself. */
async function offerOne() {
  const items = await senderHost.call("share_series_items", {
    path: join(lib.root, SERIES.volumes),
    title: SERIES.volumes,
  });
  return senderHost.call("share_send", { peerId: receiver.id, items: items.slice(0, 1) });
}

test("a trusted device's offer still asks, with Accept on its toast", { timeout: 60000 }, async () => {
  const trusted = JSON.stringify({ [senderId]: "Sender" });
  const a = await device(receiverHost, join(inbox, "Manga"), { "kavrel.share.trusted": trusted });
  await a.page.getByTestId("share-live").waitFor();
  await offerOne();
  const toast = a.page.locator(".kav-toast", { hasText: "Sender wants to send you 1 item." });
  await toast.waitFor({ timeout: 20000 });
  const pending = await receiverHost.call("share_incoming");
  assert.equal(pending[0].status, "pending");
  // A toast under the pointer keeps its time, so it is still there for the press.
  await toast.hover();
  await toast.getByRole("button", { name: "Accept" }).click();
  await a.page
    .getByText("Receiving 1 item from Sender.")
    .or(a.page.getByText("Already had everything Sender sent."))
    .first()
    .waitFor();
  await until(
    async () => (await receiverHost.call("share_incoming"))[0].status !== "pending",
    "the offer answered",
  );
  a.clean();
  await a.page.close();
});

test(
  "auto-off waits for an offer in flight on the page's clock, then turns Share off",
  { timeout: 90000 },
  async () => {
    const a = await device(receiverHost, join(inbox, "Manga"), { "kavrel.share.autoOffMinutes": "2" });
    await a.page.clock.install();
    await a.page.reload();
    await a.page.getByTestId("share-live").waitFor();
    await offerOne();
    await a.page.getByText("Sender wants to send you 1 item.").first().waitFor({ timeout: 20000 });
    // One check every 30 s; each has its answers from the core before the clock moves on. The
    // page's calls to the core are counted as they go out and as their answers come in.
    await a.page.evaluate(() => {
      const send = window.fetch;
      window.__coreCalls = 0;
      window.fetch = function (input, ...rest) {
        if (!String(input).includes("/ipc/")) return send.call(this, input, ...rest);
        window.__coreCalls++;
        return send.call(this, input, ...rest).finally(() => window.__coreCalls--);
      };
    });
    const tick = async () => {
      await a.page.clock.runFor(30_000);
      await until(() => a.page.evaluate(() => window.__coreCalls === 0), "the check's answers");
    };
    for (let i = 0; i < 6; i++) await tick();
    // A pending offer is in flight: Share stays on and the clock starts again.
    assert.equal(await a.page.getByTestId("share-live").count(), 1);
    for (const offer of (await receiverHost.call("share_incoming")).filter((o) => o.status === "pending"))
      await receiverHost.call("share_respond", { id: offer.id, accept: false });
    // What an earlier test left going (a transfer still finishing on a busy machine) keeps Share on
    // as well: wait until the core has nothing in flight.
    const inFlight = ["preparing", "waiting", "sending", "pending", "accepted"];
    await until(
      async () =>
        ![
          ...(await receiverHost.call("share_transfers")),
          ...(await receiverHost.call("share_incoming")),
        ].some((x) => inFlight.includes(x.status)),
      "nothing in flight on the receiver",
      30000,
    );
    // The page's clock also runs on its own between the ticks, so the check can fall part-way into
    // a tick and its toast (9 s) run out before the tick ends: every toast drawn is recorded.
    await a.page.evaluate(() => {
      window.__toastsSeen = [];
      new MutationObserver((changes) => {
        for (const c of changes)
          for (const n of c.addedNodes)
            if (n.nodeType === 1 && n.matches(".kav-toast")) window.__toastsSeen.push(n.textContent);
      }).observe(document.body, { childList: true, subtree: true });
    });
    const said = () =>
      a.page.evaluate(() =>
        window.__toastsSeen.some((t) => t.includes("Share turned off after 2 minutes without use.")),
      );
    for (let i = 0; i < 10 && !(await said()); i++) await tick();
    await until(said, "the toast saying Share was turned off");
    await a.page.getByTestId("share-live").waitFor({ state: "detached" });
    await eventually(() => a.page.evaluate(() => localStorage.getItem("kavrel.share.enabled")), "0");
    await eventually(async () => (await receiverHost.call("share_status")).running, false);
    a.clean();
    await a.page.close();
  },
);

test(
  "a receiver that went away: the transfer fails with the back end's message, kept in the history",
  { timeout: 90000 },
  async () => {
    await receiverHost.call("share_stop");
    const b = await device(senderHost, lib.root);
    await openShare(b.page);
    await b.page.getByRole("tab", { name: /Send/ }).click();
    await b.page.getByRole("checkbox", { name: SERIES.volumes }).click();
    await b.page.getByRole("toolbar", { name: "Selection" }).waitFor();
    await b.page.getByRole("button", { name: "Send to Receiver" }).click();
    await b.page.getByRole("button", { name: /^History/ }).click();
    const row = b.page.getByRole("button", { name: /2 volumes to Receiver/ }).filter({ hasText: "Failed" });
    await row.waitFor({ timeout: 60000 });
    await row.click();
    await b.page
      .getByText(/Couldn't reach Receiver\. Check that both devices are on the same Wi‑Fi, then try again\./)
      .waitFor();
    b.clean();
    await b.page.close();
  },
);
