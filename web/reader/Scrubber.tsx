// The reader's page scrubber along the bottom bar.
import { useRef } from "react";

const two = (n: number) => String(n).padStart(2, "0");

export function Scrubber(props: {
  current: number;
  total: number;
  ticks: number[];
  labels: string[];
  label: string;
  onSeek(f: number): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const last = useRef(0);
  const fraction = (x: number) => {
    const r = ref.current!.getBoundingClientRect();
    return Math.min(1, Math.max(0, (x - r.left) / Math.max(1, r.width)));
  };
  const pct = props.total > 1 ? ((props.current - 1) / (props.total - 1)) * 100 : 0;
  return (
    <div className="reader-scrub-wrap" title={props.label}>
      <span className="reader-num">{two(props.current)}</span>
      <div
        ref={ref}
        className="reader-scrub"
        role="slider"
        aria-label="Page"
        aria-valuemin={1}
        aria-valuemax={props.total}
        aria-valuenow={props.current}
        tabIndex={-1}
        onPointerDown={(e) => {
          (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
          last.current = performance.now();
          props.onSeek(fraction(e.clientX));
        }}
        onPointerMove={(e) => {
          if (!(e.buttons & 1)) return;
          const now = performance.now();
          if (now - last.current < 90) return;
          last.current = now;
          props.onSeek(fraction(e.clientX));
        }}
        onPointerUp={(e) => props.onSeek(fraction(e.clientX))}
      >
        <div className="reader-scrub-fill" style={{ width: `${pct}%` }} />
        {props.ticks.slice(1).map((t, i) => (
          <span
            key={t}
            className="reader-tick"
            style={{ left: `${(t / Math.max(1, props.total - 1)) * 100}%` }}
            title={props.labels[i + 1] || `Chapter ${i + 2}`}
          />
        ))}
        <div className="reader-scrub-knob" style={{ left: `${pct}%` }} />
      </div>
      <span className="reader-num">{two(props.total)}</span>
    </div>
  );
}
