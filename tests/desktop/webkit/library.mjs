// The WebKitGTK suite's generated library: pages 1000 × 1500 showing their chapter and page (drawn
// by vips with the browser tests' drawPage), so a screenshot tells which page is shown.
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { drawPage } from "../../e2e/readingLibrary.mjs";

const run = promisify(execFile);
export const PAGE = { width: 1000, height: 1500 };

async function drawChapter(dir, label, pages) {
  mkdirSync(dir, { recursive: true });
  await Promise.all(
    Array.from({ length: pages }, (_, i) =>
      drawPage(join(dir, `${String(i + 1).padStart(3, "0")}.jpg`), `${label} P${i + 1}`, PAGE),
    ),
  );
}

/**
 * "Harbor Lights": image-folder chapters 1 (6 pages) and 2 (4 pages); "Paper Moon": CBZ chapters
 * 1 and 2 (4 pages each). Each series' cover is its first page.
 */
export async function makeLibrary() {
  const root = mkdtempSync(join(tmpdir(), "kavrel-webkit-lib-"));
  const harbor = join(root, "Harbor Lights");
  const paper = join(root, "Paper Moon");
  await Promise.all([
    drawChapter(join(harbor, "Chapter 1"), "H1", 6),
    drawChapter(join(harbor, "Chapter 2"), "H2", 4),
    ...[1, 2].map(async (c) => {
      const dir = join(root, `.paper-${c}`);
      await drawChapter(dir, `M${c}`, 4);
      mkdirSync(paper, { recursive: true });
      const names = readdirSync(dir).sort();
      await run("zip", ["-0", "-q", join(paper, `Paper Moon Ch. ${c}.cbz`), ...names], { cwd: dir });
      rmSync(dir, { recursive: true, force: true });
    }),
  ]);
  return {
    root,
    series: ["Harbor Lights", "Paper Moon"],
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}
