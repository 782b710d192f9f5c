// Small pieces the Together panel's sections share: covers, avatars, switches and a ticking clock.
import { useEffect, useState } from "react";

/** An Up next cover; an empty tile when the series has none here. */
export function ItemCover({ src }: { src: string }) {
  return src ? (
    <img className="rt-item-cover" src={src} alt="" loading="lazy" />
  ) : (
    <span className="rt-item-cover" aria-hidden />
  );
}

/** The time, refreshed every `ms` while mounted. */
export function useNow(ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [ms]);
  return now;
}

export function Avatar({ src, name, size = 24 }: { src: string; name: string; size?: number }) {
  const safe = /^https:\/\//i.test(src) ? src : "";
  return safe ? (
    <img className="rt-avatar" src={safe} alt="" width={size} height={size} referrerPolicy="no-referrer" />
  ) : (
    <span className="rt-avatar rt-avatar-letter" style={{ width: size, height: size }} aria-hidden>
      {(name.trim()[0] ?? "?").toUpperCase()}
    </span>
  );
}

export function Switch(p: {
  label: string;
  note: string;
  on: boolean;
  set(on: boolean): void;
  disabled?: boolean;
}) {
  return (
    <label className={"rt-switch" + (p.disabled ? " disabled" : "")}>
      <input type="checkbox" checked={p.on} disabled={p.disabled} onChange={(e) => p.set(e.target.checked)} />
      <span className="rt-switch-text">
        <span>{p.label}</span>
        <small>{p.note}</small>
      </span>
    </label>
  );
}
