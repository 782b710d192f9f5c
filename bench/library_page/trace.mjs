// Where a scrolled frame's time goes in Chromium, from a trace of the scroll: the CPU time of the
// page's main thread and of the raster workers per frame (thread time, so a busy machine changes it
// far less than the frame times), and the main kinds of work inside them.

export const TRACE_CATEGORIES = [
  "toplevel",
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "blink",
  "cc",
  "benchmark",
];

// Work inside the threads' tasks, by the trace's event names. Each is counted on its own, so the
// kinds may overlap (a decode inside a raster task counts in both).
const KINDS = {
  script: ["FunctionCall"],
  style: ["UpdateLayoutTree"],
  layout: ["Layout"],
  prepaint: ["PrePaint"],
  paint: ["LocalFrameView::RunPaintLifecyclePhase"],
  layerize: ["Layerize"],
  commit: ["ProxyImpl::ReadyToCommit"],
  // After each layout, on the main thread: the engine's own pass over the page's images.
  imagePriorities: ["ResourceLoadPriorityOptimizer::UpdateImagePrioritiesAndSpeculativeDecodes"],
  decode: ["ImageDecodeTask"],
  raster: ["RasterTask"],
};

/** Sums per frame from the trace of `frames` scrolled frames. */
export function summarise(traceEvents, frames) {
  const names = new Map();
  for (const e of traceEvents) if (e.ph === "M" && e.name === "thread_name") names.set(`${e.pid}:${e.tid}`, e.args.name);
  // The renderer is the process whose main thread ran the animation frames.
  const renderer = traceEvents.find((e) => e.name === "FireAnimationFrame")?.pid;
  const role = (e) => {
    if (e.pid !== renderer) return "";
    const n = names.get(`${e.pid}:${e.tid}`) ?? "";
    if (n === "CrRendererMain") return "main";
    if (/CompositorTileWorker|ThreadPoolForegroundWorker/.test(n)) return "raster";
    if (n === "Compositor") return "compositor";
    return "";
  };
  const cpu = { main: 0, raster: 0, compositor: 0 };
  const kinds = Object.fromEntries(Object.keys(KINDS).map((k) => [k, 0]));
  const kindOf = new Map(Object.entries(KINDS).flatMap(([k, list]) => list.map((n) => [n, k])));
  // Complete events carry their thread time; a begin/end pair is matched per thread.
  const open = new Map();
  const add = (e, tdur) => {
    const r = role(e);
    if (!r) return;
    // The workers run many kinds of task; theirs are the tile and decode tasks.
    if (r === "raster" ? e.name === "TaskGraphRunner::RunTask" : e.cat?.split(",").includes("toplevel")) cpu[r] += tdur;
    const k = kindOf.get(e.name);
    if (k) kinds[k] += tdur;
  };
  for (const e of traceEvents) {
    if (e.ph === "X" && typeof e.tdur === "number") add(e, e.tdur);
    else if (e.ph === "B" && typeof e.tts === "number") {
      const key = `${e.pid}:${e.tid}`;
      if (!open.has(key)) open.set(key, []);
      open.get(key).push(e);
    } else if (e.ph === "E" && typeof e.tts === "number") {
      const b = open.get(`${e.pid}:${e.tid}`)?.pop();
      if (b) add(b, e.tts - b.tts);
    }
  }
  const per = (us) => us / 1000 / frames;
  return {
    main: per(cpu.main),
    raster: per(cpu.raster),
    compositor: per(cpu.compositor),
    kinds: Object.fromEntries(Object.entries(kinds).map(([k, v]) => [k, per(v)])),
  };
}
