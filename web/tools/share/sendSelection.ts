// What is chosen to send (kept while the page is left) and each series' items, read once.
import type { SendableItem } from "../../app/bridge/shareCommands";
import { shareSeriesItems } from "../../app/share/client";
import { toastError } from "../../app/pieces/toasts";
import { messageOf } from "./SharePieces";

// The selection survives leaving the page: item path → item.
export const selection = new Map<string, SendableItem>();
// Each series' items are read once per path and run.
export const itemsCache = new Map<string, SendableItem[]>();

export async function itemsOf(path: string, title: string): Promise<SendableItem[]> {
  const known = itemsCache.get(path);
  if (known) return known;
  try {
    const list = await shareSeriesItems(path, title);
    itemsCache.set(path, Array.isArray(list) ? list : []);
  } catch (e) {
    toastError(messageOf(e));
    itemsCache.set(path, []);
  }
  return itemsCache.get(path)!;
}
