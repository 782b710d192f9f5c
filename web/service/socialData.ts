// The Social page's data, kept for the whole run so reopening the page shows the last data at once.
import { listRooms, type ListedRoom } from "../app/together/lookups";
import {
  loadBoard,
  loadOnline,
  loadPopular,
  type BoardAnswer,
  type OnlineReader,
  type PopularAnswer,
} from "./readers";
import { boardById, type BoardId, type Period } from "./socialRules";

export const REFRESH_MS = 60_000;
export const BOARD_ROWS = 5;
export const POPULAR_ROWS = 8;
export const PICKER_ROWS = 60;

export interface Slot<T> {
  data: T | null;
  error: string;
}

interface SocialData {
  online: Slot<{ rows: OnlineReader[]; recent: OnlineReader[] }>;
  popular: Slot<{ week: PopularAnswer; month: PopularAnswer }>;
  rooms: Slot<ListedRoom[]>;
  boards: Record<string, Slot<BoardAnswer>>;
}

export const SHOWN_BOARDS: readonly { id: BoardId; period: Period }[] = [
  { id: "chapters", period: "month" },
  { id: "completed", period: "all" },
  { id: "streak", period: "all" },
];

let data: SocialData = {
  online: { data: null, error: "" },
  popular: { data: null, error: "" },
  rooms: { data: null, error: "" },
  boards: {},
};
const listeners = new Set<() => void>();
export const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};
export const snapshot = () => data;
function put(patch: Partial<SocialData>): void {
  data = { ...data, ...patch };
  listeners.forEach((l) => l());
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Fetches one kind; a failure keeps the last data and remembers the error. */
function fetchInto<K extends "online" | "popular" | "rooms">(
  kind: K,
  load: () => Promise<NonNullable<SocialData[K]["data"]>>,
): Promise<void> {
  return load().then(
    (value) => put({ [kind]: { data: value, error: "" } } as Partial<SocialData>),
    (e: unknown) => put({ [kind]: { data: data[kind].data, error: message(e) } } as Partial<SocialData>),
  );
}

export function fetchBoards(): Promise<unknown> {
  return Promise.all(
    SHOWN_BOARDS.map(({ id, period }) =>
      loadBoard(boardById(id), period).then(
        (answer) => put({ boards: { ...data.boards, [id]: { data: answer, error: "" } } }),
        (e: unknown) =>
          put({
            boards: { ...data.boards, [id]: { data: data.boards[id]?.data ?? null, error: message(e) } },
          }),
      ),
    ),
  );
}

export function fetchAll(): void {
  void fetchInto("online", loadOnline);
  void fetchInto("popular", () =>
    Promise.all([loadPopular(7), loadPopular(30)]).then(([week, month]) => ({ week, month })),
  );
  void fetchInto("rooms", listRooms);
  void fetchBoards();
}

export function resetSocialDataForTests(): void {
  data = {
    online: { data: null, error: "" },
    popular: { data: null, error: "" },
    rooms: { data: null, error: "" },
    boards: {},
  };
}
