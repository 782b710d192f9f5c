// The drawer's "Open on" menu: the series on the maker's site or on one of the installed sources.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { seriesPagePath, type CatalogRecord } from "../../../app/catalog/match";
import { serviceOrigin } from "../../../app/bridge/deployment";
import type { Source } from "../../../app/sources/matching";
import { openOnSource } from "../../../app/sources/sourceSearch";
import type { PlanSeries } from "../../../app/plan/plan";
import { openWebPage } from "../../../app/sources/suwayomi";

const NOT_FOUND_MS = 2600;
export function OpenOnMenu({
  record,
  sources,
}: {
  record: CatalogRecord & PlanSeries;
  sources: readonly Source[];
}) {
  const [open, setOpen] = useState(false);
  const [missing, setMissing] = useState<string | null>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);
  const box = useRef<HTMLDivElement>(null);
  const entries: { key: string; label: string; pick: () => Promise<boolean> }[] = [
    ...(record.contributed
      ? []
      : [
          {
            key: "kavrel",
            label: "Kavrel",
            pick: () => openWebPage(serviceOrigin() + seriesPagePath(record)).catch(() => false),
          },
        ]),
    ...sources.map((s) => ({
      key: String(s.id),
      label: (s as Source & { linkLabel?: string }).linkLabel || s.display_name || s.name,
      pick: () => openOnSource(record, s).catch(() => false),
    })),
  ];
  useEffect(() => {
    if (!missing) return;
    const t = setTimeout(() => setMissing(null), NOT_FOUND_MS);
    return () => clearTimeout(t);
  }, [missing]);
  useEffect(() => {
    if (!open) return;
    items.current[0]?.focus();
    const away = (e: MouseEvent) => !box.current?.contains(e.target as Node) && setOpen(false);
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);
  const onKey = (e: KeyboardEvent) => {
    const at = items.current.findIndex((el) => el === document.activeElement);
    const n = entries.length;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const to = at < 0 ? 0 : (at + (e.key === "ArrowDown" ? 1 : n - 1)) % n;
      items.current[to]?.focus();
    } else if (e.key === "Escape") {
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      setOpen(false);
    }
  };
  return (
    <div className="dd-openon" ref={box} onKeyDown={onKey}>
      <button
        type="button"
        className="kav-btn small"
        aria-haspopup="menu"
        aria-expanded={open}
        title="Open this series on Kavrel or a source"
        onClick={() => setOpen((o) => !o)}
      >
        Open on ▾
      </button>
      {open && (
        <div className="dd-menu" role="menu" aria-label="Open on">
          {entries.map((e, i) => (
            <button
              key={e.key}
              ref={(el) => void (items.current[i] = el)}
              type="button"
              role="menuitem"
              tabIndex={-1}
              onClick={async () => {
                setOpen(false);
                if (!(await e.pick()) && e.key !== "kavrel") setMissing(e.label);
              }}
            >
              {e.label}
            </button>
          ))}
        </div>
      )}
      {missing && (
        <span
          className="dd-notfound"
          role="status"
          title={`${missing} — this series wasn't found on this source`}
        >
          Not found
        </span>
      )}
    </div>
  );
}
