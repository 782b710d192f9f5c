// The records of a Read Together room: what this reader knows of it (`RoomState`), what the reader
// surface lends it (`RoomHost`), and the readers that turn the room service's messages into records.
import { validShape, type ChapterEntry, type Shape } from "./rules";

export interface Position {
  series: string;
  chapter: number;
  label: string;
  page: number;
  by?: string;
}

export interface Member {
  id: string;
  name: string;
  avatar: string;
  user?: string;
  /** The time they joined (ms since the epoch). */
  joined: number;
  have?: { state: string; progress: number | null };
}

export interface ChatLine {
  id: string;
  from: string;
  name: string;
  text: string;
  page: number | null;
  system?: boolean;
}

export interface QueueItem {
  id: string;
  series: string;
  volume?: number;
  chapter?: number;
  label: string;
}

export interface Suggestion extends QueueItem {
  by: string;
  name: string;
  votes: string[];
}

export interface Want {
  from: string;
  id: string;
  name: string;
  item: { series: string; label: string; chapter?: number };
  device: string;
}

export type WantStatus =
  "" | "asked" | "noshare" | "sending" | "declined" | "unreachable" | "missing" | string;

export interface Ping {
  key: string;
  x: number;
  y: number;
  color: string;
  at: number;
}

export interface RoomState {
  status: "idle" | "connecting" | "live";
  room: { code: string; you: string; host: string; size: number; members: Member[] } | null;
  owner: string;
  hostPos: Position | null;
  mode: "free" | "ready" | "timed";
  secs: number;
  layout: "" | "single" | "double";
  ready: string[];
  away: string[];
  deadline: number | null;
  queue: QueueItem[];
  suggestions: Suggestion[];
  marks: Record<string, Shape[]>;
  pings: Ping[];
  chat: ChatLine[];
  chatOn: boolean;
  drawOn: boolean;
  noChat: string[];
  noDraw: string[];
  isPublic: boolean;
  stream: boolean;
  lobby: boolean;
  locked: boolean;
  next: { series: string; label: string } | null;
  startedAt: number;
  following: boolean;
  missing: string;
  wants: Want[];
  want: { status: WantStatus; name: string };
  have: { state: "ready" | "downloading" | "missing"; progress: number | null };
  needPassword: string;
  error: string;
  slowUntil: number;
  downloading: "" | "busy" | string;
}

export interface VolumeHave {
  state: "ready" | "downloading" | "missing";
  progress?: number | null;
}

/** What the reader and the frame lend the room. */
export interface RoomHost {
  position(): Position | null;
  chapters(): ChapterEntry[];
  syncReaderTo(chapter: number, page: number): void;
  /** Opens a series by title in the reader; false when the library lacks it. */
  open(target: { series: string; chapter?: number; label?: string }): Promise<boolean>;
  nextPage(): void;
  identity(): { name: string; avatar: string } | null;
  token(): Promise<string>;
  shareId(): Promise<string>;
  sendWant(w: Want): Promise<string>;
  haveOf(target: { series: string; label: string }): VolumeHave;
  getVolume(target: { series: string; label: string }): Promise<string>;
}

export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(code?: number): void;
  onopen: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onclose: ((e: { code: number }) => void) | null;
  onerror: ((e: unknown) => void) | null;
}

export interface RoomDeps {
  socket?: (url: string) => SocketLike;
  url?: () => string;
  now?: () => number;
  /** How long a new socket may go without the room's state before it counts as unreachable. */
  answerWait?: () => number;
}

export interface Target {
  code: string;
  password: string;
  key: string;
}

export const OPEN = 1;

export function initial(): RoomState {
  return {
    status: "idle",
    room: null,
    owner: "",
    hostPos: null,
    mode: "free",
    secs: 30,
    layout: "",
    ready: [],
    away: [],
    deadline: null,
    queue: [],
    suggestions: [],
    marks: {},
    pings: [],
    chat: [],
    chatOn: true,
    drawOn: true,
    noChat: [],
    noDraw: [],
    isPublic: false,
    stream: false,
    lobby: false,
    locked: false,
    next: null,
    startedAt: 0,
    following: true,
    missing: "",
    wants: [],
    want: { status: "", name: "" },
    have: { state: "ready", progress: null },
    needPassword: "",
    error: "",
    slowUntil: 0,
    downloading: "",
  };
}

export interface SavedSeat {
  code: string;
  key: string;
  at: number;
}

export const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
export const ids = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
export const bool = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

export function position(v: unknown): Position | null {
  if (!v || typeof v !== "object") return null;
  const p = v as Record<string, unknown>;
  if (typeof p.series !== "string") return null;
  return {
    series: p.series,
    chapter: Number.isInteger(p.chapter) ? (p.chapter as number) : 0,
    label: str(p.label),
    page: Number.isInteger(p.page) ? (p.page as number) : 0,
    ...(typeof p.by === "string" ? { by: p.by } : {}),
  };
}

export function chatLine(v: unknown): ChatLine | null {
  if (!v || typeof v !== "object") return null;
  const m = v as Record<string, unknown>;
  if (typeof m.text !== "string") return null;
  return {
    id: str(m.id, Math.random().toString(36).slice(2)),
    from: str(m.from),
    name: str(m.name),
    text: m.text,
    page: Number.isInteger(m.page) ? (m.page as number) : null,
    ...(m.system === true ? { system: true } : {}),
  };
}

function item(v: unknown): QueueItem | null {
  if (!v || typeof v !== "object") return null;
  const i = v as Record<string, unknown>;
  if (typeof i.series !== "string") return null;
  return {
    id: str(i.id),
    series: i.series,
    ...(typeof i.volume === "number" ? { volume: i.volume } : {}),
    ...(typeof i.chapter === "number" ? { chapter: i.chapter } : {}),
    label: str(i.label, i.series),
  };
}

export const items = (v: unknown): QueueItem[] =>
  Array.isArray(v) ? v.map(item).filter((x): x is QueueItem => x !== null) : [];

export const suggestions = (v: unknown): Suggestion[] =>
  Array.isArray(v)
    ? v.flatMap((raw) => {
        const base = item(raw);
        if (!base) return [];
        const s = raw as Record<string, unknown>;
        return [{ ...base, by: str(s.by), name: str(s.name), votes: ids(s.votes) }];
      })
    : [];

export function shapes(v: unknown): Shape[] {
  return Array.isArray(v) ? v.map(validShape).filter((s): s is Shape => s !== null) : [];
}

export function marksOf(v: unknown): Record<string, Shape[]> {
  const out: Record<string, Shape[]> = {};
  if (!v || typeof v !== "object") return out;
  for (const [k, list] of Object.entries(v as Record<string, unknown>)) out[k] = shapes(list);
  return out;
}
