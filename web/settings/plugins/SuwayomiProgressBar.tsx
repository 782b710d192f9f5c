// The setup progress bar of the Suwayomi card and its dialog.

export function ProgressBar({ percent }: { percent: number | null }) {
  return (
    <div
      className={"plg-bar" + (percent === null ? " indeterminate" : "")}
      role="progressbar"
      aria-valuenow={percent ?? undefined}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <span style={percent === null ? undefined : { width: `${Math.max(percent, 2)}%` }} />
    </div>
  );
}
