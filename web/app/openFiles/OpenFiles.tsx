// Files handed over by the desktop (command line, second launches) open in the reader: the file's
// series is found or scanned, shown, and the reader opens at the file's chapter once the series'
// volume breakdown is known. Only the most recent open completes.
import { useEffect, useRef, useState } from "react";

import { inDesktop, listen } from "../bridge/bridge";
import { openFileTarget, scanSeries, takeOpenFiles } from "../bridge/commands";
import { baseName } from "../pieces/format";
import { useFrame, withProgress, type SeriesCard } from "../Frame";
import { rememberedPage } from "../model/progress";
import { setPendingReaderOpen } from "../model/readerOpen";
import { toRecord, type ScannedSeries } from "../model/scan";
import { useSeriesData } from "../model/seriesData";
import { toastError } from "../pieces/toasts";
import "./openFiles.css";

const OVERLAY_MS = 60_000;

interface FileOpen {
  generation: number;
  path: string;
  chapter: number;
  name: string;
}

/** The library series holding the file: the longest path equal to it or a folder above it. */
export function guessSeries(library: readonly { path?: string }[], file: string): string | null {
  let best: string | null = null;
  for (const s of library) {
    const p = s.path;
    if (!p) continue;
    const base = p.replace(/[/\\]+$/, "");
    const holds = file === base || file.startsWith(base + "/") || file.startsWith(base + "\\");
    if (holds && (best === null || base.length > best.length)) best = p;
  }
  return best;
}

const withoutExtension = (name: string) => name.replace(/\.[^.]+$/, "");

let generation = 0;

export function OpenFiles() {
  const frame = useFrame();
  const frameRef = useRef(frame);
  useEffect(() => {
    frameRef.current = frame;
  });
  const [overlay, setOverlay] = useState<string | null>(null);
  const [pending, setPending] = useState<FileOpen | null>(null);

  useEffect(() => {
    if (!inDesktop()) return;
    let alive = true;
    const open = async (file: string) => {
      const mine = ++generation;
      // An open outlives a re-run of this effect; only a newer open supersedes it.
      const current = () => mine === generation;
      const name = withoutExtension(baseName(file));
      setOverlay(name);
      try {
        const f = frameRef.current;
        const target = await openFileTarget(file, guessSeries(f.library, file));
        if (!current() || !target) return;
        let card: SeriesCard | undefined = frameRef.current.library.find(
          (s) => s.path === target.series_path,
        );
        if (!card) {
          const rec = await scanSeries<ScannedSeries>(target.series_path);
          if (!current()) return;
          if (!rec) throw new Error("Kavrel can't read this file.");
          // Kept apart from the library's ids, which a folder outside it could repeat.
          card = { ...withProgress([toRecord(rec, "")])[0]!, id: `file:${target.series_path}` };
          frameRef.current.setTransientSeries(card);
        }
        frameRef.current.openSeries(card);
        setPending({ generation: mine, path: target.series_path, chapter: target.chapter_index, name });
      } catch (e) {
        if (!current()) return;
        setOverlay(null);
        setPending(null);
        toastError(`Couldn't open ${name}: ${e instanceof Error ? e.message : String(e)}`);
      }
    };
    const take = async () => {
      const files = await takeOpenFiles();
      if (Array.isArray(files) && files.length > 0) await open(files[files.length - 1]!);
    };
    let stop: (() => void) | null = null;
    listen("open-files", () => void take()).then((s) => {
      if (alive) stop = s;
      else s();
    });
    void take();
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  // The overlay never outstays a minute.
  useEffect(() => {
    if (overlay === null) return;
    const t = setTimeout(() => setOverlay(null), OVERLAY_MS);
    return () => clearTimeout(t);
  }, [overlay]);

  // The reader opens once the series is current and its breakdown is known.
  const series = frame.currentSeries;
  const waiting = pending && series?.path === pending.path ? series : null;
  const { breakdownReady } = useSeriesData(waiting);
  useEffect(() => {
    if (!pending || !waiting || !breakdownReady || pending.generation !== generation) return;
    setPendingReaderOpen({
      path: pending.path,
      chapter: pending.chapter,
      page: rememberedPage(waiting, pending.chapter) ?? 0,
    });
    // The hand-over is done: the overlay and the wait end with the reader's start.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setPending(null);
    setOverlay(null);
    frame.setView("reader");
  }, [pending, waiting, breakdownReady, frame]);

  if (overlay === null) return null;
  return (
    <div className="kav-opening" role="status" aria-live="polite">
      <span className="kav-spinner" aria-hidden="true" />
      <span>Opening</span>
      <strong>{overlay}</strong>
    </div>
  );
}
