// The WebKitGTK suite's one support module: the real kavrel binary, started by WebKitWebDriver with
// automation allowed (KAVREL_WEBDRIVER=1), its own HOME, XDG folders and D-Bus session (the set-up
// of tests/desktop/env.sh), and a small W3C WebDriver client over HTTP to drive its main web view.
// tests/desktop/run runs the files side by side, each with an Xvfb display of its own (started here
// when KAVREL_OWN_DISPLAY=1, else the caller's DISPLAY is used). A road is such a file:
//
//   const kavrel = withKavrel();  // the program on the generated library (library.mjs)
//   test("…", { timeout: 60000 }, async () => {
//     const { app } = kavrel;
//     await app.openFromRail("Organize");
//     await app.find("[data-testid=organize-page]");
//     assert.equal(await app.evaluate(() => document.scrollingElement.scrollTop), 0);
//     await app.screenshot("organize");
//   });
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

import { freePort } from "../../e2e/support.mjs";
import { makeLibrary } from "./library.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// Every WebDriver call has a time-out: a hung view fails the test, it does not stall the run.
const CALL_TIMEOUT = 30000;

const KEYS = {
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  Enter: "\uE007",
  Escape: "\uE00C",
  Home: "\uE011",
  End: "\uE010",
  PageUp: "\uE00E",
  PageDown: "\uE00F",
  Space: " ",
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * An Xvfb display for this process alone: the server picks a free display number and writes it to
 * the pipe (-displayfd). A small shell keeps it and ends it when its input closes, which happens
 * when this process ends in any way, so no display outlives the file that started it.
 */
async function ownDisplay() {
  const xvfb = spawn(
    "sh",
    [
      "-c",
      "Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -ac >/dev/null 2>&1 & x=$!; read _ ; kill $x; wait $x",
    ],
    { stdio: ["pipe", "ignore", "ignore", "pipe"] },
  );
  const number = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended with status ${code} before it had a display`)));
    setTimeout(() => reject(new Error("Xvfb gave no display in 30 s")), 30000).unref();
  });
  xvfb.stdio[3].destroy();
  xvfb.unref();
  xvfb.stdin.unref();
  process.on("exit", () => xvfb.stdin.end());
  return `:${number}`;
}
if (process.env.KAVREL_OWN_DISPLAY === "1") process.env.DISPLAY = await ownDisplay();

/** The folder the screenshots go to: KAVREL_DESKTOP_SHOTS (tests/desktop/run sets it), else a new one. */
export const shotsDir = (() => {
  const dir = process.env.KAVREL_DESKTOP_SHOTS || mkdtempSync(join(tmpdir(), "kavrel-webkit-shots-"));
  mkdirSync(dir, { recursive: true });
  return dir;
})();

function kavrelBinary() {
  const build = process.env.KAVREL_BUILD;
  if (!build) throw new Error("KAVREL_BUILD is not set; run tests/desktop/run <build dir>");
  return join(build, "kavrel");
}

// Process groups this file started; ended when node exits, whatever happened to the tests.
const groups = new Set();
process.on("exit", () => {
  for (const pid of groups) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
});

async function endGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return groups.delete(child.pid);
  const exited = new Promise((r) => child.once("exit", r));
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // already gone
  }
  await Promise.race([exited, sleep(5000)]);
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // ended on SIGTERM
  }
  groups.delete(child.pid);
}

/** One WebDriver HTTP call; the value of the answer, or an error with WebDriver's message. */
async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(CALL_TIMEOUT),
  });
  const text = await res.text();
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new Error(`WebDriver ${method} ${path}: ${res.status} ${text.slice(0, 300)}`);
  }
  if (!res.ok) {
    const v = answer.value ?? {};
    const err = new Error(
      `WebDriver ${method} ${path}: ${v.error ?? res.status}: ${v.message ?? text.slice(0, 300)}`,
    );
    err.code = v.error;
    throw err;
  }
  return answer.value;
}

/**
 * WebKitWebDriver on a free loopback port, in a process group of its own. env.sh sets the program's
 * folders and the Xvfb switches; the driver and the program it starts get a session bus of their
 * own, so each start owns the single-instance name. A port taken in the meantime means another try.
 */
async function startDriver(work, log, extraEnv = {}) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const out = openSync(log, "a");
    const child = spawn(
      "bash",
      [
        "-c",
        '. "$0" && exec dbus-run-session -- WebKitWebDriver --host=127.0.0.1 --port="$1"',
        join(here, "..", "env.sh"),
        String(port),
      ],
      {
        env: { ...process.env, ...extraEnv, work, KAVREL_WEBDRIVER: "1" },
        stdio: ["ignore", out, out],
        detached: true,
      },
    );
    closeSync(out);
    groups.add(child.pid);
    const base = `http://127.0.0.1:${port}`;
    const end = Date.now() + 20000;
    while (child.exitCode === null && child.signalCode === null) {
      const ready = await call(base, "GET", "/status").then(
        (v) => v.ready,
        () => false,
      );
      if (ready) return { child, base };
      if (Date.now() > end) {
        await endGroup(child);
        throw new Error("WebKitWebDriver did not answer in 20 s");
      }
      await sleep(100);
    }
    groups.delete(child.pid);
    if (attempt === 3) throw new Error(`WebKitWebDriver ended with status ${child.exitCode}`);
  }
}

/**
 * kavrel driven through WebKitWebDriver. `library` is a folder made the one library root, `storage`
 * more local-storage keys; the app is on the library page, showing its series, when this returns.
 * `name` prefixes the screenshots (default: the test file's name); `deployment` replaces deployment
 * settings (NAME → VALUE, as the test host's --deployment) for this window.
 */
export async function startKavrel({ library, storage = {}, name, deployment = {} } = {}) {
  const work = mkdtempSync(join(tmpdir(), "kavrel-webkit-"));
  const prefix = name ?? basename(process.argv[1] ?? "webkit").replace(/\.test\.mjs$/, "");
  const log = join(work, "kavrel.log");
  let child;
  let base;
  const stopDriver = async () => {
    if (child) await endGroup(child);
  };
  const fail = async (err) => {
    await stopDriver();
    const tail = readFileSync(log, "utf8").split("\n").slice(-40).join("\n");
    throw new Error(`${err.message}\n--- kavrel and driver output (kept in ${work}):\n${tail}`);
  };

  let session;
  try {
    // Deployment settings (as the test host's --deployment) reach a driven window only.
    const given = Object.entries(deployment)
      .map(([k, v]) => `${k}=${v}`)
      .join(";");
    ({ child, base } = await startDriver(work, log, given ? { KAVREL_TEST_DEPLOYMENT: given } : {}));
    const caps = { "webkitgtk:browserOptions": { binary: kavrelBinary(), args: [] } };
    session = (await call(base, "POST", "/session", { capabilities: { alwaysMatch: caps } })).sessionId;
  } catch (err) {
    return fail(err);
  }

  const s = (path) => `/session/${session}${path}`;
  let shotNumber = 0;
  let wheels = 0;

  const app = {
    work,
    log,
    /** Runs `fn(...args)` in the page (a returned promise is awaited); elements pass both ways. */
    async evaluate(fn, ...args) {
      const script = `return (${fn}).apply(null, arguments);`;
      return call(base, "POST", s("/execute/sync"), { script, args });
    },
    /** The first element matching the CSS selector, waiting for it to appear. */
    async find(css, { timeout = 15000 } = {}) {
      return app.waitFor((sel) => document.querySelector(sel), { args: [css], timeout, what: css });
    },
    /**
     * Clicks an element (or the first match of a selector) as a pointer would. An element still
     * coming into view (a bar fading in) is tried again for a few seconds.
     */
    async click(target, { timeout = 10000 } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const el = typeof target === "string" ? await app.find(target) : target;
        try {
          return await call(base, "POST", s(`/element/${el[ELEMENT]}/click`), {});
        } catch (err) {
          // A stale element can only be found again through its selector.
          const hidden = /not interactable/.test(err.message);
          const stale = /stale element/.test(err.message) && typeof target === "string";
          if (!(hidden || stale) || Date.now() > end) throw err;
          await new Promise((r) => setTimeout(r, 200));
        }
      }
    },
    /** Opens a page from the rail: its own button, else its entry in the "Tools" drawer's menu. */
    async openFromRail(label) {
      const own = `.kav-rail button[aria-label="${label}"]`;
      if (await app.evaluate((sel) => !!document.querySelector(sel), own)) return app.click(own);
      await app.click('.kav-rail button[aria-label="Tools"]');
      const entry = await app.waitFor(
        (name) =>
          [...document.querySelectorAll("[role=menu][aria-label=Tools] [role=menuitem]")].find((e) =>
            e.textContent.includes(name),
          ),
        { args: [label], what: `"${label}" in the Tools menu` },
      );
      await app.click(entry);
    },
    /** Types into a field as React sees typing: the native setter, then an input event. */
    async fill(css, value) {
      return app.evaluate(
        (sel, v) => {
          const el = document.querySelector(sel);
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
          el.dispatchEvent(new Event("input", { bubbles: true }));
        },
        css,
        value,
      );
    },
    /** Stores the given local-storage entries, reloads the page and waits for the frame again. */
    async reloadWith(entries) {
      await app.evaluate((e) => {
        for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v);
        window.__kavrelBeforeReload = true;
        setTimeout(() => location.reload(), 0);
        return true;
      }, entries);
      await app.waitFor(() => !window.__kavrelBeforeReload && document.querySelector(".kav-frame"), {
        timeout: 30000,
        what: "the reload",
      });
    },
    /** Presses and releases a key ("ArrowRight", "Escape", a character…). */
    async key(key) {
      const value = KEYS[key] ?? key;
      await call(base, "POST", s("/actions"), {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: [
              { type: "keyDown", value },
              { type: "keyUp", value },
            ],
          },
        ],
      });
    },
    /** Moves the mouse pointer over an element (its centre). */
    async hover(target) {
      const el = typeof target === "string" ? await app.find(target) : target;
      await call(base, "POST", s("/actions"), {
        actions: [
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions: [{ type: "pointerMove", x: 0, y: 0, duration: 0, origin: el }],
          },
        ],
      });
    },
    /**
     * Clicks `target`, which shows only while the pointer is over `zone` (a bar that hides again on
     * its own): on a slow machine it can be gone before the click, so the pointer goes back to the
     * zone until the click is taken.
     */
    async clickWhileHovering(zone, target) {
      for (let tries = 1; ; tries++) {
        await app.hover(zone);
        try {
          return await app.click(target, { timeout: 4000 });
        } catch (err) {
          if (tries === 5) throw err;
        }
      }
    },
    /** Turns the mouse wheel over an element (dy pixels down). */
    async wheel(target, dy, dx = 0) {
      const el = typeof target === "string" ? await app.find(target) : target;
      await call(base, "POST", s("/actions"), {
        actions: [
          {
            type: "wheel",
            id: `wheel-${++wheels}`,
            actions: [{ type: "scroll", x: 0, y: 0, deltaX: dx, deltaY: dy, duration: 0, origin: el }],
          },
        ],
      });
    },
    /** Presses the mouse on an element's centre, moves it by (dx, dy) in steps, and lets go. */
    async drag(target, dx, dy, steps = 8) {
      const el = typeof target === "string" ? await app.find(target) : target;
      const moves = Array.from({ length: steps }, () => ({
        type: "pointerMove",
        x: Math.round(dx / steps),
        y: Math.round(dy / steps),
        duration: 20,
        origin: "pointer",
      }));
      await call(base, "POST", s("/actions"), {
        actions: [
          {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions: [
              { type: "pointerMove", x: 0, y: 0, duration: 0, origin: el },
              { type: "pointerDown", button: 0 },
              ...moves,
              { type: "pointerUp", button: 0 },
            ],
          },
        ],
      });
    },
    /**
     * Polls `fn(...args)` in the page until it returns something truthy, and yields that. `what`
     * names the condition in the failure.
     */
    async waitFor(fn, { args = [], timeout = 15000, what = String(fn) } = {}) {
      const end = Date.now() + timeout;
      let last;
      for (;;) {
        try {
          last = await app.evaluate(fn, ...args);
          if (last) return last;
        } catch (err) {
          // The page may be between documents (a reload); try again until the time is up.
          if (!/no such|javascript error|unknown error/i.test(err.message)) throw err;
          last = err.message;
        }
        if (Date.now() > end)
          throw new Error(
            `timed out after ${timeout / 1000} s waiting for ${what} (last: ${JSON.stringify(last)})`,
          );
        await sleep(100);
      }
    },
    /** WebDriver's screenshot of the web view, saved as <prefix>-NN-<step>.png in shotsDir. */
    async screenshot(step) {
      // The picture is the last frame the view presented: let the images decode and two frames pass.
      await app.evaluate(async () => {
        await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));
        for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
      });
      const png = await call(base, "GET", s("/screenshot"));
      const file = join(shotsDir, `${prefix}-${String(++shotNumber).padStart(2, "0")}-${step}.png`);
      writeFileSync(file, Buffer.from(png, "base64"));
      return file;
    },
    async stop() {
      if (session) await call(base, "DELETE", s("")).catch(() => {});
      session = undefined;
      await stopDriver();
      rmSync(work, { recursive: true, force: true });
    },
  };

  try {
    await app.waitFor(() => window.__kavrel && document.querySelector(".kav-frame"), {
      timeout: 30000,
      what: "the frame",
    });
    if (library) {
      await app.evaluate(
        (root, extra) => {
          localStorage.setItem("kavrel.roots", JSON.stringify([root]));
          localStorage.setItem("kavrel.onboarding.done", "1");
          for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
          window.__kavrelBeforeReload = true;
          setTimeout(() => location.reload(), 0);
          return true;
        },
        library,
        storage,
      );
      await app.waitFor(
        () => !window.__kavrelBeforeReload && window.__kavrel && document.querySelector(".kav-frame"),
        { timeout: 30000, what: "the frame after the reload" },
      );
      await app.find(".lib-card", { timeout: 30000 });
    }
  } catch (err) {
    await app.stop().catch(() => {});
    throw err;
  }
  return app;
}

/**
 * A test file's program: before its tests, the generated library (library.mjs) and kavrel on it (with
 * `options` as for startKavrel); after them, both gone. Yields {app, lib}, filled in once started.
 */
export function withKavrel(options = {}) {
  const ctx = { app: undefined, lib: undefined };
  before(async () => {
    ctx.lib = await makeLibrary();
    ctx.app = await startKavrel({ library: ctx.lib.root, ...options });
  });
  after(async () => {
    await ctx.app?.stop();
    ctx.lib?.remove();
  });
  return ctx;
}

/** The box the layout gave an element, rounded: {x, y, width, height}. */
export const boxOf = (app, target) =>
  app.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return {
      x: Math.round(r.x),
      y: Math.round(r.y),
      width: Math.round(r.width),
      height: Math.round(r.height),
    };
  }, target);

export { assert };
