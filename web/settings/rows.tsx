// The Settings page's row building blocks: a labelled row, a choice of buttons and a section.
import type { ReactNode } from "react";

export function Row({ label, note, children }: { label: ReactNode; note?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-label">
        <span>{label}</span>
        {note && <small>{note}</small>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export interface Option<T> {
  value: T;
  label: string;
  note?: string;
  swatch?: string;
  font?: string;
  /** Shown after the label, such as a "New" pill. */
  extra?: ReactNode;
}

export function Choice<T>({
  options,
  value,
  label,
  onChange,
}: {
  options: readonly Option<T>[];
  value: T;
  label: string;
  onChange(v: T): void;
}) {
  return (
    <div className="settings-choice" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          className={"settings-choice-btn" + (o.value === value ? " on" : "")}
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
          style={o.font ? { fontFamily: o.font } : undefined}
        >
          {o.swatch && (
            <span className="settings-swatch" style={{ background: o.swatch }} aria-hidden="true" />
          )}
          {o.label}
          {o.extra}
          {o.note && <small>{o.note}</small>}
        </button>
      ))}
    </div>
  );
}

export function SettingsSection({
  anchor,
  title,
  hint,
  badge,
  children,
}: {
  anchor: string;
  title: string;
  hint?: string;
  badge?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section
      id={`settings-${anchor}`}
      className="settings-section"
      aria-labelledby={`settings-${anchor}-title`}
    >
      <h2 id={`settings-${anchor}-title`}>
        {title}
        {badge}
      </h2>
      {hint && <p className="settings-hint">{hint}</p>}
      {children}
    </section>
  );
}
