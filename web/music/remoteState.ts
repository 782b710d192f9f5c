// The player as remote clients see it (track, transport, the next few tracks), and whether it moved
// enough to be pushed before the regular beat.
import { currentTrack, resolveKey, type MusicState } from "./store";

export interface RemoteState {
  track: { title: string; artist: string; album: string; art: string; youtube: boolean } | null;
  playing: boolean;
  time: number;
  duration: number;
  volume: number;
  muted: boolean;
  shuffle: boolean;
  repeat: string;
  position: number;
  queueLength: number;
  upNext: { title: string; artist: string; art: string }[];
  at: number;
}

const remoteArt = (art: string | undefined) => (art && art.startsWith("https://") ? art : "");

/** What the remote clients see of the player; null while music is off. */
export function remoteStateOf(s: MusicState, on: boolean): RemoteState | null {
  if (!on) return null;
  const t = currentTrack(s);
  const upNext: RemoteState["upNext"] = [];
  for (let i = s.index + 1; i < s.queue.length && upNext.length < 3; i++) {
    const u = resolveKey(s, s.queue[i]);
    if (u) upNext.push({ title: u.title || "", artist: u.artist || "", art: remoteArt(u.art) });
  }
  return {
    track: t
      ? {
          title: t.title || "",
          artist: t.artist || "",
          album: t.album || "",
          art: remoteArt(t.art),
          youtube: t.source === "youtube",
        }
      : null,
    playing: s.playing,
    time: Math.max(0, s.time || 0),
    duration: Math.max(0, s.duration || 0),
    volume: Math.min(1, Math.max(0, s.volume)),
    muted: s.muted,
    shuffle: s.shuffle,
    repeat: s.repeat,
    position: s.index >= 0 ? s.index + 1 : 0,
    queueLength: s.queue.length,
    upNext,
    at: Date.now(),
  };
}

/** Whether the remote state moved enough to be pushed outside the 5-second beat. */
export function remoteChanged(prev: RemoteState | null | undefined, next: RemoteState | null): boolean {
  if (prev === undefined) return true;
  if ((prev === null) !== (next === null)) return true;
  if (!prev || !next) return false;
  const strip = ({ time: _t, at: _a, ...rest }: RemoteState) => JSON.stringify(rest);
  if (strip(prev) !== strip(next)) return true;
  const predicted = prev.playing ? prev.time + (next.at - prev.at) / 1000 : prev.time;
  return Math.abs(next.time - predicted) > 1.5;
}
