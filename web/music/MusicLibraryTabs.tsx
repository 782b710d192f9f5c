// The music panel's library tabs: up next, songs, albums, playlists and folders.
import { useState, type ReactNode } from "react";

import * as P from "./player";
import { albumsOf, resolveKey, type Album, type MusicState, type Playlist, type Track } from "./store";
import { NameForm, Rows, SongRow, matches } from "./musicLists";
import { Art, Btn, Icon, songs } from "./musicPieces";

export type PickFn = (items: Track[], name: string) => void;

export function Empty({ children }: { children: ReactNode }) {
  return <p className="mp-empty">{children}</p>;
}

export function UpNext({ s }: { s: MusicState }) {
  const rows = s.queue
    .map((k, i) => ({ t: resolveKey(s, k), i }))
    .filter((r): r is { t: Track; i: number } => !!r.t);
  if (rows.length === 0) return <Empty>Nothing lined up. Pick a song or an album.</Empty>;
  return (
    <Rows
      label="Up next"
      items={rows}
      render={({ t, i }) => (
        <SongRow
          t={t}
          s={s}
          a={{
            onPlay: () => P.playAt(i),
            ...(i !== s.index
              ? { removeLabel: `Remove “${t.title}” from Up next`, onRemove: () => P.removeFromQueue(i) }
              : {}),
          }}
        />
      )}
    />
  );
}

export function Search({
  value,
  onChange,
  placeholder,
}: {
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
}) {
  return (
    <input
      className="mp-search"
      type="search"
      value={value}
      placeholder={placeholder}
      aria-label={placeholder}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export function Songs({ s, onPick }: { s: MusicState; onPick: PickFn }) {
  const [q, setQ] = useState("");
  const list = s.tracks.filter((t) => matches(t, q));
  return (
    <>
      <Search value={q} onChange={setQ} placeholder="Search songs, artists and albums" />
      {list.length === 0 ? (
        <Empty>
          {s.scanning && s.tracks.length === 0
            ? "Scanning your music…"
            : q
              ? "No songs match."
              : "No songs found in your folders. Check them in Folders."}
        </Empty>
      ) : (
        <Rows
          label="Songs"
          items={list}
          render={(t, i) => (
            <SongRow t={t} s={s} a={{ onPlay: () => P.playTracks(list, i), onPick, queueActions: true }} />
          )}
        />
      )}
    </>
  );
}

export function Albums({ s, onPick }: { s: MusicState; onPick: PickFn }) {
  const [q, setQ] = useState("");
  const [openKey, setOpenKey] = useState<string | null>(null);
  const albums = albumsOf(s.tracks.filter((t) => matches(t, q)));
  const album = openKey
    ? (albums.find((a) => a.key === openKey) ?? albumsOf(s.tracks).find((a) => a.key === openKey))
    : null;
  if (album)
    return (
      <>
        <div className="mp-list-head">
          <button type="button" className="mp-text-btn" onClick={() => setOpenKey(null)}>
            All albums
          </button>
          <Art src={album.art} size={34} />
          <span className="mp-song-text">
            <span className="mp-song-title">{album.name}</span>
            <span className="mp-song-sub">{album.artist}</span>
          </span>
          <AlbumActions a={album} onPick={onPick} />
          <button type="button" className="mp-text-btn" onClick={() => P.playTracks(album.tracks)}>
            Play
          </button>
        </div>
        <Rows
          label={album.name}
          items={album.tracks}
          render={(t, i) => (
            <SongRow
              t={t}
              s={s}
              a={{ onPlay: () => P.playTracks(album.tracks, i), onPick, queueActions: true }}
            />
          )}
        />
      </>
    );
  return (
    <>
      <Search value={q} onChange={setQ} placeholder="Search albums and artists" />
      {albums.length === 0 ? (
        <Empty>{q ? "No albums match." : "No albums yet."}</Empty>
      ) : (
        <Rows
          label="Albums"
          items={albums}
          render={(a) => (
            <>
              <button type="button" className="mp-song" onClick={() => setOpenKey(a.key)}>
                <Art src={a.art} size={34} />
                <span className="mp-song-text">
                  <span className="mp-song-title">{a.name}</span>
                  <span className="mp-song-sub">{`${a.artist} · ${songs(a.tracks.length)}`}</span>
                </span>
              </button>
              <AlbumActions a={a} onPick={onPick} />
              <Btn label={`Play “${a.name}”`} onClick={() => P.playTracks(a.tracks)}>
                <Icon name="play" />
              </Btn>
            </>
          )}
        />
      )}
    </>
  );
}

function AlbumActions({ a, onPick }: { a: Album; onPick: PickFn }) {
  return (
    <>
      <Btn label={`Add “${a.name}” to a playlist`} onClick={() => onPick(a.tracks, a.name)}>
        ＋
      </Btn>
      <Btn label={`Play “${a.name}” next`} onClick={() => P.playNext(a.tracks)}>
        ↪
      </Btn>
      <Btn label={`Add “${a.name}” to the queue`} onClick={() => P.addToQueue(a.tracks)}>
        ≡
      </Btn>
    </>
  );
}

export function Playlists({ s, onPick }: { s: MusicState; onPick: PickFn }) {
  const [openId, setOpenId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const resolveAll = (keys: string[]) => keys.map((k) => resolveKey(s, k)).filter((t): t is Track => !!t);
  const favorites: Playlist = { id: "", name: "Favorites", paths: s.favorites };
  const list = openId === "" ? favorites : s.playlists.find((p) => p.id === openId);
  if (openId !== null && list) {
    const tracks = resolveAll(list.paths);
    const isFav = openId === "";
    return (
      <>
        <div className="mp-list-head">
          <button type="button" className="mp-text-btn" onClick={() => setOpenId(null)}>
            All playlists
          </button>
          <span className="mp-song-text">
            <span className="mp-song-title">{list.name}</span>
            <span className="mp-song-sub">{songs(tracks.length)}</span>
          </span>
          {!isFav && (
            <>
              <Btn label={`Rename “${list.name}”`} onClick={() => setRenaming(true)}>
                <Icon name="pencil" />
              </Btn>
              <Btn label={`Delete “${list.name}”`} onClick={() => setConfirmDelete(true)}>
                <Icon name="trash" />
              </Btn>
              {confirmDelete && (
                <button
                  type="button"
                  className="mp-text-btn mp-danger"
                  autoFocus
                  onBlur={() => setConfirmDelete(false)}
                  onClick={() => {
                    P.deletePlaylist(list.id);
                    setOpenId(null);
                    setConfirmDelete(false);
                  }}
                >
                  Delete
                </button>
              )}
            </>
          )}
          <button
            type="button"
            className="mp-text-btn"
            disabled={tracks.length === 0}
            onClick={() => P.playTracks(tracks)}
          >
            Play
          </button>
        </div>
        {renaming && (
          <NameForm
            initial={list.name}
            submit="Save"
            onDone={(n) => {
              P.renamePlaylist(list.id, n);
              setRenaming(false);
            }}
            onCancel={() => setRenaming(false)}
          />
        )}
        {tracks.length === 0 ? (
          <Empty>
            {isFav
              ? "Press the heart on a song or a YouTube video to keep it here."
              : "Nothing here yet. Add songs and videos with the playlist button next to each one."}
          </Empty>
        ) : (
          <Rows
            label={list.name}
            items={tracks}
            render={(t, i) => (
              <SongRow
                t={t}
                s={s}
                a={{
                  onPlay: () => P.playTracks(tracks, i),
                  queueActions: true,
                  ...(isFav
                    ? {}
                    : {
                        removeLabel: `Remove “${t.title}” from ${list.name}`,
                        onRemove: () => P.removeFromPlaylist(list.id, t.path),
                      }),
                }}
              />
            )}
          />
        )}
      </>
    );
  }
  void onPick;
  const rows = [favorites, ...s.playlists];
  return (
    <>
      <Rows
        label="Playlists"
        items={rows}
        render={(p) => {
          const tracks = resolveAll(p.paths);
          return (
            <button type="button" className="mp-song" onClick={() => setOpenId(p.id)}>
              <Art src={tracks[0]?.art ?? ""} size={34} />
              <span className="mp-song-text">
                <span className="mp-song-title">{p.name}</span>
                <span className="mp-song-sub">{songs(tracks.length)}</span>
              </span>
            </button>
          );
        }}
      />
      {creating ? (
        <NameForm
          submit="Create"
          onDone={(n) => {
            P.createPlaylist(n);
            setCreating(false);
          }}
          onCancel={() => setCreating(false)}
        />
      ) : (
        <button type="button" className="mp-text-btn" onClick={() => setCreating(true)}>
          New playlist
        </button>
      )}
    </>
  );
}

const lastSegment = (p: string) =>
  p
    .replace(/[\\/]+$/, "")
    .split(/[\\/]/)
    .pop() || p;

export function Folders({ s }: { s: MusicState }) {
  return (
    <>
      <div role="list" aria-label="Your music folders">
        {s.folders.map((f) => {
          const inside = s.tracks.filter((t) =>
            t.path.startsWith(f.replace(/[\\/]+$/, "") + (f.includes("\\") && !f.includes("/") ? "\\" : "/")),
          );
          const name = lastSegment(f);
          return (
            <div key={f} role="listitem" className="mp-row static">
              <button
                type="button"
                className="mp-song"
                onClick={() => P.playTracks(inside)}
                disabled={inside.length === 0}
              >
                <span className="mp-art" style={{ width: 34, height: 34 }} aria-hidden="true">
                  <Icon name="folder" />
                </span>
                <span className="mp-song-text">
                  <span className="mp-song-title">{name}</span>
                  <span className="mp-song-sub">{f}</span>
                </span>
                <span className="mp-dur">
                  {s.scanning && inside.length === 0 ? "…" : songs(inside.length)}
                </span>
              </button>
              <Btn label={`Stop playing music from ${name}`} onClick={() => void P.removeMusicFolder(f)}>
                ×
              </Btn>
            </div>
          );
        })}
      </div>
      <div className="mp-row-line">
        <button type="button" className="mp-text-btn" onClick={() => void P.addMusicFolders()}>
          Add folders
        </button>
        <button
          type="button"
          className="mp-text-btn"
          disabled={s.scanning}
          onClick={() => void P.scanMusic()}
        >
          {s.scanning ? "Scanning your music…" : "Rescan your folders"}
        </button>
      </div>
      <p className="mp-note">You can pick several folders at once. Removing one never deletes your files.</p>
    </>
  );
}
