// The banner strip: one item at a time, rotating every 7 s unless pointed at or focused, as a line
// under the title bar or as a glass pill in a page's hero area. News arrives as text only.
import { useEffect, useState, useSyncExternalStore } from "react";

import { useFrame } from "../Frame";
import { openUrl } from "../plugins/opener";
import { push } from "../pieces/toasts";
import { installableUpdate, offerUpdate, subscribeUpdates } from "../update/updates";
import { bannerItems, snoozeBanner, type BannerItem } from "./banner";
import { hideNewsBanner, useNewsState } from "./news";
import "./notify.css";

const DAY = 24 * 60 * 60 * 1000;

// While a page's hero holds the pill, the line under the title bar stays away.
let heroes = 0;
const heroListeners = new Set<() => void>();
const heroCount = () => heroes;
const subscribeHeroes = (l: () => void) => {
  heroListeners.add(l);
  return () => heroListeners.delete(l);
};

function useItems(): BannerItem[] {
  const frame = useFrame();
  const update = useSyncExternalStore(subscribeUpdates, installableUpdate, installableUpdate);
  const { banners } = useNewsState();
  const [, setTick] = useState(0);
  const view = frame.activeView;
  const items = bannerItems({
    updateVersion: update?.version ?? null,
    banners,
    fullPage: view === "library" || view === "discover",
  });
  // Dismissing re-reads the session's snoozes.
  useEffect(() => {
    const bump = () => setTick((t) => t + 1);
    window.addEventListener("kavrel:banner-snoozed", bump);
    return () => window.removeEventListener("kavrel:banner-snoozed", bump);
  }, []);
  return items;
}

function act(item: BannerItem): void {
  if (item.update) {
    const u = installableUpdate();
    if (u) void offerUpdate(u).then((m) => push(m));
  } else if (item.url)
    void openUrl(item.url).catch((e) => push(String(e instanceof Error ? e.message : e), { kind: "error" }));
}

function dismiss(items: readonly BannerItem[]): void {
  for (const i of items) {
    if (i.update) snoozeBanner(i.id, Date.now() + DAY);
    else if (i.id.startsWith("news-")) hideNewsBanner(i.id.slice(5));
  }
  window.dispatchEvent(new Event("kavrel:banner-snoozed"));
}

export function BannerStrip({ shape }: { shape: "line" | "pill" }) {
  const items = useItems();
  const [index, setIndex] = useState(0);
  const [held, setHeld] = useState({ pointer: false, focus: false });
  const heroHeld = useSyncExternalStore(subscribeHeroes, heroCount, heroCount);
  useEffect(() => {
    if (shape !== "pill") return;
    heroes++;
    heroListeners.forEach((l) => l());
    return () => {
      heroes--;
      heroListeners.forEach((l) => l());
    };
  }, [shape]);
  useEffect(() => {
    const release = () => setHeld({ pointer: false, focus: false });
    const onVisibility = () => document.hidden && release();
    window.addEventListener("blur", release);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("blur", release);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  const count = items.length;
  useEffect(() => {
    if (count < 2 || held.pointer || held.focus) return;
    const t = setTimeout(() => setIndex((i) => (i + 1) % count), 7000);
    return () => clearTimeout(t);
  }, [count, index, held]);
  if (count === 0 || (shape === "line" && heroHeld > 0)) return null;
  const item = items[index % count]!;
  return (
    <div
      className={"nt-strip nt-" + shape}
      role="region"
      aria-label="Announcements"
      style={shape === "line" ? { background: item.tint } : undefined}
      onPointerEnter={() => setHeld((h) => ({ ...h, pointer: true }))}
      onPointerLeave={() => setHeld((h) => ({ ...h, pointer: false }))}
      onFocus={() => setHeld((h) => ({ ...h, focus: true }))}
      onBlur={(e) =>
        !e.currentTarget.contains(e.relatedTarget as Node) && setHeld((h) => ({ ...h, focus: false }))
      }
    >
      <div key={item.id} className="nt-item" data-item={item.id}>
        <span className="nt-icon" aria-hidden="true">
          {item.update ? "⬆" : item.urgent ? "!" : "✦"}
        </span>
        <span className="nt-text">
          <b className="nt-title">{item.title}</b>
          {item.subtitle && <span className="nt-sub">{item.subtitle}</span>}
        </span>
        {(item.update || item.url) && (
          <button type="button" className="kav-btn nt-action" onClick={() => act(item)}>
            {item.actionLabel}
          </button>
        )}
      </div>
      {count > 1 && (
        <div className="nt-dots">
          {items.map((x, k) => (
            <button
              key={x.id}
              type="button"
              className={"nt-dot" + (k === index % count ? " on" : "")}
              title={`Show ${x.title}`}
              aria-label={`Show ${x.title}`}
              onClick={() => setIndex(k)}
            />
          ))}
        </div>
      )}
      <button
        type="button"
        className="nt-dismiss kav-icon-btn"
        title="Dismiss"
        aria-label="Dismiss"
        onClick={() => dismiss(items)}
      >
        ×
      </button>
    </div>
  );
}

/** The strip's line under the title bar (a frame slot). */
export const BannerLine = () => <BannerStrip shape="line" />;
/** The strip's pill, for a page's hero area. */
export const BannerPill = () => <BannerStrip shape="pill" />;
