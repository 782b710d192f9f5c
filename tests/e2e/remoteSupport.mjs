// What the phone-remote files share: the real OPDS server's companion routes reached like a phone
// (curl with Basic authentication), a library with a stray picture in its root, the fake Suwayomi
// and catalogue service, and a browser showing one app at a time.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before } from "node:test";

import { startFakeService } from "./fakeService.mjs";
import { startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import { generateLibrary, SERIES } from "./library.mjs";
import {
  closeAll,
  freePort,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
export const ctx = {};
export let opds;
const USER = "phone";
const PASS = "s3cret-phone";

/** The phone: curl with Basic authentication; the status code and the parsed body. */
export function phone(path, body) {
  const args = ["-sS", "--max-time", "10", "-u", `${USER}:${PASS}`, "-w", "\n%{http_code}"];
  if (body !== undefined)
    args.push("-X", "POST", "-H", "Content-Type: application/json", "--data-binary", JSON.stringify(body));
  const out = execFileSync("curl", [...args, `${opds}${path}`], { encoding: "utf8" });
  const at = out.lastIndexOf("\n");
  const text = out.slice(0, at);
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = text;
  }
  return { status: Number(out.slice(at + 1)), body: json };
}
export const reader = () => phone("/opds/remote").body.reader;
export const task = (id) => {
  const body = phone("/opds/tasks").body;
  return (Array.isArray(body) ? body : (body.items ?? [])).find((t) => t.id === id);
};

/** The fakes, the test host with its OPDS server and the browser, started before the tests. */
export function startRemote() {
  before(async () => {
    ctx.library = generateLibrary();
    ctx.lib = {
      root: ctx.library.root,
      pages: ctx.library.pages,
      remove: () => rmSync(dirname(ctx.library.root), { recursive: true, force: true }),
    };
    // A picture in the root that belongs to no series.
    ctx.stray = join(ctx.lib.root, "readme.png");
    copyFileSync(ctx.lib.pages["1.1"], ctx.stray);
    ctx.suwayomi = await startFakeSuwayomi({ manga: [] });
    ctx.service = await startFakeService();
    Object.assign(ctx.service.sync, {
      index: [{ id: 703, title: "Moon Ferry", status: "Ongoing", author: "Ana Reyes" }],
      plans: {},
    });
    ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.service.base } });
    ctx.browser = await launchBrowser();
    const port = await freePort();
    const status = await ctx.host.call("opds_start", {
      roots: [ctx.lib.root],
      port,
      username: USER,
      password: PASS,
      bind: "local",
    });
    assert.equal(status.running, true);
    opds = `http://127.0.0.1:${port}`;
    ctx.seriesId = (await ctx.host.call("scan_series", { path: join(ctx.lib.root, SERIES.folders) })).id;
  });
  after(async () => {
    await ctx.host?.call("opds_stop").catch(() => {});
    await closeAll(ctx);
  });
}

// One app at a time: a page left open would take the phone's requests too.
let shown = null;
export async function open() {
  await shown?.close().catch(() => {});
  const app = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    storage: { "kavrel.suwayomi.url": ctx.suwayomi.base },
    waitFor: SERIES.folders,
  });
  shown = app.page;
  return app;
}

export const shot = async (page, name) => {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `remote-${name}.png`) });
};
