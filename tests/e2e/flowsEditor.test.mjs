// The Flows editor by pointer and keyboard, and a stored graph with every kind of node.
import assert from "node:assert/strict";
import { test } from "node:test";

import { CREDITS } from "./duplicatesLibrary.mjs";
import { newToast, untilPasses } from "./support.mjs";
import {
  addSeries,
  goFlows,
  link,
  node,
  onDisk,
  open,
  shot,
  startFlows,
  storedFlow,
  storedFlows,
} from "./flowsSupport.mjs";

startFlows();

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
