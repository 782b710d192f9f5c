// The series page's small pieces: its cover, the description with its other names, and the pop-up menu.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";

export function Cover({ src, kanji, small }: { src: string; kanji: string; small?: boolean }) {
  return (
    <div className={"ser-cover" + (small ? " small" : "")}>
      {src ? <img src={src} alt="" /> : <span className="ser-kanji">{kanji || "?"}</span>}
    </div>
  );
}

export function Description({ text, names }: { text: string; names: string[] }) {
  const [open, setOpen] = useState(false);
  const para = useRef<HTMLParagraphElement>(null);
  // A short text can still overflow its three clamped lines on a narrow window.
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const el = para.current;
    if (!el || open) return;
    const measure = () => setOverflows(el.scrollHeight > el.clientHeight + 1);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [text, open]);
  const more = text.length > 180 || names.length > 0 || overflows;
  return (
    <div className="ser-desc">
      {text && (
        <p ref={para} className={open ? "" : "clamped"}>
          {text}
        </p>
      )}
      {open && names.length > 0 && (
        <div className="ser-alt" data-testid="series-alt-names">
          <span className="ser-alt-head">Alternative names</span>
          <ul>
            {names.slice(0, 8).map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
        </div>
      )}
      {more && (
        <button type="button" className="ser-link" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? "Show less" : "Show more"}
        </button>
      )}
    </div>
  );
}

export interface MenuItem {
  label: string;
  sub?: string;
  title?: string | undefined;
  run?: () => void;
  disabled?: boolean;
  danger?: boolean;
  divider?: boolean;
  pill?: string;
}

/** A button with a pop-up list of actions: arrow keys move between them, Escape or a click outside closes. */
export function Menu({ label, items, icon }: { label: string; items: MenuItem[]; icon?: ReactNode }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const first = ref.current?.querySelector<HTMLButtonElement>("[role=menuitem]:not(:disabled)");
    first?.focus();
    const away = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  }, [open]);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      setOpen(false);
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const list = [
      ...(ref.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]:not(:disabled)") ?? []),
    ];
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const next = list[(at + (e.key === "ArrowDown" ? 1 : list.length - 1)) % list.length];
    next?.focus();
  };
  const shown = items.filter((it, i) => !it.divider || (i > 0 && i < items.length - 1));
  if (shown.length === 0) return null;
  return (
    <div className="ser-menu" ref={ref} onKeyDown={onKey}>
      <button
        type="button"
        className={icon ? "kav-icon-btn" : "kav-btn"}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={label}
        title={label}
        onClick={(e) => {
          e.stopPropagation();
          setOpen(!open);
        }}
      >
        {icon ?? label}
      </button>
      {open && (
        <div className="ser-menu-list" role="menu">
          {shown.map((it, i) =>
            it.divider ? (
              <hr key={`d${i}`} />
            ) : (
              <button
                key={it.label}
                type="button"
                role="menuitem"
                className={"ser-menu-item" + (it.danger ? " danger" : "")}
                disabled={it.disabled}
                title={it.title}
                onClick={(e) => {
                  e.stopPropagation();
                  setOpen(false);
                  it.run?.();
                }}
              >
                <span>
                  {it.label}
                  {it.pill && <span className="ser-menu-pill">{it.pill}</span>}
                </span>
                {it.sub && <small>{it.sub}</small>}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}
