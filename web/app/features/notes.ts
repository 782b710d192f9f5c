// Plug-in release notes: the table of what each plug-in's versions brought, which version the user
// last acknowledged ("kavrel.plugins.seen"), and the notes a pending application update announces
// for a plug-in in its feed.
import { hasKey, readJson, writeJson } from "../bridge/storage";

export interface ReleaseEntry {
  version: string;
  new?: string[];
  improved?: string[];
  fixed?: string[];
}

export type PluginId = "tracking" | "music" | "narrator" | "translate" | "learn" | "readtogether";

export const RELEASE_NOTES: Record<PluginId, ReleaseEntry[]> = {
  tracking: [
    {
      version: "0.1.0",
      new: [
        "Connect AniList, MyAnimeList, MangaBaka, Kitsu, MangaUpdates or Shikimori (one or all) and what you read in Kavrel moves your lists there forward: chapters, volumes, Reading and Completed",
        "Import from each site: bring your progress into your library and your statuses into Collections, plus AniList's custom lists as collections",
        "Send shows every change first, and you pick which ones go",
        "Manage trackers: sign-ins, sync settings and every series' match on each site, in one place",
        "Tracking in a series' ⋯ menu: its status, chapters, volumes, score and dates on each site, or change its match",
      ],
    },
  ],
  music: [
    {
      version: "0.1.0",
      new: [
        "Play the music saved on your computer from the top bar, or float the player over the page, and keep it going while you read",
        "Paste a YouTube video or playlist link to play it with your music",
      ],
    },
  ],
  narrator: [
    {
      version: "1.1.0",
      new: ["Natural Kokoro voices built in: one download, no server needed"],
      improved: ["A voice or speed change takes effect on the next bubble"],
    },
    {
      version: "1.0.0",
      new: [
        "Reads every speech bubble aloud in page order with your system voices, highlights the one being read and turns the page",
      ],
    },
  ],
  translate: [
    {
      version: "1.2.0",
      new: [
        "Built-in offline translator for Windows and older Macs: a one-time download per language, no LM Studio needed",
      ],
    },
    {
      version: "1.1.0",
      new: ["Translate with a local model in LM Studio, with per-series notes and a glossary"],
    },
    {
      version: "1.0.0",
      new: [
        "Translates the speech bubbles into 20+ languages with Apple's on-device translation and sets the text inside each bubble",
      ],
    },
  ],
  learn: [
    {
      version: "0.1.0",
      new: ["Look up the words in the speech bubbles while reading, save them and review them as flashcards"],
    },
  ],
  readtogether: [
    {
      version: "0.2.0",
      new: [
        "Public rooms: tick “Public room” when you start one, or press Public in the room, and anyone can join it from Social. Rooms with a password are never listed",
      ],
    },
    {
      version: "0.1.0",
      new: [
        "The host turns the pages for everyone, with a chat beside the page where each message is tagged with its page",
        "Three ways of turning: manual, everyone ready (readers marked away are left out) or timed",
        "Draw on the page together",
        "Host controls: a password, removing readers, turning the chat off and closing the room",
        "Up next: line up what the room reads after this volume",
        "Rejoin after a disconnect, in the same seat",
      ],
    },
  ],
};

const PLUGIN_IDS = Object.keys(RELEASE_NOTES) as PluginId[];
const SEEN_KEY = "kavrel.plugins.seen";

/** Compares dotted versions part by part (a part that is not a number counts 0, a missing one too). */
export function compareVersions(a: string, b: string): number {
  const pa = String(a).split(".");
  const pb = String(b).split(".");
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = parseInt(pa[i] ?? "0", 10) || 0;
    const y = parseInt(pb[i] ?? "0", 10) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export const pluginVersion = (id: string): string => RELEASE_NOTES[id as PluginId]?.[0]?.version ?? "0.0.0";

type Seen = Record<string, string>;
let seen: Seen | null = null;
const listeners = new Set<() => void>();

/**
 * Sets the record up once per start: an installation from before it knew about Narrator 1.1.0 and
 * Translate 1.1.0 (the tour done), else nothing; then every plug-in without an entry at its
 * current version, so a new installation has nothing unseen.
 */
function seenRecord(): Seen {
  if (seen) return seen;
  const stored = readJson<Seen | null>(SEEN_KEY, null, "object");
  const record: Seen = stored
    ? { ...stored }
    : hasKey("kavrel.onboarding.done")
      ? { narrator: "1.1.0", translate: "1.1.0" }
      : {};
  for (const id of PLUGIN_IDS) if (typeof record[id] !== "string") record[id] = pluginVersion(id);
  writeJson(SEEN_KEY, record);
  seen = record;
  return record;
}

export const initPluginSeen = () => void seenRecord();

/** The entries newer than the version last acknowledged; none when nothing is recorded. */
export function notesSinceSeen(id: string): ReleaseEntry[] {
  const at = seenRecord()[id];
  if (typeof at !== "string") return [];
  return (RELEASE_NOTES[id as PluginId] ?? []).filter((e) => compareVersions(e.version, at) > 0);
}

const texts = (v: unknown): string[] | undefined =>
  Array.isArray(v) ? v.filter((t): t is string => typeof t === "string" && t !== "") : undefined;

/** The raw feed's own fields: an update's record of the whole feed, or the feed itself. */
export interface UpdateLike {
  rawJson?: Record<string, unknown>;
}

/** The entries the pending update's feed lists for the plug-in, newer than its current version. */
export function notesInUpdate(id: string, update: UpdateLike | null | undefined): ReleaseEntry[] {
  const plugins = update?.rawJson?.plugins;
  if (!plugins || typeof plugins !== "object") return [];
  const list = (plugins as Record<string, unknown>)[id];
  if (!Array.isArray(list)) return [];
  const current = pluginVersion(id);
  const out: ReleaseEntry[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Record<string, unknown>;
    if (typeof r.version !== "string" || compareVersions(r.version, current) <= 0) continue;
    const entry: ReleaseEntry = { version: r.version };
    for (const kind of ["new", "improved", "fixed"] as const) {
      const t = texts(r[kind]);
      if (t && t.length > 0) entry[kind] = t;
    }
    out.push(entry);
  }
  return out.sort((a, b) => compareVersions(b.version, a.version));
}

export const anyPluginNews = (update: UpdateLike | null | undefined): boolean =>
  PLUGIN_IDS.some((id) => notesInUpdate(id, update).length > 0 || notesSinceSeen(id).length > 0);

export function markPluginSeen(id: string): void {
  const record = { ...seenRecord(), [id]: pluginVersion(id) };
  seen = record;
  writeJson(SEEN_KEY, record);
  listeners.forEach((l) => l());
}

export function subscribePluginNotes(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Every change of the entries, newest entry first, with its kind. */
export function changesOf(
  entries: readonly ReleaseEntry[],
): { kind: "new" | "improved" | "fixed"; text: string }[] {
  return entries.flatMap((e) =>
    (["new", "improved", "fixed"] as const).flatMap((kind) =>
      (e[kind] ?? []).map((text) => ({ kind, text })),
    ),
  );
}

export function resetPluginNotesForTests(): void {
  seen = null;
  listeners.clear();
}
