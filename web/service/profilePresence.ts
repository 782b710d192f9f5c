// Presence: telling the service, now and then, that the reader is here and what they read.
import { authedRequest } from "../app/account/client";
import { titleKey, type CatalogRecord } from "../app/catalog/match";
import { text } from "./profileRecords";
import { type ProfileRequest, json } from "./profileRequest";

export const PRESENCE_EVERY_MS = 120_000;
export interface PresenceReading {
  title: string;
  id: string | null;
}

/**
 * Tells the service what is being read, now and every 120 s, until the returned stop; a beat is
 * left out while the window is hidden and nothing is open in the reader. Failures are silent.
 */
export function startPresence(deps: {
  reading: PresenceReading | null;
  hidden(): boolean;
  request?: ProfileRequest;
}): () => void {
  const beat = () => {
    if (deps.hidden() && deps.reading === null) return;
    void (deps.request ?? authedRequest)(
      "/api/profile/me/presence",
      json("PUT", { reading: deps.reading }),
    ).catch(() => {});
  };
  beat();
  const timer = setInterval(beat, PRESENCE_EVERY_MS);
  return () => clearInterval(timer);
}

/** The open series as presence names it: the catalogue's title and id, else its own title. */
export function presenceReading(
  title: string | null | undefined,
  catalog: readonly CatalogRecord[],
): PresenceReading | null {
  if (!title) return null;
  const key = titleKey(title);
  const record = key ? catalog.find((r) => titleKey(r.title) === key) : undefined;
  return record && record.id !== undefined
    ? { title: text(record.title) || title, id: String(record.id) }
    : { title, id: null };
}
