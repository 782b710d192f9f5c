// The two pickers of a catalogue series: its reading status and the collections that hold it. The
// series view and Discover show them; both work on the frame's one collections document.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";

import { STATUSES, statusLabel, type CollectionsStore, type StatusKey } from "./collections";
import { useFrame } from "../Frame";
import { menuItems, menuKeyDown } from "../pieces/menuKeys";
import "./collectionControls.css";

const STATUS_PATHS: Record<StatusKey | "none", string> = {
  reading: "M3 5h6a3 3 0 0 1 3 3v12a2 2 0 0 0-2-2H3zM21 5h-6a3 3 0 0 0-3 3v12a2 2 0 0 1 2-2h7z",
  planning: "M6 3h12v18l-6-4-6 4z",
  completed: "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM8 12l3 3 5-6",
  onhold: "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM10 9v6M14 9v6",
  dropped: "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM9 9l6 6M15 9l-6 6",
  none: "M12 5v14M5 12h14",
};

export function StatusIcon({ status, size = 15 }: { status: StatusKey | null; size?: number }) {
  return (
    <svg
      className="cc-icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={STATUS_PATHS[status ?? "none"]} />
    </svg>
  );
}

function useDoc(store: CollectionsStore) {
  return useSyncExternalStore(store.subscribe, store.snapshot);
}

/**
 * A button with a menu under it. The menu closes on a press outside (running `onOutside` first),
 * Escape (the focus goes back to the button) and Tab; the arrows move between its items.
 */
function PopMenu({
  button,
  label,
  className,
  children,
  onOutside,
}: {
  button: ReactNode;
  label: string;
  className: string;
  /** The menu's items; a press on one marked `data-close` closes the menu. */
  children: ReactNode;
  onOutside?: () => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const outside = useRef(onOutside);
  useEffect(() => {
    outside.current = onOutside;
  });
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) trigger.current?.focus();
  };
  useEffect(() => {
    if (!open) return;
    (menu.current?.querySelector<HTMLElement>("[aria-checked=true]") ?? menuItems(menu.current)[0])?.focus();
    const away = (e: PointerEvent) => {
      if (box.current?.contains(e.target as Node)) return;
      outside.current?.();
      setOpen(false);
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, [open]);
  return (
    <div ref={box} className={`cc-pick ${className}`} onKeyDown={(e) => menuKeyDown(e, menu.current, close)}>
      <button
        ref={trigger}
        type="button"
        className="kav-btn cc-btn"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {button}
        <span className="cc-chevron" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div
          ref={menu}
          className="cc-menu"
          role="menu"
          aria-label={label}
          onClick={(e) => (e.target as HTMLElement).closest("[data-close]") && close(true)}
        >
          {children}
        </div>
      )}
    </div>
  );
}

export function StatusPicker({ store, seriesId }: { store: CollectionsStore; seriesId: string }) {
  useDoc(store);
  const current = store.statusOf(seriesId);
  return (
    <PopMenu
      label="Reading status"
      className="cc-status"
      button={
        <>
          <StatusIcon status={current} />
          <span>{statusLabel(current) ?? "Status"}</span>
        </>
      }
    >
      <>
        {STATUSES.map((s) => (
          <button
            key={s.key}
            type="button"
            role="menuitemradio"
            aria-checked={current === s.key}
            className={"cc-item" + (current === s.key ? " on" : "")}
            data-close
            // Choosing the current status again takes it away.
            onClick={() => store.setStatus(seriesId, current === s.key ? null : s.key)}
          >
            <StatusIcon status={s.key} />
            <span className="cc-item-label">{s.label}</span>
            <span className="cc-check" aria-hidden="true">
              {current === s.key ? "✓" : ""}
            </span>
          </button>
        ))}
        {current && (
          <>
            <hr className="cc-sep" />
            <button
              type="button"
              role="menuitem"
              className="cc-item danger"
              data-close
              onClick={() => store.setStatus(seriesId, null)}
            >
              Remove from list
            </button>
          </>
        )}
      </>
    </PopMenu>
  );
}

export function CollectionsPicker({ store, seriesId }: { store: CollectionsStore; seriesId: string }) {
  const doc = useDoc(store);
  const [naming, setNaming] = useState(false);
  // After the field, the focus stays in the menu, so its keys keep working.
  const [backToNew, setBackToNew] = useState(false);
  const [name, setName] = useState("");
  const nameRef = useRef("");
  const holding = doc.collections.filter((c) => c.ids.includes(seriesId)).length;

  const stopNaming = () => {
    nameRef.current = "";
    setName("");
    setNaming(false);
    setBackToNew(true);
  };
  // Enter, leaving the field or a press outside: the collection is made with the series in it.
  const createFromField = () => {
    const id = store.createCollection(nameRef.current);
    if (id) store.toggleInCollection(id, seriesId);
    stopNaming();
  };

  return (
    <PopMenu
      label="Collections"
      className="cc-collections"
      onOutside={() => naming && createFromField()}
      button={
        <>
          <span>Collections</span>
          {holding > 0 && <span className="cc-badge">{holding}</span>}
        </>
      }
    >
      <>
        {doc.collections.length === 0 && (
          <div className="cc-empty">No collections yet — create one below.</div>
        )}
        {doc.collections.map((c) => {
          const on = c.ids.includes(seriesId);
          return (
            <button
              key={c.id}
              type="button"
              role="menuitemcheckbox"
              aria-checked={on}
              className={"cc-item" + (on ? " on" : "")}
              onClick={() => store.toggleInCollection(c.id, seriesId)}
            >
              <span className="cc-mark" aria-hidden="true">
                {on ? "✓" : "+"}
              </span>
              <span className="cc-item-label">{c.name}</span>
            </button>
          );
        })}
        <hr className="cc-sep" />
        {naming ? (
          <input
            className="kav-input cc-field"
            autoFocus
            placeholder="Name…"
            aria-label="New collection name"
            value={name}
            onChange={(e) => {
              nameRef.current = e.target.value;
              setName(e.target.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                createFromField();
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                stopNaming();
              }
            }}
            onBlur={() => naming && createFromField()}
          />
        ) : (
          <button
            type="button"
            role="menuitem"
            className="cc-item cc-new"
            autoFocus={backToNew}
            onClick={() => setNaming(true)}
          >
            + New collection
          </button>
        )}
      </>
    </PopMenu>
  );
}

/** Both pickers for one catalogue series. */
export default function CollectionControls({ seriesId }: { seriesId: string | number }) {
  const { collections } = useFrame();
  const id = String(seriesId);
  return (
    <>
      <StatusPicker store={collections} seriesId={id} />
      <CollectionsPicker store={collections} seriesId={id} />
    </>
  );
}
