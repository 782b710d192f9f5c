// Two small libraries for the Read Together tests: the host's and the guest's copy of "Moon
// Harbor" name the same volumes differently; only the host has "Lone Comet", only the guest
// three one-page series to suggest.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { drawPage } from "./readingLibrary.mjs";

async function pages(dir, tag, n) {
  mkdirSync(dir, { recursive: true });
  await Promise.all(
    Array.from({ length: n }, (_, i) =>
      drawPage(join(dir, `${String(i + 1).padStart(3, "0")}.jpg`), `${tag} P${i + 1}`),
    ),
  );
}

export async function makeTogetherLibraries() {
  const host = mkdtempSync(join(tmpdir(), "kavrel-e2e-rt-host-"));
  const guest = mkdtempSync(join(tmpdir(), "kavrel-e2e-rt-guest-"));
  await Promise.all([
    pages(join(host, "Moon Harbor", "Volume 01"), "V1", 6),
    pages(join(host, "Moon Harbor", "Volume 02"), "V2", 6),
    pages(join(host, "Lone Comet", "Chapter 1"), "LC1", 4),
    pages(join(guest, "Moon Harbor", "Vol 0"), "v0", 2),
    pages(join(guest, "Moon Harbor", "Vol 1"), "v1", 6),
    pages(join(guest, "Moon Harbor", "Vol 2"), "v2", 6),
    ...["Paper Kite", "Salt Road", "Glass Bell"].map((t) => pages(join(guest, t, "Chapter 1"), t, 1)),
  ]);
  return {
    host,
    guest,
    remove() {
      rmSync(host, { recursive: true, force: true });
      rmSync(guest, { recursive: true, force: true });
    },
  };
}
