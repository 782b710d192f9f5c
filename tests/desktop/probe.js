// The desktop smoke test's probe. The shell adds it after the bridge to Kavrel's own pages (top frame
// only) when KAVREL_SMOKE_TEST names this file. It watches the real front end, makes the calls the
// test needs, and reports everything in the document's title, which the window's title follows.
// The test drives it with deep links of the form kavrel://smoke/<action>.
(function () {
  "use strict";
  const state = {
    page: "loading",
    cpu: "…",
    nokey: "…",
    plugin: "…",
    tray: "on",
    files: 0,
    opening: [],
    toasts: [],
    reader: "none",
    book: "…",
    links: [],
    confirm: "…",
    open: "…",
    maximize: "…",
    resized: "none",
    img: "…",
    tool: "…",
    centre: "…",
    trackers: "…",
    music: "…",
    together: "…",
    controller: "…",
  };

  function show() {
    if (!document.documentElement) return;
    document.title =
      `kavrel desktop (beta) | page=${state.page} | cpu=${state.cpu} | nokey=${state.nokey}` +
      ` | plugin=${state.plugin} | tray=${state.tray} | confirm=${state.confirm} | open=${state.open}` +
      ` | maximize=${state.maximize}` +
      ` | resized=${state.resized} | img=${state.img} | tool=${state.tool} | centre=${state.centre}` +
      ` | trackers=${state.trackers}` +
      ` | reader=${state.reader} | book=${state.book} | music=${state.music} | together=${state.together}` +
      ` | toasts=${state.toasts.join(" ; ")}` +
      ` | controller=${state.controller}` +
      // The links grow with every step, so they come last: a window title has a length limit.
      ` | files=${state.files} | opening=${state.opening.join(" ; ")} | links=${state.links.join(" ")}`;
  }

  const bridge = window.__kavrel;
  if (!bridge) {
    state.page = "no-bridge";
    document.addEventListener("DOMContentLoaded", show);
    return;
  }
  const failed = (what) => (err) => {
    state[what] = "error: " + err;
    show();
  };

  // A loopback page shown in a frame of the real page; it has no bridge and the shell refuses it.
  function frame(url) {
    const src = new URLSearchParams(url.slice(url.indexOf("?") + 1)).get("src") || "";
    if (!src.startsWith("http://127.0.0.1:")) return;
    const f = document.createElement("iframe");
    f.src = src;
    f.style.cssText = "position:fixed;right:0;bottom:0;width:320px;height:80px;border:0";
    document.body.appendChild(f);
  }

  // The first page of a series, loaded by an <img> from the reader:// address that reader_page gives.
  function img(url) {
    const path = new URLSearchParams(url.slice(url.indexOf("?") + 1)).get("path") || "";
    bridge.invoke("reader_page", { path, chapterIndex: 0, pageIndex: 0 }).then((page) => {
      const el = new Image();
      el.onload = () => {
        state.img = `${page.src.split(":")[0]}:${el.naturalWidth}x${el.naturalHeight}`;
        show();
      };
      el.onerror = () => {
        state.img = "error: " + page.src;
        show();
      };
      el.src = page.src;
    }, failed("img"));
  }

  // A tool page opened from the rail as a user would: Organize has a button of its own, the others
  // sit in the Tools menu. Reports once the page's own marker shows.
  const TOOL_PAGES = {
    Organize: "[data-testid=organize-page]",
    Optimize: "[data-testid=optimize-page]",
    Duplicates: ".kav-dup",
    Pages: "[data-testid=pages-view]",
    Share: "[data-testid=share-page]",
    // No account in the smoke test: Requests shows its signed-out page.
    Requests: ".rq-signedout",
    // The Plug-ins page once its Suwayomi card has asked the (absent) server.
    Plugins: "[data-plugin=suwayomi] .plg-badge-absent",
    Collections: "[data-testid=collections-page] .col-empty",
    // The Downloads page with nothing in the queue.
    Downloads: ".dl-page .dl-empty",
    // The Settings page on its first tab.
    Settings: ".settings-page [role=tab][aria-selected=true]",
    // Discover at the placeholder service address: the catalogue cannot be loaded.
    Discover: '.dc-page [data-empty="unavailable"]',
    // The Flows page, on its templates when no flow is stored.
    Flows: ".fl-page",
    // Social at the placeholder service address: the page and its section chips, with no data.
    Social: ".soc-page .soc-section-chip",
  };
  function tool(url) {
    const name = new URLSearchParams(url.slice(url.indexOf("?") + 1)).get("name") || "";
    const marker = TOOL_PAGES[name];
    const report = (what) => {
      state.tool = `${name}:${what}`;
      show();
    };
    if (!marker) return report("unknown");
    const own = document.querySelector(`.kav-rail button[aria-label="${name}"]`);
    if (own) own.click();
    else {
      document.querySelector('.kav-rail button[aria-label="Tools"]')?.click();
    }
    const started = Date.now();
    const wait = setInterval(() => {
      if (!own) {
        const entry = [...document.querySelectorAll("[role=menu][aria-label=Tools] [role=menuitem]")].find(
          (e) => e.textContent.includes(name),
        );
        entry?.click();
      }
      if (document.querySelector(marker)) {
        clearInterval(wait);
        report("shown");
      } else if (Date.now() - started > 10000) {
        clearInterval(wait);
        report("missing");
      }
    }, 200);
  }

  // The title bar's meter shows the program's figures; the rail's bell opens the centre.
  function centre() {
    const started = Date.now();
    const wait = setInterval(() => {
      const meter = document.querySelector(".sm-btn");
      const bell = document.querySelector(".kav-rail .rail-bell");
      const panel = document.querySelector('[role=dialog][aria-label="Notifications"]');
      if (meter && panel) {
        clearInterval(wait);
        state.centre = /^Kavrel: .* CPU .* RAM/.test(meter.getAttribute("aria-label") || "")
          ? "open"
          : "no-figures";
        // The music player sits in the same title bar.
        state.music = document.querySelector(".kav-titlebar .mp-tb") ? "titlebar" : "missing";
        show();
      } else if (meter && bell && bell.getAttribute("aria-expanded") !== "true") bell.click();
      else if (Date.now() - started > 15000) {
        clearInterval(wait);
        state.centre = meter ? "no-panel" : "no-meter";
        show();
      }
    }, 200);
  }

  // On the Plug-ins page: the Tracking card opens the tracker manager, where MyAnimeList waits.
  function trackers() {
    const button = [...document.querySelectorAll("[data-plugin=tracking] button")].find((b) =>
      /Connect a tracker|Manage/.test(b.textContent),
    );
    if (!button) {
      state.trackers = "no-card";
      return show();
    }
    button.click();
    const started = Date.now();
    const wait = setInterval(() => {
      const dialog = document.querySelector(".trk-manager[role=dialog]");
      if (dialog && /Coming soon/.test(dialog.textContent)) {
        clearInterval(wait);
        state.trackers = "manager";
        show();
      } else if (Date.now() - started > 10000) {
        clearInterval(wait);
        state.trackers = "missing";
        show();
      }
    }, 200);
  }

  // The Settings page's Game controller section, on the Reading tab, with no controller connected.
  function controller() {
    [...document.querySelectorAll(".settings-page [role=tab]")]
      .find((t) => t.textContent.trim() === "Reading")
      ?.click();
    const started = Date.now();
    const wait = setInterval(() => {
      const section = document.querySelector("#settings-controller");
      if (section && section.textContent.includes("No controller detected")) {
        clearInterval(wait);
        section.scrollIntoView({ block: "start" });
        state.controller = "shown";
        show();
      } else if (Date.now() - started > 10000) {
        clearInterval(wait);
        state.controller = "missing";
        show();
      }
    }, 200);
  }

  const actions = {
    controller,
    frame,
    tool,
    trackers,
    "trackers-close": () => {
      document.querySelector(".trk-manager .trk-close")?.click();
      setTimeout(() => {
        state.trackers = document.querySelector(".trk-manager") ? "still-open" : "closed";
        show();
      }, 300);
    },
    centre,
    img,
    book,
    "tray-off": () =>
      bridge.invoke("set_close_to_tray", { enabled: false }).then(() => {
        state.tray = "off";
        show();
      }, failed("tray")),
    restart: () => bridge.invoke("restart_app").catch(failed("cpu")),
    // A close request through the window plug-in, as the front end's own title bar sends it.
    close: () => bridge.invoke("plugin:window|close", { label: "main" }).catch(failed("plugin")),
    // The front end's own title-bar button, pressed as a user would.
    maximize: () => {
      const button = document.querySelector('[aria-label="Maximize or restore"]');
      state.maximize = button ? "clicked" : "missing";
      button?.click();
      show();
    },
    // The page waits in confirm() until the desktop's message box is answered.
    confirm: () =>
      setTimeout(() => {
        state.confirm = String(window.confirm("Smoke test: continue?"));
        show();
      }, 0),
    open: () => {
      bridge.invoke("plugin:dialog|open", { options: { title: "Smoke test", multiple: true } }).then((r) => {
        state.open = JSON.stringify(r);
        show();
      }, failed("open"));
    },
    // The reader's Together button opens its panel.
    together: () => {
      const button = document.querySelector("[data-testid=rt-button]");
      if (!button) {
        state.together = "no-button";
        show();
        return;
      }
      button.click();
      const started = Date.now();
      const wait = setInterval(() => {
        const panel = document.querySelector("[data-testid=rt-panel]");
        if (!panel && Date.now() - started < 10000) return;
        clearInterval(wait);
        state.together = panel ? `panel:${panel.querySelector(".rt-eyebrow")?.textContent}` : "no-panel";
        show();
      }, 100);
    },
  };

  bridge.listen("deep-link", (e) => {
    for (const url of e.payload || []) {
      state.links.push(url);
      const m = /^kavrel:\/\/(smoke|frame)(?:\/([a-z-]+))?/.exec(url);
      if (m && m[1] === "frame") actions.frame(url);
      else if (m && actions[m[2]]) actions[m[2]](url);
    }
    show();
  });

  bridge.listen("window:resized", (e) => {
    state.resized = `${e.payload.width}x${e.payload.height}`;
    show();
  });

  // Files opened from outside are taken by the front end itself (at start and on each
  // "open-files"); the probe only counts the events and watches what the page then shows.
  bridge.listen("open-files", () => {
    state.files += 1;
    show();
  });

  // The "Opening" overlay, error toasts and the reader's page counter, as a person would see them.
  function watchScreen() {
    let changed = false;
    const name = document.querySelector(".kav-opening strong");
    if (name && state.opening[state.opening.length - 1] !== name.textContent) {
      state.opening.push(name.textContent);
      changed = true;
    }
    for (const t of document.querySelectorAll(".kav-toast-message")) {
      if (!state.toasts.includes(t.textContent)) {
        state.toasts.push(t.textContent);
        changed = true;
      }
    }
    const title = document.querySelector(".reader-title");
    const where =
      document.querySelector("[data-testid=reader-counter]") ||
      document.querySelector("[data-testid=reader-error] strong") ||
      document.querySelector(".reader-message");
    const shown = title && where ? `${title.textContent}@${where.textContent}` : "none";
    if (shown !== state.reader) {
      state.reader = shown;
      changed = true;
    }
    if (changed) show();
  }
  new MutationObserver(watchScreen).observe(document.documentElement, {
    subtree: true,
    childList: true,
    characterData: true,
  });

  // Book mode through the reader's own settings, then one page turn with the arrow key.
  function book() {
    const settings = document.querySelector('[aria-label="Reader settings"]');
    if (!settings) {
      state.book = "no-reader";
      show();
      return;
    }
    settings.click();
    setTimeout(() => {
      const box = [...document.querySelectorAll(".reader-settings label")].find(
        (l) => l.textContent === "Book mode",
      );
      box?.querySelector("input")?.click();
      settings.click();
      const started = Date.now();
      const wait = setInterval(() => {
        const pages = document.querySelectorAll("[data-testid=reader-book] .stf__item");
        if (pages.length === 0) {
          if (Date.now() - started > 10000) {
            clearInterval(wait);
            state.book = "no-book";
            show();
          }
          return;
        }
        clearInterval(wait);
        const before = document.querySelector("[data-testid=reader-counter]")?.textContent;
        state.book = `open@${before}`;
        show();
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
        const turned = setInterval(() => {
          const now = document.querySelector("[data-testid=reader-counter]")?.textContent;
          if (now === before) return;
          clearInterval(turned);
          state.book = `turned@${now}`;
          show();
        }, 100);
      }, 100);
    }, 300);
  }

  fetch("ipc://localhost/cpu_count", { method: "POST", body: "{}" }).then(
    (r) => {
      state.nokey = r.ok ? "accepted" : "refused";
      show();
    },
    () => {
      state.nokey = "refused";
      show();
    },
  );
  Promise.all([
    bridge.invoke("plugin:app|version"),
    bridge.invoke("plugin:window|is_visible", { label: "main" }),
    bridge.invoke("plugin:window|inner_size", { label: "main" }),
    // No notification service runs under the test's own session bus; the call must still succeed.
    bridge.invoke("plugin:notification|notify", {
      options: { title: "Smoke test", body: "No service here" },
    }),
  ]).then(([version, visible, size, notified]) => {
    state.plugin = `${version},visible=${visible},${size.width}x${size.height},notify=${notified}`;
    show();
  }, failed("plugin"));

  // The real start document (from the asset table) draws the application frame; the processor
  // count comes through the bridge once the frame is there.
  function watchPage() {
    const real =
      document.querySelector('script[type="module"][src^="/assets/index-"]') &&
      document.getElementById("root");
    if (!real) {
      state.page = "not-the-start-document";
      show();
      return;
    }
    state.page = "start-document";
    const timer = setInterval(() => {
      if (!document.querySelector(".kav-frame")) return;
      clearInterval(timer);
      bridge.invoke("cpu_count").then((n) => {
        state.cpu = String(n);
        show();
      }, failed("cpu"));
    }, 100);
    show();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watchPage);
  else watchPage();
})();
