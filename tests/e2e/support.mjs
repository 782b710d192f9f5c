// Starts the real core (kavrel-testhost) with the built front end and drives Debian's chromium
// with the bridge object injected, pointed at the host.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set; run tests/e2e/run <build dir>`);
  return v;
};

/**
 * kavrel-testhost on a free loopback port, with its own HOME and XDG folders. In test mode the
 * host also takes queued answers for the folder chooser (`chooseNext`) and records what the
 * opener was handed instead of launching it (`opened`). `deployment` replaces the deployment
 * settings (serviceOrigin, relayOrigin, updaterEndpoint, updaterPubkey, discordApplicationId,
 * serviceTimeoutMs: how long the page waits on a silent service); `openApp` hands
 * the page the same; `env` adds to the host's environment (XDG_RUNTIME_DIR for a fake Discord socket).
 * `unprivileged` runs it without root's right to read every file (in a user namespace where it
 * owns the test's files), so a folder without permissions is unreadable to it as it is to a user.
 */
export async function startTesthost({
  testMode = false,
  args = [],
  deployment = {},
  unprivileged = false,
  env: extraEnv = {},
} = {}) {
  const home = mkdtempSync(join(tmpdir(), "kavrel-e2e-"));
  const flags = [
    ...(testMode ? ["--test-events"] : []),
    ...Object.entries(deployment).flatMap(([k, v]) => ["--deployment", `${k}=${v}`]),
    ...args,
  ];
  // No session bus: secrets go to the encrypted file in the host's own folders, not a desktop keyring.
  const { DBUS_SESSION_BUS_ADDRESS: _bus, ...outside } = process.env;
  const command = [env("KAVREL_TESTHOST"), "--port", "0", "--web", env("KAVREL_WEB_DIST"), ...flags];
  if (unprivileged && process.getuid?.() === 0)
    command.unshift("unshare", "--user", "--map-user=1000", "--map-group=1000");
  const child = spawn(command[0], command.slice(1), {
    env: {
      ...outside,
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      ...extraEnv,
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("kavrel-testhost did not start in 15 s")), 15000);
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`kavrel-testhost exited with ${code}`));
    });
  });
  const base = `http://127.0.0.1:${port}`;
  // A host gone mid-test (a crash, a stray signal) says so, not only through the next call failing.
  let stopping = false;
  child.on("exit", (code, signal) => {
    if (!stopping) console.error(`kavrel-testhost exited during the test (${signal ?? `status ${code}`})`);
  });
  return {
    base,
    home,
    deployment: {
      ...(deployment.serviceOrigin
        ? { serviceOrigin: deployment.serviceOrigin, serviceConfigured: true }
        : {}),
      updaterEndpoint: deployment.updaterEndpoint ?? "",
      updaterConfigured: !!(deployment.updaterEndpoint && deployment.updaterPubkey),
      ...(deployment.relayOrigin ? { relayOrigin: deployment.relayOrigin } : {}),
      // The tracking sites' settings (kitsuBase, anilistClientId, …) reach the page as the host hands them.
      trackers: Object.fromEntries(
        Object.entries(deployment).filter(
          ([k]) =>
            ![
              "serviceOrigin",
              "relayOrigin",
              "updaterEndpoint",
              "updaterPubkey",
              "discordApplicationId",
              "togetherOrigin",
              "iceServers",
              "serviceTimeoutMs",
            ].includes(k),
        ),
      ),
      ...(deployment.discordApplicationId ? { discordApplicationId: deployment.discordApplicationId } : {}),
      ...(deployment.togetherOrigin ? { togetherOrigin: deployment.togetherOrigin } : {}),
      ...(deployment.iceServers !== undefined ? { iceServers: deployment.iceServers } : {}),
      ...(deployment.serviceTimeoutMs ? { serviceTimeoutMs: Number(deployment.serviceTimeoutMs) } : {}),
    },
    /** The addresses handed to the opener so far (test mode). */
    async opened() {
      const res = await fetch(`${base}/test/opened`);
      return res.ok ? res.json() : [];
    },
    async chooseNext(path) {
      const res = await fetch(`${base}/test/choose`, { method: "POST", body: path });
      if (!res.ok) throw new Error(`the host refused the chooser answer: ${res.status}`);
    },
    async call(command, args = {}) {
      const res = await fetch(`${base}/ipc/${encodeURIComponent(command)}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      if (!res.ok) throw new Error(await res.text());
      return res.json();
    },
    async stop() {
      stopping = true;
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
        if (child.exitCode === null) child.kill("SIGKILL");
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** Polls `check` until it answers something truthy and returns that; fails after `ms`. */
export async function until(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Debian's chromium (or KAVREL_CHROMIUM), found on PATH; never a downloaded browser. */
/**
 * A port for a server that a test starts, or has the program start: free on every address right
 * now and below the kernel's range for outgoing connections, so that no client socket of this busy
 * machine (nor its TIME_WAIT, which blocks a bind) can hold it before the server binds it.
 */
export async function freePort() {
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const s = createServer();
      s.unref();
      s.once("error", () => resolve(false));
      s.listen(port, "0.0.0.0", () => s.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error("no free port for a test server");
}

export function findChromium() {
  if (process.env.KAVREL_CHROMIUM) return process.env.KAVREL_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("chromium is not on PATH; scripts/install-deps installs Debian's chromium");
}

export async function launchBrowser({ args = [], resolverRules = "" } = {}) {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Keeps the browser from reaching out on its own; the machine has no network beyond loopback.
    // The switches stop the background services, but autofill, sign-in and the updater still ask
    // for their hosts: the resolver rule answers every name but loopback as unknown without a
    // lookup (Chromium answers "localhost" itself).
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      `--host-resolver-rules=${resolverRules}MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost`,
      ...args,
    ],
  });
}

/** A page whose window.__kavrel reaches the test host, as the shell's would reach the shell. */
/**
 * Closes what a test file started in `ctx`, the browser first: the host, the fake Suwayomi, the fake
 * service and the fake AniList (whichever it has), then removes its library.
 */
export async function closeAll(ctx) {
  await ctx.browser?.close();
  await ctx.host?.stop();
  await ctx.suwayomi?.close();
  await ctx.service?.close();
  await ctx.anilist?.close().catch(() => {});
  ctx.lib?.remove();
}

export async function openApp(browser, host) {
  const context = await browser.newContext();
  const bridge = readFileSync(env("KAVREL_BRIDGE_JS"), "utf8");
  const config = {
    ipcBase: `${host.base}/ipc/`,
    eventsUrl: `${host.base}/events`,
    schemeBase: { reader: `${host.base}/scheme/reader/`, music: `${host.base}/scheme/music/` },
    deployment: host.deployment ?? {},
  };
  await context.addInitScript({ content: `${bridge}\ninstallKavrelBridge(${JSON.stringify(config)});` });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  return { page, errors };
}

/** Links the page's app to the fake service's account through the sign-in panel, approved there. */
export async function signInThroughPanel(page, serviceBase) {
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  const panel = page.getByRole("dialog", { name: "Sign in" });
  await panel.getByText("Waiting for approval in browser…").waitFor({ timeout: 15000 });
  const code = (await panel.locator(".signin-code").textContent()).trim();
  await fetch(`${serviceBase}/api/desktop/approve`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: "Bearer web-session" },
    body: JSON.stringify({ code }),
  });
  await panel.waitFor({ state: "detached", timeout: 10000 });
}

// Commands only the desktop shell answers (its plug-ins, the tray); the frame ignores their failure.
export const shellOnly = (name) => name.startsWith("plugin:") || name === "set_close_to_tray";

/**
 * The app with `root` as its one library root (and the `storage` keys set), on the library page,
 * once the series card `waitFor` shows when one is named. `clean()` asserts that no console error
 * and no failed command happened besides the shell's own, the `expected` command names and the
 * answers `ignore(name, response)` accepts.
 */
export async function openLibrary(
  browser,
  host,
  root,
  {
    expected = [],
    ignore = () => false,
    storage = {},
    viewport = { width: 1280, height: 800 },
    waitFor,
  } = {},
) {
  const { page, errors } = await openApp(browser, host);
  const failed = [];
  page.on("response", (r) => {
    if (r.status() < 400) return;
    const name = decodeURIComponent(new URL(r.url()).pathname.replace(/^\/ipc\//, ""));
    if (!shellOnly(name) && !expected.includes(name) && !ignore(name, r))
      failed.push(`${r.status()} ${name}`);
  });
  await page.addInitScript(
    ([r, extra]) => {
      // Frames of other origins (the YouTube player page) get init scripts too and have no say here.
      if (window !== window.top) return;
      if (localStorage.getItem("kavrel.roots")) return;
      localStorage.setItem("kavrel.roots", JSON.stringify([r]));
      localStorage.setItem("kavrel.onboarding.done", "1");
      for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
    },
    [root, storage],
  );
  await page.setViewportSize(viewport);
  await page.goto(`${host.base}/`);
  if (waitFor)
    await page.getByRole("button", { name: waitFor, exact: true }).first().waitFor({ timeout: 20000 });
  const clean = () => {
    // A failed command also logs a console line; the answers themselves are judged above.
    const own = errors.filter(
      (e) => !/Failed to load resource: the server responded with a status of [45]\d\d/.test(e),
    );
    assert.deepEqual([...own, ...failed], []);
  };
  return { page, errors, clean };
}

const webDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "web");

/**
 * Builds a page of components no view shows yet (its folder holds an index.html) with the front
 * end's own Vite configuration, into a new temporary folder, whose path it answers.
 */
export async function buildTestPage(root, prefix = "kavrel-e2e-page-") {
  const out = mkdtempSync(join(tmpdir(), prefix));
  const { build } = await import(
    pathToFileURL(join(webDir, "node_modules", "vite", "dist", "node", "index.js")).href
  );
  await build({
    configFile: join(webDir, "vite.config.ts"),
    root,
    base: "./",
    logLevel: "error",
    // The page lives outside web/, so its bare imports are found in web/'s packages.
    resolve: {
      alias: [{ find: /^(react|react-dom)(\/.*)?$/, replacement: `${join(webDir, "node_modules")}/$1$2` }],
    },
    build: { outDir: out, emptyOutDir: true },
  });
  return out;
}

/** Waits for the page's finite animations (entry transitions, not endless pulses) to end, so a
 *  screenshot shows where things come to rest. */
export async function settleAnimations(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

/**
 * Runs `check` (which asserts) until it passes and answers its value; after `ms` its last failure
 * is thrown. For a state the page reaches a moment after the step before it.
 */
export async function untilPasses(check, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Reads `read()` again until its answer equals `expected` (deeply; a RegExp: matches it; a function:
 * answers true for it) and answers it; after `ms` the last answer fails the comparison itself. For
 * what the page shows or keeps a moment after an action (a deferred list, a round trip to the core).
 */
export function eventually(read, expected, ms = 15000) {
  return untilPasses(async () => {
    const value = await read();
    if (expected instanceof RegExp) assert.match(String(value), expected);
    else if (typeof expected === "function") {
      if (!expected(value)) assert.fail(`${JSON.stringify(value)} never came right`);
    } else assert.deepEqual(value, expected);
    return value;
  }, ms);
}

/** Turns the mouse wheel by `dy` where the pointer is and waits for the scroll it starts to end. */
export async function wheelToRest(page, dy) {
  await page.evaluate(() => {
    window.__e2eScrollEnded = false;
    // scrollend does not bubble: caught on its way down.
    addEventListener("scrollend", () => (window.__e2eScrollEnded = true), { capture: true, once: true });
  });
  await page.mouse.wheel(0, dy);
  await page.waitForFunction(() => window.__e2eScrollEnded, null, { timeout: 15000 });
}

let toastMarks = 0;

/**
 * The toast with `text` that shows from now on, not one an earlier step left: the toasts showing
 * now get this call's own mark, and the answer's locator matches only the others. Call it before
 * the step.
 */
export async function newToast(page, text) {
  const mark = `data-e2e-before-${++toastMarks}`;
  await page.evaluate((m) => {
    for (const t of document.querySelectorAll(".kav-toast")) t.setAttribute(m, "");
  }, mark);
  return page.locator(`.kav-toast:not([${mark}])`, { hasText: text });
}

let toastRecords = 0;

/**
 * Records every toast added from now on, so a test can tell that one showed (and how many) even
 * when a busy machine gets there after its time is up. Answers `count(text)`: how many of the
 * added toasts held `text`. Call it before the step.
 */
export async function recordToasts(page) {
  const key = `__e2eToasts${++toastRecords}`;
  await page.evaluate((k) => {
    const seen = (window[k] = []);
    new MutationObserver((changes) => {
      for (const c of changes)
        for (const n of c.addedNodes)
          if (n.nodeType === 1)
            for (const t of [n, ...n.querySelectorAll(".kav-toast")])
              if (t.matches(".kav-toast")) seen.push(t.textContent);
    }).observe(document.body, { childList: true, subtree: true });
  }, key);
  return {
    count: (text) => page.evaluate(([k, s]) => window[k].filter((t) => t.includes(s)).length, [key, text]),
  };
}

/** Resolves after two of the page's animation frames: what a frame's work (a scroll's rows, a
 *  pad read once a frame) does for the state now has been done. */
export const frames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Waits for the element to stay where it is for a few frames (a smooth scroll to it has ended). */
export const atRest = (locator) =>
  locator.evaluate(
    (el) =>
      new Promise((resolve) => {
        let last = null;
        let still = 0;
        const look = () => {
          const top = el.getBoundingClientRect().top;
          still = top === last ? still + 1 : 0;
          last = top;
          if (still >= 5) resolve();
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
  );

/** Waits until the reader shows that chapter and page (the first image of a spread), its picture loaded. */
export const readerShows = (page, chapter, index) =>
  page.waitForFunction(
    ([c, p]) => {
      const img = document.querySelector(".reader-page-img");
      return (
        img &&
        img.complete &&
        img.naturalWidth > 0 &&
        img.dataset.chapter === String(c) &&
        img.dataset.page === String(p)
      );
    },
    [chapter, index],
    { timeout: 10000 },
  );
