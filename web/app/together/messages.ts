// How the room service's messages read into room state: the room a join answers with, its member
// list, the system lines for comings and goings, and the messages that only replace a part of
// the state.
import { validShape } from "./rules";
import {
  type Position,
  type Member,
  type ChatLine,
  type Want,
  type RoomState,
  str,
  ids,
  bool,
  chatLine,
  items,
  suggestions,
  shapes,
  marksOf,
} from "./roomRecords";

export const modeOf = (v: unknown): RoomState["mode"] => (v === "ready" || v === "timed" ? v : "free");
export const layoutOf = (v: unknown): RoomState["layout"] => (v === "single" || v === "double" ? v : "");
export const secsOf = (v: unknown, fallback: number) =>
  typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.round(v) : fallback;

/** The room state the service's room message (the answer to a join) sets. */
export function roomSnapshot(
  m: Record<string, unknown>,
  code: string,
  members: Member[],
  hostPos: Position | null,
  chat: ChatLine[],
  now: () => number,
): Partial<RoomState> {
  return {
    status: "live",
    room: { code, you: str(m.you), host: str(m.host), size: members.length, members },
    owner: str(m.owner),
    hostPos,
    mode: modeOf(m.mode),
    secs: secsOf(m.secs, 30),
    layout: layoutOf(m.layout),
    ready: ids(m.ready),
    away: ids(m.away),
    deadline: typeof m.timer === "number" ? now() + m.timer : null,
    marks: marksOf(m.marks),
    chat: chat.slice(-60),
    chatOn: bool(m.chatOn, true),
    drawOn: bool(m.drawOn, true),
    noChat: ids(m.noChat),
    noDraw: ids(m.noDraw),
    suggestions: suggestions(m.suggestions),
    isPublic: m.public === true,
    stream: m.stream === true,
    lobby: m.lobby === true,
    next:
      m.next && typeof (m.next as { series?: unknown }).series === "string"
        ? {
            series: (m.next as { series: string }).series,
            label: str((m.next as { label?: unknown }).label),
          }
        : null,
    locked: m.locked === true,
    queue: items(m.queue),
    startedAt: now() - (typeof m.age === "number" ? m.age : 0),
    needPassword: "",
    error: "",
  };
}

export function membersOf(v: unknown, now: number, before: readonly Member[]): Member[] {
  if (!Array.isArray(v)) return [];
  const old = new Map(before.map((m) => [m.id, m]));
  return v.flatMap((raw) => {
    if (!raw || typeof raw !== "object") return [];
    const r = raw as Record<string, unknown>;
    if (typeof r.id !== "string") return [];
    const avatar = str(r.avatar);
    const have = r.have && typeof r.have === "object" ? (r.have as Record<string, unknown>) : null;
    return [
      {
        id: r.id,
        name: str(r.name, "Reader"),
        avatar: /^https:\/\//i.test(avatar) ? avatar : "",
        ...(typeof r.user === "string" && r.user ? { user: r.user } : {}),
        joined: typeof r.here === "number" ? now - r.here : (old.get(r.id)?.joined ?? now),
        ...(have
          ? {
              have: {
                state: str(have.state, "missing"),
                progress: typeof have.progress === "number" ? have.progress : null,
              },
            }
          : old.get(r.id)?.have
            ? { have: old.get(r.id)!.have }
            : {}),
      },
    ];
  });
}

export function systemLine(m: Member, text: "joined" | "left", now: number): ChatLine {
  return {
    id: `sys-${m.id}-${text}-${now}`,
    system: true,
    from: m.id,
    name: m.name,
    text,
    page: null,
  };
}

export function wantOf(m: Record<string, unknown>): Want {
  return {
    from: str(m.from),
    id: str(m.id),
    name: str(m.name),
    item: {
      series: str((m.item as Record<string, unknown>)?.series),
      label: str((m.item as Record<string, unknown>)?.label),
    },
    device: str(m.device),
  };
}

/** The state a message that only replaces part of it makes: undefined for the messages the client
 * handles itself, null for one that changes nothing. */
export function plainPatch(
  m: Record<string, unknown>,
  state: RoomState,
  now: () => number,
): Partial<RoomState> | null | undefined {
  switch (m.t) {
    case "queue":
      return { queue: items(m.items) };
    case "mode":
      return { mode: modeOf(m.mode), secs: secsOf(m.secs, state.secs) };
    case "next":
      return {
        next: typeof m.series === "string" ? { series: m.series, label: str(m.label) } : null,
      };
    case "layout":
      return { layout: layoutOf(m.layout) };
    case "ready":
      return { ready: ids(m.ids) };
    case "away":
      return { away: ids(m.ids) };
    case "timer":
      return { deadline: typeof m.left === "number" ? now() + m.left : null };
    case "mark": {
      const key = str(m.key);
      const shape = validShape(m.shape);
      if (!key || !shape) return null;
      const list = (state.marks[key] ?? []).filter((s) => s.id !== shape.id);
      return { marks: { ...state.marks, [key]: [...list, shape] } };
    }
    case "marks": {
      const key = str(m.key);
      if (!key) return null;
      return { marks: { ...state.marks, [key]: shapes(m.shapes) } };
    }
    case "slow":
      return { slowUntil: now() + 5000 };
    case "chat": {
      const line = chatLine(m.message);
      return line ? { chat: [...state.chat, line].slice(-60) } : null;
    }
    case "public":
      return { isPublic: m.on === true };
    case "stream":
      return { stream: m.on === true };
    case "chat_on":
      return { chatOn: m.on === true };
    case "draw_on":
      return { drawOn: m.on === true };
    case "locked":
      return { locked: m.on === true };
    case "restrict":
      return { noChat: ids(m.noChat), noDraw: ids(m.noDraw) };
    case "suggestions":
      return { suggestions: suggestions(m.items) };
    case "want_reply":
      return { want: { status: str(m.status), name: str(m.name) } };
  }
  return undefined;
}
