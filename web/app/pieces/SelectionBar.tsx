// The selection bar with its drop-down menus.
import { useRef, useState } from "react";

import { useDismiss } from "./dialogs";
import { Icon, type IconName } from "./Icon";

// ---------------------------------------------------------------------------------------------
// Selection bar

export type SelectionPart =
  | {
      type: "button";
      icon?: IconName;
      label: string;
      action: () => void;
      tone?: "primary" | "danger";
      tip?: string;
      disabled?: boolean;
      iconOnly?: boolean;
    }
  | { type: "menu"; label: string; icon?: IconName; items: MenuItem[] }
  | { type: "divider" };

export type MenuItem =
  | {
      label: string;
      action: () => void;
      icon?: IconName;
      hint?: string;
      checked?: boolean;
      danger?: boolean;
      hidden?: boolean;
    }
  | { divider: true };

function SelectionMenu({ label, icon, items }: { label: string; icon?: IconName; items: MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const shown = items.filter((i) => !("label" in i && i.hidden));
  useDismiss(open, box, () => setOpen(false));
  if (!shown.some((i) => "label" in i)) return null;
  return (
    <div className="kav-selmenu" ref={box}>
      <button
        type="button"
        className="kav-selbtn"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {icon && <Icon name={icon} />} {label}
      </button>
      {open && (
        <div role="menu" className="kav-selmenu-list">
          {shown.map((item, i) =>
            "divider" in item ? (
              <div key={i} role="separator" className="kav-menu-divider" />
            ) : (
              <button
                key={i}
                type="button"
                role={item.checked === undefined ? "menuitem" : "menuitemradio"}
                aria-checked={item.checked}
                className={"kav-menu-item" + (item.danger ? " danger" : "")}
                onClick={() => {
                  setOpen(false);
                  item.action();
                }}
              >
                <span className="kav-menu-check">
                  {item.checked ? (
                    <Icon name="check" size={14} />
                  ) : (
                    item.icon && <Icon name={item.icon} size={14} />
                  )}
                </span>
                <span>{item.label}</span>
                {item.hint && <span className="kav-menu-hint">{item.hint}</span>}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}

export function SelectionBar({
  count,
  noun = "selected",
  onClear,
  parts,
}: {
  count: number;
  noun?: string;
  onClear: () => void;
  parts: SelectionPart[];
}) {
  return (
    <div role="toolbar" aria-label="Selection actions" className="kav-selbar">
      <span className="kav-selbar-count">
        {count} {noun}
      </span>
      <button
        type="button"
        className="kav-icon-btn"
        aria-label="Clear selection"
        title="Clear selection (Esc)"
        onClick={onClear}
      >
        <Icon name="close" />
      </button>
      <span className="kav-selbar-sep" role="separator" />
      {parts.map((p, i) => {
        if (p.type === "divider") return <span key={i} className="kav-selbar-sep" role="separator" />;
        if (p.type === "menu") return <SelectionMenu key={i} label={p.label} icon={p.icon} items={p.items} />;
        return (
          <button
            key={i}
            type="button"
            className={"kav-selbtn" + (p.tone ? ` ${p.tone}` : "")}
            title={p.tip}
            aria-label={p.iconOnly ? p.label : undefined}
            disabled={p.disabled}
            onClick={p.action}
          >
            {p.icon && <Icon name={p.icon} />}
            {!p.iconOnly && <span>{p.label}</span>}
          </button>
        );
      })}
    </div>
  );
}
