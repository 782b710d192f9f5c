// The handle between two panes of the duplicates page, dragged or moved with the keyboard.
import { useRef, type PointerEvent } from "react";
import { clampWidth, dividerKey, type WidthRange } from "./model";

export function PaneDivider({
  label,
  width,
  range,
  leftward,
  onChange,
}: {
  label: string;
  width: number;
  range: WidthRange;
  leftward: boolean;
  onChange(width: number): void;
}) {
  const drag = useRef<{ x: number; w: number } | null>(null);
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    drag.current = null;
    document.body.classList.remove("split-resizing");
    e.currentTarget.releasePointerCapture?.(e.pointerId);
  };
  return (
    <div
      className="kav-dup-divider"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuemin={range.min}
      aria-valuemax={range.max}
      aria-valuenow={width}
      tabIndex={0}
      title="Drag to resize"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        drag.current = { x: e.clientX, w: width };
        e.currentTarget.setPointerCapture?.(e.pointerId);
        document.body.classList.add("split-resizing");
        e.preventDefault();
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        const dx = e.clientX - drag.current.x;
        onChange(clampWidth(drag.current.w + (leftward ? -dx : dx), range));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={(e) => {
        const next = dividerKey(e.key, e.shiftKey, width, range, leftward);
        if (next === null) return;
        e.preventDefault();
        onChange(next);
      }}
    />
  );
}
