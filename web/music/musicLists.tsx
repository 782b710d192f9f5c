// The music panel's lists: windowed rows, the song row, the name form and the playlist picker.
import { useState, type ReactNode } from "react";

import * as P from "./player";
import { formatTime, getMusic, type MusicState, type Track } from "./store";
import { Art, Btn, useMusic } from "./musicPieces";

// ---------------------------------------------------------------------------------------------
// Windowed rows

const ROW = 46;

export function windowRange(scrollTop: number, height: number, count: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW) - 4);
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW) + 4);
  return [first, last];
}

export function Rows<T>({
  items,
  render,
  label,
}: {
  items: readonly T[];
  render: (item: T, i: number) => ReactNode;
  label: string;
}) {
  const [top, setTop] = useState(0);
  const [first, last] = windowRange(top, 300, items.length);
  return (
    <div
      className="mp-rows"
      role="list"
      aria-label={label}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
    >
      <div style={{ height: items.length * ROW, position: "relative" }}>
        {items.slice(first, last).map((item, k) => (
          <div key={first + k} role="listitem" className="mp-row" style={{ top: (first + k) * ROW }}>
            {render(item, first + k)}
          </div>
        ))}
      </div>
    </div>
  );
}

function trackLine(t: Track): string {
  const parts = [t.artist, t.album].filter(Boolean).join(" · ");
  return parts || (t.source === "youtube" ? "YouTube" : "Unknown artist");
}

interface SongActions {
  onPlay: () => void;
  extra?: ReactNode;
  queueActions?: boolean;
  onPick?: (items: Track[], name: string) => void;
  removeLabel?: string;
  onRemove?: () => void;
}

export function SongRow({ t, s, a }: { t: Track; s: MusicState; a: SongActions }) {
  const fav = s.favorites.includes(t.path);
  const un = s.unavailable.get(t.path);
  return (
    <>
      <button
        type="button"
        className="mp-song"
        title={un ? `${un} Click to try again.` : `Play ${t.title}`}
        onClick={a.onPlay}
      >
        <Art src={t.art} size={34} />
        <span className="mp-song-text">
          <span className="mp-song-title">{t.title}</span>
          <span className="mp-song-sub">{un ? "Can't be played here" : trackLine(t)}</span>
        </span>
        {t.source === "youtube" && (
          <span className="mp-yt-mark" aria-label="YouTube">
            ▶
          </span>
        )}
        <span className="mp-dur">{formatTime(t.duration)}</span>
      </button>
      <Btn
        label={fav ? `Remove “${t.title}” from Favorites` : `Add “${t.title}” to Favorites`}
        onClick={() => P.toggleFavorite(t)}
        pressed={fav}
      >
        {fav ? "♥" : "♡"}
      </Btn>
      {a.onPick && (
        <Btn label={`Add “${t.title}” to a playlist`} onClick={() => a.onPick!([t], t.title)}>
          ＋
        </Btn>
      )}
      {a.queueActions && (
        <>
          <Btn label={`Play “${t.title}” next`} onClick={() => P.playNext([t])}>
            ↪
          </Btn>
          <Btn label={`Add “${t.title}” to the queue`} onClick={() => P.addToQueue([t])}>
            ≡
          </Btn>
        </>
      )}
      {a.onRemove && (
        <Btn label={a.removeLabel!} onClick={a.onRemove}>
          ×
        </Btn>
      )}
    </>
  );
}

export const matches = (t: Track, q: string) =>
  !q || [t.title, t.artist, t.album].some((x) => (x || "").toLowerCase().includes(q.toLowerCase()));

// ---------------------------------------------------------------------------------------------
// Playlist picker and name form

export function NameForm({
  initial = "",
  submit,
  onDone,
  onCancel,
}: {
  initial?: string;
  submit: string;
  onDone: (name: string) => void;
  onCancel?: () => void;
}) {
  const [name, setName] = useState(initial);
  return (
    <form
      className="mp-form"
      onSubmit={(e) => {
        e.preventDefault();
        onDone(name);
        setName("");
      }}
    >
      <input
        value={name}
        maxLength={80}
        placeholder="Playlist name"
        aria-label="Playlist name"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && onCancel) {
            e.stopPropagation();
            onCancel();
          }
        }}
      />
      <button type="submit" className="mp-text-btn">
        {submit}
      </button>
    </form>
  );
}

export function Picker({
  items,
  name,
  onClose,
  onAdded,
}: {
  items: Track[];
  name: string;
  onClose: () => void;
  onAdded: (name: string) => void;
}) {
  const s = useMusic();
  const keys = items.map((t) => t.path);
  return (
    <div className="mp-picker" role="dialog" aria-label="Add to a playlist">
      <div className="mp-picker-head">
        <strong>Add to a playlist</strong>
        <span className="mp-song-sub">{name}</span>
      </div>
      {s.playlists.map((p) => {
        const full = keys.every((k) => p.paths.includes(k));
        return (
          <button
            key={p.id}
            type="button"
            className="mp-picker-row"
            disabled={full}
            onClick={() => {
              P.addToPlaylist(p.id, items);
              onAdded(p.name);
            }}
          >
            {p.name}
            {full && <span className="mp-song-sub"> Already in it</span>}
          </button>
        );
      })}
      <NameForm
        submit="Create"
        onDone={(n) => {
          const id = P.createPlaylist(n, items);
          onAdded(getMusic().playlists.find((p) => p.id === id)?.name ?? n);
        }}
        onCancel={onClose}
      />
      <button type="button" className="mp-text-btn" onClick={onClose}>
        Cancel
      </button>
    </div>
  );
}
