// Modal-dialog behaviour (a stack of focus traps that gives focus back on close), the generic
// confirmation dialog, the open/close presence state of animated pop-ups and the drop-down select.
import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";

import { countOf, formatSize } from "./format";

// ---------------------------------------------------------------------------------------------
// Focus traps

const traps: HTMLElement[] = [];

const FOCUSABLE = "button, a[href], input, select, textarea, [tabindex]";

function visible(el: HTMLElement): boolean {
  if (el.closest("[hidden]")) return false;
  const style = getComputedStyle(el);
  return style.display !== "none" && style.visibility !== "hidden";
}

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => {
    if ((el as HTMLButtonElement).disabled || el.getAttribute("tabindex") === "-1") return false;
    return el === document.activeElement || visible(el);
  });
}

function onTrapKey(e: KeyboardEvent): void {
  if (e.key !== "Tab") return;
  const top = traps[traps.length - 1];
  if (!top) return;
  const items = focusables(top);
  if (items.length === 0) {
    e.preventDefault();
    top.focus({ preventScroll: true });
    return;
  }
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const active = document.activeElement as HTMLElement | null;
  const inside = active !== null && top.contains(active);
  if (!inside) {
    e.preventDefault();
    first.focus();
  } else if (e.shiftKey && (active === first || active === top)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

/** Keeps Tab inside the element while it is the top trap; yields the release. */
export function trapFocus(element: HTMLElement, returnTo: Element | null): () => void {
  if (traps.length === 0) document.addEventListener("keydown", onTrapKey, true);
  traps.push(element);
  if (!element.hasAttribute("tabindex")) element.tabIndex = -1;
  if (!element.contains(document.activeElement)) element.focus({ preventScroll: true });
  return () => {
    const i = traps.lastIndexOf(element);
    if (i >= 0) traps.splice(i, 1);
    if (traps.length === 0) document.removeEventListener("keydown", onTrapKey, true);
    if (returnTo instanceof HTMLElement && returnTo.isConnected) returnTo.focus({ preventScroll: true });
  };
}

/** The properties of a dialog element; its focus is trapped while it is mounted. */
export function useModalDialog<T extends HTMLElement = HTMLDivElement>() {
  const ref = useRef<T>(null);
  const headingId = useId();
  useLayoutEffect(() => {
    const returnTo = document.activeElement;
    const el = ref.current;
    if (!el) return;
    return trapFocus(el, returnTo);
  }, []);
  return {
    headingId,
    props: { ref, role: "dialog", "aria-modal": true, "aria-labelledby": headingId, tabIndex: -1 } as const,
  };
}

// ---------------------------------------------------------------------------------------------
// Presence of animated pop-ups

export type PresenceState = "closed" | "open" | "closing";

/** Mounts at once in "closed", turns "open" two frames later; unmounts `ms` after closing. */
export function usePresence(open: boolean, ms = 120): [boolean, PresenceState] {
  const [mounted, setMounted] = useState(open);
  const [state, setState] = useState<PresenceState>(open ? "open" : "closed");
  const [seen, setSeen] = useState(open);
  if (open !== seen) {
    // Adjusted while rendering, so the first frame after a change is already right.
    setSeen(open);
    if (open) {
      setMounted(true);
      setState("closed");
    } else if (state !== "closed") setState("closing");
  }
  useEffect(() => {
    if (open) {
      let second = 0;
      const first = requestAnimationFrame(() => {
        second = requestAnimationFrame(() => setState("open"));
      });
      return () => {
        cancelAnimationFrame(first);
        cancelAnimationFrame(second);
      };
    }
    const timer = setTimeout(() => {
      setMounted(false);
      setState("closed");
    }, ms);
    return () => clearTimeout(timer);
  }, [open, ms]);
  // An open surface is always there, even when a closing timer of an earlier state fires late.
  return [mounted || open, state];
}

// ---------------------------------------------------------------------------------------------
// Confirmation dialog

export interface ConfirmVolume {
  n: number;
  chapters: number[];
  sizeBytes: number;
}

export interface ConfirmExtraApi {
  setBlocked(flag: boolean): void;
  confirmWith(fields: Record<string, unknown>): void;
  cancel(): void;
}

export interface ConfirmRequest {
  title: string;
  body?: ReactNode;
  detail?: string;
  warning?: ReactNode;
  eyebrow?: string;
  input?: { defaultValue?: string; placeholder?: string };
  checkbox?: { label: string; defaultChecked?: boolean };
  volumes?: ConfirmVolume[];
  extra?: ReactNode | ((api: ConfirmExtraApi) => ReactNode);
  okLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}

export interface VolumeAnswer {
  confirmed: boolean;
  checked: boolean;
  volumes: number[] | null;
}

export type ConfirmAnswer = VolumeAnswer | string | boolean | undefined | Record<string, unknown>;

const two = (n: number) => String(n).padStart(2, "0");

export function ConfirmDialog({
  request,
  onConfirm,
  onCancel,
}: {
  request: ConfirmRequest;
  onConfirm: (answer: ConfirmAnswer) => void;
  onCancel: () => void;
}) {
  const { headingId, props } = useModalDialog();
  const [text, setText] = useState(request.input?.defaultValue ?? "");
  const [checked, setChecked] = useState(request.checkbox?.defaultChecked ?? false);
  const [blocked, setBlocked] = useState(false);
  const [chooser, setChooser] = useState(false);
  const [picked, setPicked] = useState<Set<number>>(new Set());
  const inputRef = useRef<HTMLInputElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    if (request.input) inputRef.current?.focus();
    else okRef.current?.focus();
  }, [request.input]);

  const eyebrow =
    request.eyebrow ?? (request.danger ? "Confirm removal" : request.input ? "Enter a name" : "Confirm");
  const allowed = !blocked && !(request.input && text.trim() === "");
  const selected = [...picked].sort((x, y) => x - y);

  const confirm = () => {
    if (!allowed) return;
    if (request.volumes) {
      onConfirm({ confirmed: true, checked, volumes: chooser && selected.length > 0 ? selected : null });
    } else if (request.input) onConfirm(text.trim());
    else if (request.checkbox) onConfirm(checked);
    else onConfirm(undefined);
  };

  const api: ConfirmExtraApi = {
    setBlocked,
    confirmWith: (fields) => onConfirm({ confirmed: true, checked, volumes: null, ...fields }),
    cancel: onCancel,
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onCancel();
      return;
    }
    if (e.key !== "Enter" || e.defaultPrevented) return;
    const t = e.target as HTMLElement;
    if (
      t.closest("button") ||
      t.getAttribute("role") === "checkbox" ||
      (t as HTMLInputElement).type === "checkbox"
    )
      return;
    e.preventDefault();
    confirm();
  };

  let okLabel = request.okLabel ?? "Confirm";
  if (request.volumes && chooser && selected.length > 0)
    okLabel = `Download ${countOf(selected.length, "volume")}`;

  const toggle = (n: number) =>
    setPicked((s) => {
      const next = new Set(s);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });

  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div {...props} className="kav-confirm kav-pop" data-state="open" onKeyDown={onKeyDown}>
        <div className={"kav-confirm-eyebrow" + (request.danger ? " danger" : "")}>{eyebrow}</div>
        <h2 id={headingId} className="kav-confirm-title">
          {request.title}
        </h2>
        {request.body !== undefined && <p className="kav-confirm-body">{request.body}</p>}
        {request.warning !== undefined && (
          <p className="kav-confirm-warning">
            <span aria-hidden="true">⚠</span> {request.warning}
          </p>
        )}
        {typeof request.extra === "function" ? request.extra(api) : request.extra}
        {request.detail !== undefined && <pre className="kav-confirm-detail mono">{request.detail}</pre>}
        {request.input && (
          <input
            ref={inputRef}
            className="kav-input"
            value={text}
            placeholder={request.input.placeholder}
            aria-label={request.title}
            onChange={(e) => setText(e.target.value)}
          />
        )}
        {request.checkbox && !chooser && (
          <CheckRow checked={checked} onToggle={() => setChecked((c) => !c)} label={request.checkbox.label} />
        )}
        {request.volumes && !chooser && (
          <button type="button" className="kav-btn" onClick={() => setChooser(true)}>
            Choose volumes
          </button>
        )}
        {request.volumes && chooser && (
          <div className="kav-vol-chooser">
            <div className="kav-vol-head">
              <span>Select volumes{selected.length > 0 ? ` · ${selected.length}` : ""}</span>
              <button
                type="button"
                className="kav-link"
                onClick={() => setPicked(new Set(request.volumes!.map((v) => v.n)))}
              >
                All
              </button>
              <button type="button" className="kav-link" onClick={() => setPicked(new Set())}>
                None
              </button>
            </div>
            <div className="kav-vol-list">
              {request.volumes.map((v) => (
                <CheckRow
                  key={v.n}
                  checked={picked.has(v.n)}
                  onToggle={() => toggle(v.n)}
                  label={`Vol. ${two(v.n)}`}
                  hint={[
                    v.chapters.length ? `Ch. ${v.chapters[0]}-${v.chapters[v.chapters.length - 1]}` : "",
                    formatSize(v.sizeBytes),
                  ]
                    .filter(Boolean)
                    .join(" · ")}
                />
              ))}
            </div>
          </div>
        )}
        <div className="kav-confirm-buttons">
          <button type="button" className="kav-btn" onClick={onCancel}>
            {request.cancelLabel ?? "Cancel"}
          </button>
          <button
            ref={okRef}
            type="button"
            className={"kav-btn " + (request.danger ? "danger-solid" : "accent-solid")}
            disabled={!allowed}
            onClick={confirm}
          >
            {okLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

function CheckRow({
  checked,
  onToggle,
  label,
  hint,
}: {
  checked: boolean;
  onToggle: () => void;
  label: string;
  hint?: string;
}) {
  return (
    <div
      role="checkbox"
      aria-checked={checked}
      tabIndex={0}
      className="kav-check"
      onClick={onToggle}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onToggle();
        }
      }}
    >
      <span className="kav-check-box" aria-hidden="true">
        {checked ? "✓" : ""}
      </span>
      <span>{label}</span>
      {hint && <span className="kav-check-hint">{hint}</span>}
    </div>
  );
}

/** Escape closes what is open (while `active`), before anything beneath it sees the key. */
export function useEscapeClose(close: () => void, active = true): void {
  const latest = useRef(close);
  useLayoutEffect(() => {
    latest.current = close;
  });
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      latest.current();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [active]);
}

// ---------------------------------------------------------------------------------------------
// Drop-down select

/** Closes an open pop-up on a press outside `box` or on Escape (which goes no further). */
export function useDismiss(open: boolean, box: RefObject<HTMLElement | null>, close: () => void): void {
  const latest = useRef(close);
  useLayoutEffect(() => {
    latest.current = close;
  });
  useEscapeClose(close, open);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent | MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) latest.current();
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [open, box]);
}

export interface SelectOption {
  value: string | number;
  label: string;
  disabled?: boolean;
  action?: { icon: ReactNode; label: string; onClick: () => void };
}

export interface SelectPopupProps {
  value: string | number | null | undefined;
  options: SelectOption[];
  onChange: (value: string | number) => void;
  placeholder?: string;
  ariaLabel?: string;
  size?: "md" | "sm";
  minWidth?: number;
  width?: number;
  maxWidth?: number;
  align?: "left" | "right";
}

export function SelectPopup({
  value,
  options,
  onChange,
  placeholder = "Select…",
  ariaLabel,
  size = "md",
  minWidth,
  width,
  maxWidth,
  align = "left",
}: SelectPopupProps) {
  const [open, setOpen] = useState(false);
  const [mounted, state] = usePresence(open);
  const box = useRef<HTMLDivElement>(null);
  const current = options.find((o) => String(o.value) === String(value ?? ""));

  useDismiss(open, box, () => setOpen(false));

  return (
    <div ref={box} className={`kav-select ${size}`} style={{ minWidth, width, maxWidth }}>
      <button
        type="button"
        className="kav-select-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={ariaLabel}
        onClick={() => setOpen((o) => !o)}
      >
        <span className={current ? "" : "kav-select-placeholder"}>{current?.label ?? placeholder}</span>
        <span className={"kav-chevron" + (open ? " open" : "")} aria-hidden="true">
          ▾
        </span>
      </button>
      {mounted && (
        <div role="listbox" className={`kav-select-list kav-pop ${align}`} data-state={state}>
          {options.map((o) => {
            const selected = String(o.value) === String(value ?? "");
            return (
              <div
                key={String(o.value)}
                role="option"
                aria-selected={selected}
                aria-disabled={o.disabled || undefined}
                className={"kav-select-option" + (o.disabled ? " disabled" : "")}
                onClick={() => {
                  if (o.disabled) return;
                  onChange(o.value);
                  setOpen(false);
                }}
              >
                <span className="kav-select-check" aria-hidden="true">
                  {selected ? "✓" : ""}
                </span>
                <span className="kav-select-label">{o.label}</span>
                {o.action && (
                  <button
                    type="button"
                    className="kav-icon-btn"
                    aria-label={o.action.label}
                    title={o.action.label}
                    onClick={(e) => {
                      e.stopPropagation();
                      o.action!.onClick();
                    }}
                  >
                    {o.action.icon}
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
