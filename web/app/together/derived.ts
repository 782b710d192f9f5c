// What the panel shows that follows from the room state and this reader's place in it.
import { colorFor, sameSeries } from "./rules";
import type { Position, RoomState } from "./roomRecords";

export function derivedOf(s: RoomState, me: string, host: boolean, mine: Position | null | undefined) {
  const notAway = (s.room?.members ?? []).filter((m) => !s.away.includes(m.id));
  return {
    isHost: host,
    live: s.status === "live",
    seriesMismatch: !host && !!s.hostPos && !!mine && !sameSeries(s.hostPos.series, mine.series),
    canChat: s.chatOn && (host || !s.noChat.includes(me)),
    canDraw: host || (s.drawOn && !s.noDraw.includes(me)),
    meReady: s.ready.includes(me),
    meAway: s.away.includes(me),
    readyTotal: notAway.length,
    readyCount: notAway.filter((m) => s.ready.includes(m.id)).length,
    myColor: colorFor(me),
  };
}
