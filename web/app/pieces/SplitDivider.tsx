// The divider between the two panes: dragged with the pointer, moved with the arrow keys,
// evened out by a double-click. The ratio is stored when a change ends.
import { useLayoutEffect, useRef, type KeyboardEvent, type PointerEvent } from "react";

export function SplitDivider({
  ratio,
  onChange,
  onCommit,
  clamp,
}: {
  ratio: number;
  onChange: (ratio: number) => void;
  onCommit: (ratio: number) => void;
  clamp: (ratio: number, width: number) => number;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const last = useRef(ratio);
  useLayoutEffect(() => {
    last.current = ratio;
  }, [ratio]);

  const areaWidth = () => ref.current?.parentElement?.getBoundingClientRect().width ?? 0;
  const set = (r: number, commit: boolean) => {
    const next = clamp(r, areaWidth());
    last.current = next;
    onChange(next);
    if (commit) onCommit(next);
  };

  const fromPointer = (e: PointerEvent) => {
    const box = ref.current?.parentElement?.getBoundingClientRect();
    if (!box || box.width <= 0) return;
    set((e.clientX - box.left) / box.width, false);
  };

  const end = (e: PointerEvent) => {
    if (!dragging.current) return;
    dragging.current = false;
    document.body.classList.remove("split-resizing");
    ref.current?.releasePointerCapture?.(e.pointerId);
    onCommit(last.current);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.shiftKey ? 0.1 : 0.02;
    if (e.key === "ArrowLeft") set(last.current - step, true);
    else if (e.key === "ArrowRight") set(last.current + step, true);
    else if (e.key === "Home") set(0, true);
    else if (e.key === "End") set(1, true);
    else return;
    e.preventDefault();
  };

  return (
    <div
      ref={ref}
      className="kav-divider"
      role="separator"
      aria-orientation="vertical"
      aria-valuemin={20}
      aria-valuemax={80}
      aria-valuenow={Math.round(ratio * 100)}
      tabIndex={0}
      title="Drag to resize · double-click to even out"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        dragging.current = true;
        ref.current?.setPointerCapture?.(e.pointerId);
        document.body.classList.add("split-resizing");
        e.preventDefault();
      }}
      onPointerMove={(e) => dragging.current && fromPointer(e)}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={() => set(0.5, true)}
      onKeyDown={onKeyDown}
    />
  );
}
