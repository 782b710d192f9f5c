// The rules of a Read Together room that need no socket: codes, the reconnect schedule, the error
// texts, chapter matching for following the host, copy reports, chat emoji and the drawing shapes.
import { titleKey } from "../catalog/match";

/** A join code as the service knows it: upper-case letters and digits only. */
export const normalizeCode = (code: string): string => code.toUpperCase().replace(/[^A-Z0-9]/g, "");

export const MAX_RECONNECTS = 8;
/** The wait before reconnect attempt n (from 0). */
export const reconnectDelay = (n: number): number => Math.min(8000, 500 * 2 ** n);

/** A close code the service sends when the same seat opened elsewhere. */
export const REPLACED_CLOSE = 4000;

const MESSAGES: Record<string, string> = {
  auth: "Sign in to start a room.",
  notfound: "No room with that code. Check it with the host.",
  full: "That room is full.",
  busy: "Read Together is busy right now. Try again in a few minutes.",
  rooms: "You already have a room open. Close it to start another.",
  toomany: "Too many Read Together windows open from this connection.",
  bad: "Something went wrong. Try again.",
  network: "Couldn't reach Read Together. Check your connection.",
  password: "This room has a password.",
  badpassword: "Wrong password. Check it with the host.",
  kicked: "The host removed you from the room.",
  slow: "Too many wrong passwords. Try again in a few minutes.",
  tries: "Too many tries from this connection. Wait a minute and try again.",
  closed: "The host closed the room.",
  replaced: "You opened this room somewhere else, so this window left it.",
};

/** The message shown for an error code, with the service's own words where they are meant to show. */
export function errorMessage(code: string, message?: string): string {
  const own = typeof message === "string" ? message.trim() : "";
  if ((code === "full" || code === "busy" || code === "rooms") && own) return own.replace(/\.?$/, ".");
  return MESSAGES[code] ?? (own || MESSAGES.bad!);
}

/** A new client key: random base-36 digits, then the time in base 36. */
export const newClientKey = (): string => Math.random().toString(36).slice(2, 10) + Date.now().toString(36);

/**
 * The room service's HTTP form: "ws" read as "http", no trailing "/", and without the socket's own
 * "/together" path, since "/rooms" sits beside it at the service's root.
 */
export const httpBase = (wsUrl: string): string =>
  wsUrl
    .replace(/^ws/i, "http")
    .replace(/\/+$/, "")
    .replace(/\/together$/i, "");

/** The session token only travels encrypted, or to this machine. */
export function tokenAllowed(wsUrl: string): boolean {
  try {
    const u = new URL(wsUrl);
    if (u.protocol === "wss:") return true;
    if (u.protocol !== "ws:") return false;
    const host = u.hostname.replace(/^\[|\]$/g, "");
    return host === "localhost" || host === "::1" || /^127\.\d+\.\d+\.\d+$/.test(host);
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Following the host

type LabelNumber = { kind: "v" | "c"; n: number };

function lastNumber(label: string, re: RegExp): number | null {
  let last: number | null = null;
  for (const m of label.matchAll(re)) last = Number(m[1]);
  return last !== null && Number.isFinite(last) ? last : null;
}

/** The kind and number a chapter label carries: its last volume number, else its last chapter number. */
export function labelNumber(label: string): LabelNumber | null {
  const v = lastNumber(label, /\b(?:volume|vol|v)\.?\s*(\d+(?:\.\d+)?)/gi);
  if (v !== null) return { kind: "v", n: v };
  const c = lastNumber(label, /\b(?:chapter|ch|c)\.?\s*(\d+(?:\.\d+)?)/gi);
  return c !== null ? { kind: "c", n: c } : null;
}

export interface ChapterEntry {
  index: number;
  label: string;
}

/** The chapter of my copy that the host's label (or index) names; null when my copy lacks it. */
export function matchChapter(
  chapters: readonly ChapterEntry[],
  label: string | undefined,
  index: number,
): number | null {
  if (!label || chapters.length === 0) return index;
  const same = chapters.find((c) => c.label === label);
  if (same) return same.index;
  const want = labelNumber(label);
  if (!want) return null;
  const hit = chapters.find((c) => {
    const have = labelNumber(c.label);
    return have !== null && have.kind === want.kind && have.n === want.n;
  });
  return hit ? hit.index : null;
}

/** Whether my own move leaves the host's page: another chapter, or more than one page away. */
export const leftHost = (
  applied: { chapter: number; page: number },
  mine: { chapter: number; page: number },
) => mine.chapter !== applied.chapter || Math.abs(mine.page - applied.page) > 1;

export const sameSeries = (a: string | undefined, b: string | undefined) =>
  !!a && !!b && titleKey(a) === titleKey(b);

/** The page key that drawings are filed under. */
export const pageKey = (pos: { label?: string; chapter?: number; page: number }) =>
  `${pos.label || String(pos.chapter ?? 0)}#${pos.page}`;

/** Copy progress as reported: twentieths while downloading, else none. */
export const reportedProgress = (state: string, progress: number | null | undefined): number | null =>
  state === "downloading" ? Math.round(Math.max(0, Math.min(1, Number(progress) || 0)) * 20) / 20 : null;

// ---------------------------------------------------------------------------------------------
// Chat

const EMOJI = /\p{Extended_Pictographic}|\p{Regional_Indicator}/gu;
const EMOJI_ONLY =
  /^(?:\p{Extended_Pictographic}|\p{Regional_Indicator}|\p{Emoji_Modifier}|\u200d|\ufe0f|\u20e3|\s)+$/u;

/** A message of 1 to 16 emoji (with modifiers, joiners and spaces) and nothing else. */
export function emojiOnly(text: string): boolean {
  if (!EMOJI_ONLY.test(text)) return false;
  const n = text.match(EMOJI)?.length ?? 0;
  return n >= 1 && n <= 16;
}

// ---------------------------------------------------------------------------------------------
// Drawing

export const SHAPE_KINDS = ["pen", "marker", "arrow", "ellipse", "rect", "stamp"] as const;
export type ShapeKind = (typeof SHAPE_KINDS)[number];
export const STAMPS = ["❗", "❓", "❤️", "😂", "👀", "⭐"] as const;
export const PALETTE = ["#ff4d4f", "#ffb020", "#2fd07c", "#3fa7ff", "#b37bff", "#f5f5f5"] as const;
const OWN_COLOURS = ["#ff4d4f", "#3fa7ff", "#2fd07c", "#ffb020", "#b37bff", "#ff6fb5", "#22d3d3", "#f5f5f5"];
export const MAX_POINTS = 600;

export interface Shape {
  id: string;
  kind: ShapeKind;
  color: string;
  pts: [number, number][];
  text?: string;
  by?: string;
  span?: 2;
}

/** A member's own drawing colour, from a hash of their member id. */
export function colorFor(memberId: string): string {
  let h = 0;
  for (const ch of memberId) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0;
  return OWN_COLOURS[h % OWN_COLOURS.length]!;
}

export const newShapeId = (): string => {
  let id = "";
  while (id.length < 8) id += Math.random().toString(36).slice(2);
  return id.slice(0, 8) + Date.now().toString(36).slice(-4);
};

/**
 * A shape from the room, or null: only known kinds, "#rrggbb" colours, stamps from the list and at
 * most 600 finite points are drawn, whatever another client sent.
 */
export function validShape(raw: unknown): Shape | null {
  if (!raw || typeof raw !== "object") return null;
  const s = raw as Record<string, unknown>;
  if (typeof s.id !== "string" || s.id === "" || s.id.length > 64) return null;
  if (!(SHAPE_KINDS as readonly unknown[]).includes(s.kind)) return null;
  if (typeof s.color !== "string" || !/^#[0-9a-fA-F]{6}$/.test(s.color)) return null;
  if (!Array.isArray(s.pts) || s.pts.length === 0 || s.pts.length > MAX_POINTS) return null;
  const pts: [number, number][] = [];
  for (const p of s.pts) {
    if (!Array.isArray(p) || p.length !== 2 || !p.every((v) => typeof v === "number" && Number.isFinite(v)))
      return null;
    pts.push([p[0], p[1]]);
  }
  const shape: Shape = { id: s.id, kind: s.kind as ShapeKind, color: s.color, pts };
  if (shape.kind === "stamp") {
    if (!(STAMPS as readonly unknown[]).includes(s.text)) return null;
    shape.text = s.text as string;
  }
  if (typeof s.by === "string") shape.by = s.by;
  if (s.span === 2) shape.span = 2;
  return shape;
}

/** Whether a finished stroke is kept (lengths in pixels of the drawing box). */
export function keepShape(kind: ShapeKind, pts: readonly [number, number][], w: number, h: number): boolean {
  if (pts.length === 0) return false;
  const [a, b] = [pts[0]!, pts[pts.length - 1]!];
  const dist = Math.hypot((b[0] - a[0]) * w, (b[1] - a[1]) * h);
  if (dist > 5) return true;
  return (kind === "pen" || kind === "marker") && pts.length >= 2 && pts.length > 3;
}

/** Whether a pen or marker point is far enough from the last one to be added. */
export const farEnough = (last: [number, number], next: [number, number], w: number, h: number) =>
  Math.hypot((next[0] - last[0]) * w, (next[1] - last[1]) * h) >= 2.5;

export const round4 = (v: number) => Math.round(v * 10000) / 10000;
