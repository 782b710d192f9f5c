// A phone steering the real window through the OPDS server's companion routes: curl with Basic
// authentication turns the reader's page with "next", and "open" opens a series from the library.
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { freePort, until } from "../../e2e/support.mjs";
import { assert, withKavrel } from "./support.mjs";

const kavrel = withKavrel();
const USER = "phone";
const PASS = "window-phone-pw";

function post(base, body) {
  const code = execFileSync(
    "curl",
    [
      "-sS",
      "--max-time",
      "10",
      "-o",
      "/dev/null",
      "-w",
      "%{http_code}",
      "-u",
      `${USER}:${PASS}`,
      "-X",
      "POST",
      "-H",
      "Content-Type: application/json",
      "--data-binary",
      JSON.stringify(body),
      `${base}/opds/remote`,
    ],
    { encoding: "utf8" },
  );
  assert.equal(code, "200", `POST ${JSON.stringify(body)}`);
}

const readerState = (base) =>
  JSON.parse(
    execFileSync("curl", ["-sS", "--max-time", "10", "-u", `${USER}:${PASS}`, `${base}/opds/remote`], {
      encoding: "utf8",
    }),
  ).reader;

const shownPage = (c, p) => {
  const img = [...document.querySelectorAll(".reader-page-img")].find(
    (i) => i.dataset.chapter === String(c) && i.dataset.page === String(p),
  );
  return !!img && img.complete && img.naturalWidth > 0;
};

test("curl turns the reader's page and opens a series in the window", { timeout: 120000 }, async () => {
  const { app, lib } = kavrel;
  const port = await freePort();
  const status = await app.evaluate(
    (roots, p, user, pass) =>
      window.__kavrel.invoke("opds_start", { roots, port: p, username: user, password: pass, bind: "local" }),
    [lib.root],
    port,
    USER,
    PASS,
  );
  assert.equal(status.running, true);
  const base = `http://127.0.0.1:${port}`;

  await app.click('.lib-card-open[aria-label="Harbor Lights"]');
  await app.click(".ser-read");
  await app.waitFor(shownPage, { args: [0, 0], what: "Harbor Lights page 1" });
  post(base, { action: "next" });
  await app.waitFor(shownPage, { args: [0, 1], what: "page 2 after the phone's next" });
  // The window pushes its state 60 ms after a change.
  const state = await until(() => {
    const now = readerState(base);
    return now.page === 1 && now;
  }, "the pushed state on page 2");
  assert.equal(state.open, true);
  assert.equal(state.title, "Harbor Lights");
  assert.equal(state.page, 1);
  await app.screenshot("remote-next");

  // "open" from the library: the other series' reader.
  post(base, { action: "close" });
  await app.find('.kav-pane[data-view="series"]');
  await app.openFromRail("Library");
  const paper = await app.evaluate(
    (path) => window.__kavrel.invoke("scan_series", { path }),
    `${lib.root}/Paper Moon`,
  );
  post(base, { action: "open", value: paper.id });
  await app.waitFor(shownPage, {
    args: [0, 0],
    what: "Paper Moon page 1 after the phone's open",
    timeout: 20000,
  });
  await app.waitFor(() => document.querySelector(".kav-pane[data-view=reader]"), { what: "the reader" });
  await app.screenshot("remote-open");
  await app.evaluate(() => window.__kavrel.invoke("opds_stop", {}));
});
