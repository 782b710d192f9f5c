// Flows in the browser against the real core: "Tidy existing series" on a series with a repeated
// credits page (checked on disk), "Download & organize" through the fake Suwayomi, a reload that
// resumes a run, the failure paths, and the editor by pointer and keyboard.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { CREDITS, generateDuplicatesLibrary } from "./duplicatesLibrary.mjs";
import { startFakeService } from "./fakeService.mjs";
import { startFakeSuwayomi } from "./fakeSuwayomi.mjs";
import {
  closeAll,
  untilPasses,
  launchBrowser,
  newToast,
  openLibrary,
  settleAnimations,
  startTesthost,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};

const chapters = (from, to) =>
  Array.from({ length: to - from + 1 }, (_, i) => ({ number: from + i, pageCount: 2 }));

before(async () => {
  ctx.lib = generateDuplicatesLibrary();
  ctx.suwayomi = await startFakeSuwayomi({
    manga: [{ id: 71, source: "101", title: "Tide Runner", author: "Ana Reyes", chapters: chapters(1, 3) }],
  });
  ctx.service = await startFakeService();
  Object.assign(ctx.service.sync, {
    index: [
      { id: 701, title: "Tide Runner", status: "Ongoing", author: "Ana Reyes" },
      {
        id: 702,
        title: CREDITS,
        status: "Completed",
        author: "Lantern Team",
        description: "Credits everywhere.",
      },
    ],
    plans: {},
  });
  ctx.host = await startTesthost({ deployment: { serviceOrigin: ctx.service.base } });
  ctx.browser = await launchBrowser();
});
after(() => closeAll(ctx));

const open = (storage = {}, viewport = { width: 1400, height: 900 }) =>
  openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    viewport,
    storage: { "kavrel.suwayomi.url": ctx.suwayomi.base, ...storage },
    waitFor: CREDITS,
  });

async function goFlows(page) {
  await page.locator(".kav-rail").getByRole("button", { name: "Tools" }).click();
  await page.getByRole("menuitem", { name: /Flows/ }).click();
  await page.locator(".fl-page").waitFor();
}

const shot = async (page, name) => {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `flows-${name}.png`) });
};

const storedFlows = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.flows") ?? "[]"));
const storedRun = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("kavrel.flows.run") ?? "null"));

function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push(p.slice(dir.length + 1));
    }
  };
  walk(dir);
  return out.sort();
}

async function addSeries(page, query, title) {
  const settings = page.getByLabel("Flow settings");
  await settings.getByRole("button", { name: "Add", exact: true }).click();
  const picker = page.getByRole("dialog", { name: "Add series" });
  await picker.getByPlaceholder("Search series…").fill(query);
  await picker
    .getByRole("button", { name: new RegExp(`^${title}`) })
    .first()
    .click();
  await picker.waitFor({ state: "detached" });
}

test(
  "the empty page offers the templates; Tidy existing series cleans a series on disk",
  { timeout: 180000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page } = await open({ "kavrel.theme": theme });
      await goFlows(page);
      await page.getByRole("heading", { name: "Automate your library" }).waitFor();
      for (const name of ["Download & organize", "Full pipeline", "Tidy existing series", "Overnight batch"])
        await page.getByRole("heading", { name, exact: true }).waitFor();
      await shot(page, `empty-${theme}`);
      await page.close();
    }

    const { page, clean } = await open();
    await goFlows(page);
    await page.getByRole("button", { name: "Use this template: Tidy existing series" }).click();
    await page.getByRole("textbox", { name: "Flow name" }).waitFor();
    await untilPasses(async () =>
      assert.equal(
        await page.getByRole("textbox", { name: "Flow name" }).inputValue(),
        "Tidy existing series",
      ),
    );
    await addSeries(page, "credit", CREDITS);
    await page.getByText("Runs 4 nodes on 1 series.").waitFor();
    const series = join(ctx.lib.root, CREDITS);
    const before = filesUnder(series);
    assert.ok(before.includes(join("Chapter 2", "002.png")));

    await page.getByRole("button", { name: "Run on 1st series" }).click();
    const panel = page.getByRole("region", { name: "Flow run" });
    await panel.getByText("Tidy existing series").waitFor();
    await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 90000 });
    await untilPasses(async () => {
      const log = await panel.getByRole("list", { name: "Run log" }).innerText();
      assert.match(log, /▶ Credit Roll/);
      assert.match(log, /✓ Series is on disk → true/);
      // The series' repeated pages are alike, not the same bytes: a flow keeps them and lists the
      // group for the Duplicates page.
      assert.match(
        log,
        /✓ Remove \/ find duplicates — 1 similar group\(s\) kept — review them on the Duplicates page/,
      );
      assert.match(log, /◦ Similar: Chapter 1 · 003\.png, Chapter 2 · 002\.png, Chapter 3 · 002\.jpg/);
      assert.match(log, /✓ Name \/ pack volumes — 1 volume\(s\) organized/);
      assert.match(log, /✓ Save metadata — metadata\.json saved/);
      assert.match(log, /✔ Series completed/);
    });

    const after = filesUnder(series);
    const meta = JSON.parse(readFileSync(join(series, "metadata.json"), "utf8"));
    assert.equal(meta.title, CREDITS);
    assert.equal(meta.author, "Lantern Team");
    assert.equal(meta.source, "kavrel-catalog");
    assert.ok(
      after.some((f) => f.endsWith(".cbz")),
      `a packed volume among ${after.join(", ")}`,
    );
    await shot(page, "tidy-done-light");
    clean();
    await page.close();
  },
);

/** Flows stored before the page opens, with node ids of their own. */
function node(id, blockType, group, params = {}, x = 80, y = 150) {
  return { id, type: "flowNode", position: { x, y }, data: { blockType, group, params } };
}
const START = node("start", "start", "trigger", {}, 80, 32);
const link = (source, target, sourceHandle) => ({
  id: `e_${source}_${target}`,
  source,
  target,
  sourceHandle,
});
function storedFlow(id, name, nodes, edges, targets, extra = {}) {
  return {
    id,
    name,
    enabled: true,
    triggers: [{ type: "manual" }],
    graph: { nodes: [START, ...nodes], edges },
    targets,
    ...extra,
  };
}
const onDisk = (title) => ({ title, catalogId: null, path: join(ctx.lib.root, title) });

test("Download & organize fetches a series from Suwayomi and packs it", { timeout: 180000 }, async () => {
  const { page, clean } = await open();
  await goFlows(page);
  await page.getByRole("button", { name: "Use this template: Download & organize" }).click();
  await addSeries(page, "tide", "Tide Runner");
  await page.getByRole("button", { name: "Run on 1st series" }).click();
  const panel = page.getByRole("region", { name: "Flow run" });
  await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 120000 });
  await untilPasses(async () => {
    const log = await panel.getByRole("list", { name: "Run log" }).innerText();
    assert.match(log, /✓ Download series — downloaded/);
    assert.match(log, /✓ Name \/ pack volumes — \d+ volume\(s\) organized/);
    assert.match(log, /✔ Series completed/);
  });
  const folder = join(ctx.lib.root, "Tide Runner");
  assert.ok(existsSync(folder));
  assert.ok(
    filesUnder(folder).some((f) => f.endsWith(".cbz")),
    filesUnder(folder).join(", "),
  );
  clean();
  await page.close();
});

test("a reload during a run resumes it at the series it was on", { timeout: 120000 }, async () => {
  const wait = node("nd_wait", "wait", "control", { seconds: 3 });
  const meta = node("nd_meta", "metadata", "action", {}, 80, 270);
  const flow = storedFlow(
    "flow_resume",
    "Resume me",
    [wait, meta],
    [link("start", "nd_wait"), link("nd_wait", "nd_meta")],
    [onDisk("Salt Archive"), onDisk("Long Haul")],
  );
  const { page, clean } = await open({ "kavrel.flows": JSON.stringify([flow]) });
  await goFlows(page);
  await page.getByRole("button", { name: "Run on 1st series" }).waitFor();
  await page.getByRole("button", { name: "Start automatic on all" }).click();
  const panel = page.getByRole("region", { name: "Flow run" });
  await panel.getByText("Waiting 3s…").waitFor();
  // While the run is busy the rail marks Flows (in its Tools drawer) running; no job runs meanwhile.
  const mark = page.locator('.kav-rail button[aria-label="Tools"] .rail-running');
  await mark.waitFor();
  await page.reload();
  await goFlows(page);
  await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 60000 });
  await untilPasses(async () => {
    const log = await panel.getByRole("list", { name: "Run log" }).innerText();
    // The first series started once before the reload and again after it.
    assert.equal(log.match(/▶ Salt Archive/g)?.length, 2);
    assert.match(log, /▶ Long Haul/);
  });
  for (const title of ["Salt Archive", "Long Haul"])
    assert.ok(existsSync(join(ctx.lib.root, title, "metadata.json")), title);
  await untilPasses(async () => assert.equal((await storedRun(page)).status, "done"));
  await mark.waitFor({ state: "detached" });
  clean();
  await page.close();
});

test(
  "a series not on disk fails alone; a Suwayomi without sources fails the download",
  { timeout: 120000 },
  async () => {
    const meta = node("nd_meta", "metadata", "action");
    const dl = node("nd_dl", "download", "action");
    const flows = [
      storedFlow(
        "flow_disk",
        "Disk check",
        [meta],
        [link("start", "nd_meta")],
        [{ title: "Ghost Series", catalogId: null, path: "" }, onDisk(CREDITS)],
      ),
      storedFlow(
        "flow_dl",
        "Fetch",
        [dl],
        [link("start", "nd_dl")],
        [{ title: "Tide Runner", catalogId: "701", path: "" }],
      ),
    ];
    const { page, clean } = await open({ "kavrel.flows": JSON.stringify(flows) });
    await goFlows(page);
    await page.getByRole("button", { name: "Start automatic on all" }).click();
    const panel = page.getByRole("region", { name: "Flow run" });
    await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 30000 });
    await page.getByText("Flow: The series isn't on disk yet (missing a download step?).").waitFor();
    await untilPasses(async () => {
      const log = await panel.getByRole("list", { name: "Run log" }).innerText();
      assert.match(
        log,
        /▶ Ghost Series\n\s+✗ The series isn't on disk yet \(missing a download step\?\)\.\n▶ Credit Roll/,
      );
      assert.match(log, /▶ Credit Roll\n\s+✓ Save metadata — metadata\.json saved\n\s+✔ Series completed/);
    });
    await panel.getByRole("button", { name: "Close" }).click();
    await panel.waitFor({ state: "detached" });

    const sources = ctx.suwayomi.state.sources;
    ctx.suwayomi.state.sources = sources.filter((s) => s.id === "0");
    try {
      await page.getByRole("button", { name: /^Fetch/ }).click();
      await page.getByRole("button", { name: "Run on 1st series" }).click();
      await panel.getByText("Completed", { exact: true }).waitFor({ timeout: 30000 });
      await untilPasses(async () =>
        assert.match(await panel.innerText(), /✗ No sources installed in Suwayomi\./),
      );
      await page.getByText("Flow: No sources installed in Suwayomi.").waitFor();
    } finally {
      ctx.suwayomi.state.sources = sources;
    }
    clean();
    await page.close();
  },
);

test(
  "the editor: palette, wiring, undo, the start node, run-bar notes and the keyboard",
  { timeout: 180000 },
  async () => {
    const { page, clean } = await open({
      "kavrel.flows": JSON.stringify([storedFlow("flow_other", "Other flow", [], [], [])]),
    });
    await goFlows(page);
    await page.getByRole("button", { name: "New flow" }).click();
    const name = page.getByRole("textbox", { name: "Flow name" });
    await untilPasses(async () => assert.equal(await name.inputValue(), "Flow 2"));
    await name.fill("Edited");
    const settings = page.getByLabel("Flow settings");
    await settings.getByText("Add a node to the canvas to run this flow.").waitFor();
    await untilPasses(async () =>
      assert.equal(await page.getByRole("button", { name: "Run on 1st series" }).isDisabled(), true),
    );
    await untilPasses(async () =>
      assert.equal(await page.getByRole("button", { name: "Start automatic on all" }).isDisabled(), true),
    );

    // The trigger list for "after another flow" offers only the other flows.
    await settings.getByLabel("After another flow finishes").check();
    const after = settings.getByRole("combobox", { name: "Run after flow" });
    await untilPasses(async () =>
      assert.deepEqual(await after.locator("option").allTextContents(), ["Pick a flow", "Other flow"]),
    );
    await after.selectOption({ label: "Other flow" });

    const addNode = page.getByRole("button", { name: "+ Add node" });
    const pick = async (label) => {
      await addNode.click();
      const palette = page.getByRole("dialog", { name: "Add a node" });
      await palette.getByRole("button", { name: label, exact: true }).click();
      await palette.waitFor({ state: "detached" });
      await untilPasses(async () =>
        assert.equal(await addNode.evaluate((b) => b === document.activeElement), true),
      );
    };
    await pick("Series is on disk");
    await pick("Save metadata");
    await pick("Rename folder");
    const mine = async () => (await storedFlows(page)).find((f) => f.name === "Edited");
    // The page stores the flow a moment after each change.
    const flow = await untilPasses(async () => {
      const f = await mine();
      // Each new node goes to a free place after the one inspected before it (the start, then the
      // last added): the first right below the start, none on another.
      const nodes = f.graph.nodes;
      assert.deepEqual(
        nodes.map((n) => n.data.blockType),
        ["start", "folder_exists", "metadata", "rename"],
      );
      assert.equal(nodes[1].position.x, nodes[0].position.x);
      assert.ok(nodes[1].position.y > nodes[0].position.y + 40, JSON.stringify(nodes[1].position));
      for (const a of nodes)
        for (const b of nodes)
          if (a !== b)
            assert.ok(
              Math.abs(a.position.x - b.position.x) >= 220 || Math.abs(a.position.y - b.position.y) >= 61,
              `${a.data.blockType} and ${b.data.blockType} overlap`,
            );
      assert.deepEqual(
        f.triggers.find((t) => t.type === "after_flow"),
        { type: "after_flow", flowId: "flow_other" },
      );
      return f;
    });
    const [cond, meta, rename] = flow.graph.nodes.slice(1).map((n) => n.id);

    // The rename node is inspected after placing it; wire the condition from its own inspector.
    await page.locator(`.react-flow__node[data-id="${cond}"]`).click();
    const inspector = page.getByLabel("Node options");
    await inspector.getByRole("heading", { name: "Series is on disk" }).waitFor();
    await inspector
      .getByRole("combobox", { name: "If true after Series is on disk" })
      .selectOption({ label: "Save metadata" });
    await inspector
      .getByRole("combobox", { name: "If false after Series is on disk" })
      .selectOption({ label: "Rename folder · {title}" });
    await page.getByRole("button", { name: "Back to flow settings" }).click();
    await settings
      .getByRole("combobox", { name: "First step after Start" })
      .selectOption({ label: "Series is on disk" });
    // Attached, not visible: an edge straight down has a box with no width.
    await page
      .locator('[aria-label="Series is on disk (true) to Save metadata"]')
      .waitFor({ state: "attached" });
    await page.locator('[aria-label="Start to Series is on disk"]').waitFor({ state: "attached" });
    await settings.getByText("Add at least one series to run this flow.").waitFor();
    await untilPasses(async () =>
      assert.equal(await page.getByRole("button", { name: "Run on 1st series" }).isDisabled(), true),
    );

    const edgesOf = (f) => f.graph.edges.map((e) => [e.source, e.target, e.sourceHandle ?? null]).sort();
    // Metadata was wired to the rename node placed after it.
    const wiredEdges = [
      [cond, meta, "true"],
      [cond, rename, "false"],
      [meta, rename, null],
      ["start", cond, null],
    ].sort();
    await untilPasses(async () => assert.deepEqual(edgesOf(await mine()), wiredEdges));

    // "Nothing (ends here)" removes that output's edge only.
    await page.locator(`.react-flow__node[data-id="${cond}"]`).click();
    await inspector
      .getByRole("combobox", { name: "If true after Series is on disk" })
      .selectOption({ label: "Nothing (ends here)" });
    await untilPasses(async () =>
      assert.deepEqual(
        edgesOf(await mine()),
        [
          [cond, rename, "false"],
          [meta, rename, null],
          ["start", cond, null],
        ].sort(),
      ),
    );
    await inspector
      .getByRole("combobox", { name: "If true after Series is on disk" })
      .selectOption({ label: "Save metadata" });
    const wired = await untilPasses(async () => {
      const { graph } = await mine();
      assert.deepEqual(edgesOf({ graph }), wiredEdges);
      return graph;
    });

    // Deleting a node and pressing Undo brings back the node and every edge.
    const deleted = await newToast(page, "Deleted “Series is on disk”.");
    await inspector.getByRole("button", { name: "Delete node" }).click();
    // Held under the pointer until its Undo is pressed.
    await deleted.hover();
    await untilPasses(async () => assert.deepEqual(edgesOf(await mine()), [[meta, rename, null]]));
    await deleted.getByRole("button", { name: "Undo" }).click();
    await page.locator(`.react-flow__node[data-id="${cond}"]`).waitFor();
    await untilPasses(async () => assert.deepEqual((await mine()).graph, wired));

    // Backspace on the start node does nothing; Delete removes a selected node.
    await page.locator('.react-flow__node[data-id="start"]').click();
    await page.keyboard.press("Backspace");
    await page.locator(`.react-flow__node[data-id="${rename}"]`).click();
    await page.keyboard.press("Delete");
    await page.locator(`.react-flow__node[data-id="${rename}"]`).waitFor({ state: "detached" });
    await untilPasses(async () =>
      assert.deepEqual(
        (await mine()).graph.nodes.map((n) => n.id),
        ["start", cond, meta],
      ),
    );

    // Escape closes the palette and gives the focus back to "Add node".
    await addNode.click();
    await page.getByRole("dialog", { name: "Add a node" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Add a node" }).waitFor({ state: "detached" });
    await untilPasses(async () =>
      assert.equal(await addNode.evaluate((b) => b === document.activeElement), true),
    );

    // The same series picked twice is one target; the run bar then counts the nodes.
    await page.locator(".react-flow__pane").click({ position: { x: 20, y: 20 } });
    await addSeries(page, "credit", CREDITS);
    await settings.getByRole("button", { name: "Add", exact: true }).click();
    const picker = page.getByRole("dialog", { name: "Add series" });
    await picker.getByPlaceholder("Search series…").fill("credit");
    await untilPasses(async () =>
      assert.equal(
        await picker
          .getByRole("button", { name: /^Credit Roll/ })
          .first()
          .isDisabled(),
        true,
      ),
    );
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached" });
    await settings.getByText("Runs 2 nodes on 1 series.").waitFor();
    await untilPasses(async () => assert.equal((await mine()).targets.length, 1));

    // Deleting the flow asks first.
    await page.getByRole("button", { name: "Delete flow" }).click();
    const confirm = page.getByRole("dialog", { name: "Delete “Edited”?" });
    await confirm.getByRole("button", { name: "Delete flow" }).click();
    await page.getByRole("textbox", { name: "Flow name" }).waitFor();
    await untilPasses(async () =>
      assert.equal(await page.getByRole("textbox", { name: "Flow name" }).inputValue(), "Other flow"),
    );
    await untilPasses(async () =>
      assert.deepEqual(
        (await storedFlows(page)).map((f) => f.name),
        ["Other flow"],
      ),
    );
    clean();
    await page.close();
  },
);

test(
  "a graph with every kind of node and the run panel, in light and dark",
  { timeout: 180000 },
  async () => {
    const nodes = [
      node("n_cond", "folder_exists", "condition", {}, 80, 150),
      node("n_dedup", "dedup", "action", { del: true }, -60, 280),
      node("n_rep", "repeat", "control", { times: 3 }, 220, 280),
      node("n_wait", "wait", "control", { seconds: 300 }, 220, 410),
      node("n_meta", "metadata", "action", {}, -60, 410),
    ];
    const edges = [
      link("start", "n_cond"),
      link("n_cond", "n_dedup", "true"),
      link("n_cond", "n_rep", "false"),
      link("n_rep", "n_wait", "loop"),
      link("n_wait", "n_rep"),
      link("n_rep", "n_meta", "done"),
      link("n_dedup", "n_meta"),
    ];
    const flow = storedFlow("flow_all", "Every node", nodes, edges, [
      onDisk(CREDITS),
      onDisk("Salt Archive"),
    ]);
    const run = {
      flowId: "flow_all",
      flowName: "Every node",
      mode: "manual",
      graph: flow.graph,
      blocks: null,
      targets: flow.targets,
      betweenSeriesWaitSec: 0,
      targetIndex: 1,
      status: "paused",
      nextResumeAt: 0,
      progress: { label: "Scanning pages", done: 12, total: 40, blockType: "dedup" },
      log: [
        { at: 1, text: "▶ Credit Roll", level: "title" },
        { at: 2, text: "  ✓ Series is on disk → true", level: "ok" },
        { at: 3, text: "  ✗ La carpeta no existe.", level: "error" },
        { at: 4, text: "▶ Salt Archive", level: "title" },
        { at: 5, text: "  ◦ Series is on disk → false", level: "warn" },
      ],
      startedAt: 1,
    };
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await open({
        "kavrel.theme": theme,
        "kavrel.flows": JSON.stringify([flow]),
        "kavrel.flows.run": JSON.stringify(run),
      });
      await goFlows(page);
      const panel = page.getByRole("region", { name: "Flow run" });
      await panel.getByText("Paused", { exact: true }).waitFor();
      await panel.getByText("Scanning pages · 30%").waitFor();
      await page.locator('.react-flow__node[data-id="n_meta"]').waitFor();
      await shot(page, `graph-${theme}`);
      clean();
      await page.close();
    }
  },
);
