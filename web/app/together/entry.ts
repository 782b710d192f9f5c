// Where the rest of the front end enters Read Together: the series view's "Read together…" and
// the Social page's listed rooms and join codes. The reader's panel does the rest.
import { titleKey } from "../catalog/match";
import { push } from "../pieces/toasts";
import { askPanelToJoin, askPanelToStart } from "./instance";
import { findRoom, type ListedRoom } from "./lookups";
import { errorMessage } from "./rules";

export interface EntryFrame<S extends { title: string }> {
  library: S[];
  pluginSwitches: { readtogether: boolean };
  setPluginSwitch(id: "readtogether", on: boolean): void;
  readSeries(card: S, at: "start" | "resume"): void;
  openDiscoverSearch(text: string): void;
}

const pluginOn = <S extends { title: string }>(frame: EntryFrame<S>) => {
  if (!frame.pluginSwitches.readtogether) frame.setPluginSwitch("readtogether", true);
};

/** Opens the series in the reader and starts a room there. */
export function readTogether<S extends { title: string }>(frame: EntryFrame<S>, card: S): void {
  pluginOn(frame);
  frame.readSeries(card, "resume");
  askPanelToStart();
}

const REMEMBER_MS = 3 * 3600_000;
let remembered: { room: ListedRoom; until: number } | null = null;

/** Joins a room listed in Social: in the reader when the library has its series, else via Discover. */
export function joinListedRoom<S extends { title: string }>(frame: EntryFrame<S>, room: ListedRoom): void {
  pluginOn(frame);
  const series = typeof room.series === "string" ? room.series : "";
  const card = frame.library.find((s) => titleKey(s.title) === titleKey(series));
  if (card) {
    frame.readSeries(card, "resume");
    askPanelToJoin(room.code);
    return;
  }
  remembered = { room, until: Date.now() + REMEMBER_MS };
  frame.openDiscoverSearch(series);
  push(
    `Add “${series}” to your library to read along with ${room.host || "the room"}. You'll get a Join button here once it's in.`,
    { duration: 9000 },
  );
}

/** Called when the library changes: a remembered room's series may have arrived. */
export function libraryChangedForRooms<S extends { title: string }>(frame: EntryFrame<S>): void {
  const r = remembered;
  if (!r) return;
  if (Date.now() > r.until) {
    remembered = null;
    return;
  }
  const series = String(r.room.series ?? "");
  const card = frame.library.find((s) => titleKey(s.title) === titleKey(series));
  if (!card) return;
  remembered = null;
  push(
    `“${series}” is in your library. ${r.room.host ? `${r.room.host}'s` : "The"} room may still be open.`,
    { duration: 20000, action: { label: "Join room", onClick: () => joinListedRoom(frame, r.room) } },
  );
}

/** Joins by code from Social: looks the room up, opens its series (else a recent one) and joins. */
export async function joinByCode<S extends { title: string }>(
  frame: EntryFrame<S>,
  code: string,
  recent: S[] = [],
): Promise<string> {
  let room: ListedRoom;
  try {
    room = await findRoom(code);
  } catch (e) {
    return errorMessage(e instanceof Error ? e.message : "network");
  }
  pluginOn(frame);
  const series = String(room.series ?? "");
  const card =
    frame.library.find((s) => titleKey(s.title) === titleKey(series)) ??
    recent[0] ??
    frame.library[0] ??
    null;
  if (!card) return "Add a series to your library first: the room opens in the reader.";
  frame.readSeries(card, "resume");
  askPanelToJoin(room.code || code);
  return "";
}
