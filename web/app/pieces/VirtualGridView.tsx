// The virtual grid: only the rows near the view are rendered.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { scrollParent } from "./layoutHooks";
import { gridLayout, rowHeightFor, visibleRows } from "./virtualGrid";

// ---------------------------------------------------------------------------------------------
// Virtual grid

export function VirtualGrid<T>({
  items,
  render,
  itemKey,
  minColumnWidth = 178,
  columns: fixedColumns = 0,
  gap = 24,
  rowGap,
  estimate = (w: number) => w * 1.5,
}: {
  items: readonly T[];
  render: (item: T, index: number) => ReactNode;
  itemKey: (item: T, index: number) => string | number;
  minColumnWidth?: number;
  columns?: number;
  gap?: number;
  rowGap?: number;
  estimate?: (columnWidth: number) => number;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [measured, setMeasured] = useState<{ height: number; width: number } | null>(null);
  const [range, setRange] = useState<[number, number]>([0, 0]);
  const base = gridLayout({
    width,
    count: items.length,
    minColumnWidth,
    columns: fixedColumns,
    gap,
    rowGap: rowGap ?? gap,
    rowHeight: 0,
  });
  const rowHeight = rowHeightFor(base.columnWidth, measured, estimate);
  const layout = { ...base, pitch: rowHeight + (rowGap ?? gap) };

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () => {
      const w = el.getBoundingClientRect().width;
      setWidth((old) => (old === w ? old : w));
      const parent = scrollParent(el);
      const top = el.getBoundingClientRect().top - (parent ? parent.getBoundingClientRect().top : 0);
      const viewport = parent ? parent.clientHeight : window.innerHeight;
      const next = visibleRows(layout, top, viewport);
      setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
    };
    update();
    const parent = scrollParent(el);
    const target: HTMLElement | Window = parent ?? window;
    target.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    observer?.observe(el);
    return () => {
      target.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      observer?.disconnect();
    };
  }, [layout.pitch, layout.rows, layout.columns]); // eslint-disable-line react-hooks/exhaustive-deps

  const first = range[0] * layout.columns;
  const last = Math.min(items.length, (range[1] + 1) * layout.columns);
  const shown = items.slice(first, last);
  return (
    <div ref={ref} className="kav-vgrid">
      <div style={{ height: range[0] * layout.pitch }} />
      <div
        style={{
          display: "grid",
          gridTemplateColumns: `repeat(${layout.columns}, minmax(0, 1fr))`,
          columnGap: gap,
          rowGap: rowGap ?? gap,
        }}
      >
        {shown.map((item, i) => (
          <div
            key={itemKey(item, first + i)}
            ref={
              i === 0 && first === 0
                ? (el) => {
                    if (!el) return;
                    const box = el.getBoundingClientRect();
                    if (box.height > 0 && (measured?.height !== box.height || measured.width !== box.width))
                      setMeasured({ height: box.height, width: box.width });
                  }
                : undefined
            }
          >
            {render(item, first + i)}
          </div>
        ))}
      </div>
      <div style={{ height: Math.max(0, layout.rows - 1 - range[1]) * layout.pitch }} />
    </div>
  );
}
