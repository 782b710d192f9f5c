// The duplicates scan's options: exact and similar pages, the sensitivity and the CPU share.
import { useCallback, useEffect, useRef, type Ref } from "react";
import { Icon } from "../../app/pieces/Icon";
import { InfoTip } from "../../app/pieces/Tooltip";
import { sensitivityWord, threadCounts } from "./model";

const EXACT_TIP =
  "Finds pages that are byte-for-byte the same file — the same image saved twice, e.g. a credits or ad page repeated in every chapter. Fast: it only compares file contents, no image decoding.";
const SIMILAR_TIP =
  "Also finds pages that look the same but aren't identical files — re-scans, re-compressed or slightly resized copies, a scanlator's page with a different watermark. Slower: every page is decoded to compare how it looks.";
const SENSITIVITY_TIP =
  "Each page gets a visual fingerprint (a perceptual hash); two pages are grouped when their fingerprints differ by no more than this. Strict matches only near-identical pages; balanced is a good start; loose catches small edits too but may group pages that aren't real duplicates. Raise it if duplicates are missed, lower it if unrelated pages get grouped.";
const cpuTip = (r: number) =>
  `How many processor cores the scan may use. More cores = faster scan, but your computer can feel slower meanwhile; fewer keeps Kavrel and the reader smooth. One core is always left free. Recommended: ${r}.`;
export function ScanOptions(props: {
  open: boolean;
  setOpen(open: boolean): void;
  summary: string;
  exact: boolean;
  setExact(on: boolean): void;
  similar: boolean;
  setSimilar(on: boolean): void;
  threshold: number;
  setThreshold(t: number): void;
  cores: number;
  threads: number;
  setThreads(n: number): void;
}) {
  const { open, setOpen } = props;
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const first = useRef<HTMLInputElement>(null);
  const t = threadCounts(props.cores, props.threads);
  const close = useCallback(() => setOpen(false), [setOpen]);

  useEffect(() => {
    if (!open) return;
    first.current?.focus();
    const onDown = (e: globalThis.PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close();
      button.current?.focus();
    };
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, close]);

  return (
    <div className="kav-dup-options" ref={box}>
      <button
        ref={button}
        type="button"
        className="kav-btn"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <Icon name="sparkle" size={14} /> {props.summary}
      </button>
      {open && (
        <div className="kav-dup-popover" role="dialog" aria-label="Scan options">
          <OptionSwitch
            ref={first}
            label="Exact"
            tip={EXACT_TIP}
            checked={props.exact}
            onChange={props.setExact}
          />
          <OptionSwitch
            label="Similar"
            tip={SIMILAR_TIP}
            checked={props.similar}
            onChange={props.setSimilar}
          />
          {props.similar && (
            <div className="kav-dup-opt slider">
              <label>
                <span className="kav-dup-opt-row">
                  Sensitivity
                  <span className="kav-dup-dim">
                    {sensitivityWord(props.threshold)} · ≤{props.threshold}
                  </span>
                </span>
                <input
                  type="range"
                  min={1}
                  max={12}
                  value={props.threshold}
                  onChange={(e) => props.setThreshold(Number(e.target.value))}
                />
              </label>
              <InfoTip label="About Sensitivity" body={SENSITIVITY_TIP} />
            </div>
          )}
          {props.cores > 2 && (
            <div className="kav-dup-opt slider">
              <label>
                <span className="kav-dup-opt-row">
                  CPU usage
                  <span className="kav-dup-dim">
                    {t.shown}/{props.cores} cores{t.shown === t.recommended ? " · rec." : ""}
                  </span>
                </span>
                <input
                  type="range"
                  min={1}
                  max={t.max}
                  value={t.shown}
                  onChange={(e) => props.setThreads(Number(e.target.value))}
                />
              </label>
              <InfoTip label="About CPU usage" body={cpuTip(t.recommended)} />
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function OptionSwitch({
  ref,
  label,
  tip,
  checked,
  onChange,
}: {
  ref?: Ref<HTMLInputElement>;
  label: string;
  tip: string;
  checked: boolean;
  onChange(on: boolean): void;
}) {
  return (
    <div className="kav-dup-opt">
      <label>
        <input
          ref={ref}
          type="checkbox"
          role="switch"
          checked={checked}
          onChange={(e) => onChange(e.target.checked)}
        />
        {label}
      </label>
      <InfoTip label={`About ${label}`} body={tip} />
    </div>
  );
}
