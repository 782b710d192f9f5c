// The WebKitGTK suite's one support module: the real kavrel binary, started by WebKitWebDriver with
// automation allowed (KAVREL_WEBDRIVER=1), its own HOME, XDG folders and D-Bus session (the set-up
// of tests/desktop/env.sh), and a small W3C WebDriver client over HTTP to drive its main web view.
// tests/desktop/run starts the suite inside Xvfb.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// Every WebDriver call has a time-out: a hung view fails the test, it does not stall the run.
const CALL_TIMEOUT = Number(process.env.WD_T || 30000);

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

/** A loopback port nobody listens on right now. */
async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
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
    const err = new Error(`WebDriver ${method} ${path}: ${v.error ?? res.status}: ${v.message ?? text.slice(0, 300)}`);
    err.code = v.error;
    throw err;
  }
  return answer.value;
}

const isElement = (v) => v && typeof v === "object" && ELEMENT in v;

/**
 * kavrel driven through WebKitWebDriver. `library` is a folder made the one library root, `storage`
 * more local-storage keys; the app is on the library page when this returns. `name` prefixes the
 * screenshots (default: the test file's name).
 */
export async function startKavrel({ library, storage = {}, name } = {}) {
  const work = mkdtempSync(join(tmpdir(), "kavrel-webkit-"));
  const prefix = name ?? basename(process.argv[1] ?? "webkit").replace(/\.test\.mjs$/, "");
  const log = join(work, "kavrel.log");
  const out = openSync(log, "a");
  const port = await freePort();
  // env.sh sets the program's folders and the Xvfb switches; the driver and the program it starts
  // get a session bus of their own, so each start owns the single-instance name.
  const child = spawn(
    "bash",
    ["-c", '. "$0" && exec dbus-run-session -- WebKitWebDriver --port="$1"', join(here, "..", "env.sh"), String(port)],
    { env: { ...process.env, work, KAVREL_WEBDRIVER: "1" }, stdio: ["ignore", out, out], detached: true },
  );
  groups.add(child.pid);
  const base = `http://127.0.0.1:${port}`;
  const stopDriver = async () => {
    await endGroup(child);
  };
  const fail = async (err) => {
    await stopDriver();
    const tail = readFileSync(log, "utf8").split("\n").slice(-40).join("\n");
    throw new Error(`${err.message}\n--- kavrel and driver output (kept in ${work}):\n${tail}`);
  };

  let session;
  try {
    const end = Date.now() + 20000;
    for (;;) {
      const ready = await call(base, "GET", "/status").then((v) => v.ready, () => false);
      if (ready) break;
      if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with status ${child.exitCode}`);
      if (Date.now() > end) throw new Error("WebKitWebDriver did not answer in 20 s");
      await sleep(100);
    }
    const caps = { "webkitgtk:browserOptions": { binary: kavrelBinary(), args: [] } };
    session = (await call(base, "POST", "/session", { capabilities: { alwaysMatch: caps } })).sessionId;
  } catch (err) {
    return fail(err);
  }

  const s = (path) => `/session/${session}${path}`;
  let shotNumber = 0;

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
    /** Clicks an element (or the first match of a selector) as a pointer would. */
    async click(target) {
      const el = typeof target === "string" ? await app.find(target) : target;
      await call(base, "POST", s(`/element/${el[ELEMENT]}/click`), {});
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
    /** Turns the mouse wheel over an element (dy pixels down). */
    async wheel(target, dy, dx = 0) {
      const el = typeof target === "string" ? await app.find(target) : target;
      await call(base, "POST", s("/actions"), {
        actions: [
          {
            type: "wheel",
            id: "wheel",
            actions: [{ type: "scroll", x: 0, y: 0, deltaX: dx, deltaY: dy, duration: 0, origin: el }],
          },
        ],
      });
      await call(base, "DELETE", s("/actions"));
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
        if (Date.now() > end) throw new Error(`timed out after ${timeout / 1000} s waiting for ${what} (last: ${JSON.stringify(last)})`);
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
    await app.waitFor(() => window.__kavrel && document.querySelector(".kav-frame"), { timeout: 30000, what: "the frame" });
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
    }
  } catch (err) {
    await app.stop().catch(() => {});
    throw err;
  }
  return app;
}

/** The box the layout gave an element, rounded: {x, y, width, height}. */
export const boxOf = (app, target) =>
  app.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
  }, target);

export { assert };
