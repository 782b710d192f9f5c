// A generated library for the duplicates page: a credits page repeated in two folder chapters, with
// a re-encoded near-copy in a third, and in two CBZ chapters and a 7z chapter of another series;
// patterned pages that look like nothing else; and a large series that takes long enough to scan
// to be stopped.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const run = (cmd, args, cwd) => execFileSync(cmd, args, { cwd, stdio: ["ignore", "ignore", "inherit"] });

export const CREDITS = "Credit Roll";
export const SLOW = "Long Haul";
export const ARCHIVES = "Salt Archive";

// Distinct wave patterns: their difference hashes are far apart from each other and from text.
function pattern(file, n, width = 600, height = 900) {
  const raw = `${file}.v`;
  run("vips", [
    "sines",
    raw,
    String(width),
    String(height),
    "--hfreq",
    String(1 + (n % 5)),
    "--vfreq",
    String(1 + ((n * 3) % 7)),
  ]);
  run("vips", ["linear", raw, file, "120", "128", "--uchar"]);
  rmSync(raw);
}

function credits(file) {
  const text = `${file}.t.png`;
  const ink = `${file}.i.png`;
  run("vips", [
    "text",
    text,
    "CREDITS\nscans by Lantern Team",
    "--width",
    "500",
    "--dpi",
    "300",
    "--align",
    "centre",
  ]);
  run("vips", ["invert", text, ink]);
  run("vips", ["gravity", ink, file, "north", "600", "900", "--extend", "white"]);
  rmSync(text);
  rmSync(ink);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** The same picture with a text chunk of its own after the header: other bytes, same pixels. */
function tagged(png, tag) {
  const body = Buffer.concat([Buffer.from("tEXt"), Buffer.from(`Comment\0${tag}`)]);
  const chunk = Buffer.alloc(body.length + 8);
  chunk.writeUInt32BE(body.length - 4, 0);
  body.copy(chunk, 4);
  chunk.writeUInt32BE(crc32(body), body.length + 4);
  const headerEnd = 8 + 25; // signature, then the IHDR chunk
  return Buffer.concat([png.subarray(0, headerEnd), chunk, png.subarray(headerEnd)]);
}

export function generateDuplicatesLibrary() {
  const top = mkdtempSync(join(tmpdir(), "kavrel-dup-"));
  const scratch = join(top, "scratch");
  const root = join(top, "Manga");
  mkdirSync(scratch, { recursive: true });
  const credit = join(scratch, "credits.png");
  credits(credit);
  const near = join(scratch, "near.jpg");
  run("vips", ["resize", credit, `${near}[Q=80]`, "0.96"]);
  let n = 0;
  const page = () => {
    const file = join(scratch, `p${++n}.png`);
    pattern(file, n);
    return file;
  };
  const folder = (dir, files) => {
    mkdirSync(dir, { recursive: true });
    files.forEach(([name, src]) => copyFileSync(src, join(dir, name)));
  };

  // Folder chapters and archive chapters never share a series: a series folder with archives
  // lists its archives alone. So the loose copies and the archived ones are two series.
  const series = join(root, CREDITS);
  folder(join(series, "Chapter 1"), [
    ["001.png", page()],
    ["002.png", page()],
    ["003.png", credit],
  ]);
  folder(join(series, "Chapter 2"), [
    ["001.png", page()],
    ["002.png", credit],
  ]);
  folder(join(series, "Chapter 3"), [
    ["001.png", page()],
    ["002.jpg", near],
  ]);
  const pack = (tool, file, files) => {
    const dir = mkdtempSync(join(scratch, "pack-"));
    folder(dir, files);
    const names = files.map(([name]) => name);
    if (tool === "zip") run("zip", ["-0", "-q", file, ...names], dir);
    else run("7zz", ["a", "-bd", "-bso0", file, ...names], dir);
  };
  const archives = join(root, ARCHIVES);
  mkdirSync(archives, { recursive: true });
  pack("zip", join(archives, "Chapter 1.cbz"), [
    ["001.png", page()],
    ["credits.png", credit],
  ]);
  pack("zip", join(archives, "Chapter 2.cbz"), [
    ["001.png", page()],
    ["002.png", page()],
    ["credits.png", credit],
  ]);
  pack("7z", join(archives, "Chapter 3.7z"), [
    ["001.png", page()],
    ["credits.png", credit],
  ]);

  // Large pages with other bytes but the same pixels: every one is decoded by a similar scan.
  const big = join(scratch, "big.png");
  pattern(big, 1, 4200, 6000);
  const bigBytes = readFileSync(big);
  for (let c = 1; c <= 5; c++) {
    const dir = join(root, SLOW, `Chapter ${c}`);
    mkdirSync(dir, { recursive: true });
    for (let p = 1; p <= 6; p++)
      writeFileSync(join(dir, `${String(p).padStart(3, "0")}.png`), tagged(bigBytes, `${c}.${p}`));
  }
  rmSync(scratch, { recursive: true, force: true });
  return { root, series, archives, remove: () => rmSync(top, { recursive: true, force: true }) };
}
