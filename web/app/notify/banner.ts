// The banner strip's items: the pending update, then the news banners, less what is snoozed for
// this session; only the update and urgent items outside the library and Discover.
import type { NewsItem, Tone } from "./news";

export interface BannerItem {
  id: string;
  title: string;
  subtitle: string;
  actionLabel: string;
  /** An address for the opener (news), or the update's install. */
  url: string;
  update: boolean;
  urgent: boolean;
  tint: string;
}

const TINTS: Record<Tone, string> = { info: "#4f8cff26", promo: "#e6892c40", warning: "#e0a24a38" };
const snoozeKey = (id: string) => `kavrel.banner.${id}.snooze`;

export function snoozedUntil(id: string): number {
  try {
    const v = Number(sessionStorage.getItem(snoozeKey(id)));
    return Number.isFinite(v) ? v : 0;
  } catch {
    return 0;
  }
}

export function snoozeBanner(id: string, until: number): void {
  try {
    sessionStorage.setItem(snoozeKey(id), String(until));
  } catch {
    // a refused write leaves the item shown
  }
}

export function bannerItems({
  updateVersion,
  banners,
  fullPage,
  now = Date.now(),
}: {
  updateVersion: string | null;
  banners: readonly NewsItem[];
  /** The library or Discover page, which show every item. */
  fullPage: boolean;
  now?: number;
}): BannerItem[] {
  const items: BannerItem[] = [];
  if (updateVersion)
    items.push({
      id: "update",
      // Offered, not downloaded: only a verified, installed package is "ready".
      title: `Update available — Kavrel ${updateVersion}`,
      subtitle: " · we're in beta and fixing things constantly · install to get the latest",
      actionLabel: "Install",
      url: "",
      update: true,
      urgent: false,
      tint: "#43c49b2a",
    });
  for (const n of banners)
    items.push({
      id: "news-" + n.id,
      title: n.title,
      subtitle: n.body ? " · " + n.body : "",
      actionLabel: n.cta || "Open",
      url: n.url,
      update: false,
      urgent: n.tone === "warning",
      tint: TINTS[n.tone],
    });
  return items.filter((i) => (fullPage || i.update || i.urgent) && snoozedUntil(i.id) <= now);
}
