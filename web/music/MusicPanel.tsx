// The music panel: its tabs, the player on top and the dock switch.
import { useEffect, useRef, useState } from "react";

import * as P from "./player";
import { currentTrack, formatTime, writeDock, type MusicState, type Track } from "./store";
import * as Y from "./youtube";
import { Albums, Folders, Playlists, Songs, UpNext } from "./MusicLibraryTabs";
import { YouTubeBox, YouTubeTab } from "./MusicYouTubeTab";
import { Picker } from "./musicLists";
import { Art, Btn, Icon, setUp, songs, useDock, useMusic } from "./musicPieces";

// ---------------------------------------------------------------------------------------------
// The panel

type Tab = "next" | "songs" | "albums" | "playlists" | "youtube" | "folders";
const TABS: [Tab, string][] = [
  ["next", "Up next"],
  ["songs", "Songs"],
  ["albums", "Albums"],
  ["playlists", "Playlists"],
  ["youtube", "YouTube"],
];

function firstTab(s: MusicState): Tab {
  if (s.queue.length > 0) return "next";
  if (s.tracks.length > 0 || s.scanning) return "songs";
  if (s.folders.length > 0) return "folders";
  return "youtube";
}

function DockButton() {
  const dock = useDock();
  return dock === "float" ? (
    <Btn label="Move the player to the top bar" onClick={() => writeDock("titlebar")}>
      <Icon name="dock" />
    </Btn>
  ) : (
    <Btn label="Float the player over the page" onClick={() => writeDock("float")}>
      <Icon name="float" />
    </Btn>
  );
}

function VideoSpot() {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => (ref.current ? Y.registerVideoSpot(ref.current, "panel") : undefined), []);
  return <div ref={ref} className="mp-panel-spot" />;
}

export function MusicPanel({ onClose }: { onClose: () => void }) {
  const s = useMusic();
  const [tab, setTab] = useState<Tab>(() => firstTab(s));
  const [picking, setPicking] = useState<{ items: Track[]; name: string } | null>(null);
  const [added, setAdded] = useState("");
  useEffect(() => {
    if (!added) return;
    const timer = setTimeout(() => setAdded(""), 2500);
    return () => clearTimeout(timer);
  }, [added]);
  const pick = (items: Track[], name: string) => setPicking({ items, name });
  const picker = picking && (
    <Picker
      items={picking.items}
      name={picking.name}
      onClose={() => setPicking(null)}
      onAdded={(n) => {
        setPicking(null);
        setAdded(`Added to “${n}”.`);
      }}
    />
  );

  if (!setUp(s))
    return (
      <div className="mp-panel mp-setup" role="dialog" aria-label="Music">
        <div className="mp-head">
          <h2>Your music while you read</h2>
          <DockButton />
          <Btn label="Close" onClick={onClose}>
            ×
          </Btn>
        </div>
        <p>
          Choose the folders your music is in — Kavrel plays it from there, nothing is copied — or search
          YouTube.
        </p>
        <button type="button" className="mp-primary" onClick={() => void P.addMusicFolders()}>
          Choose music folders
        </button>
        <div className="mp-or">or</div>
        <YouTubeBox onPick={pick} />
        <p className="mp-note">
          Pick one folder or several at once — you can add more later from Folders. MP3, AAC/M4A, FLAC and
          WAV.
        </p>
        {picker}
      </div>
    );

  const t = currentTrack(s);
  const showSpot = !!t && t.source === "youtube" && Y.youtubeShowing();
  const fav = t ? s.favorites.includes(t.path) : false;
  const nowSub = t
    ? [t.artist, t.album].filter(Boolean).join(" · ") || "Unknown artist"
    : `${songs(s.tracks.length)} in your library`;
  const repeatLabel =
    s.repeat === "off" ? "Repeat off" : s.repeat === "all" ? "Repeat all" : "Repeat this song";
  return (
    <div className="mp-panel" role="dialog" aria-label="Music">
      {showSpot && <VideoSpot />}
      <div className="mp-now">
        <Art src={t?.art ?? ""} size={64} />
        <div className="mp-now-text">
          <div className="mp-now-title">{t ? t.title : "Nothing playing"}</div>
          <div className="mp-song-sub">{nowSub}</div>
          {s.error && (
            <div className="mp-error" role="alert">
              {s.error}
            </div>
          )}
        </div>
        {t && (
          <Btn
            label={fav ? `Remove “${t.title}” from Favorites` : `Add “${t.title}” to Favorites`}
            onClick={() => P.toggleFavorite(t)}
            pressed={fav}
          >
            {fav ? "♥" : "♡"}
          </Btn>
        )}
        <DockButton />
        <Btn label="Close" onClick={onClose}>
          ×
        </Btn>
      </div>
      <input
        type="range"
        className="mp-seek"
        min={0}
        max={s.duration > 0 ? s.duration : 1}
        step={0.5}
        value={Math.min(s.time, s.duration || 0)}
        disabled={!(s.duration > 0)}
        aria-label="Position in the song"
        aria-valuetext={`${formatTime(s.time)} of ${formatTime(s.duration)}`}
        onChange={(e) => P.seek(Number(e.target.value))}
      />
      <div className="mp-times" aria-hidden="true">
        <span>{formatTime(s.time)}</span>
        <span>{formatTime(s.duration)}</span>
      </div>
      <div className="mp-controls">
        <Btn label={s.shuffle ? "Shuffle on" : "Shuffle off"} onClick={P.toggleShuffle} pressed={s.shuffle}>
          <Icon name="shuffle" />
        </Btn>
        <Btn label="Previous" onClick={P.previous}>
          <Icon name="prev" />
        </Btn>
        <Btn label={s.playing ? "Pause" : "Play"} onClick={P.togglePlay} className="mp-play">
          {s.playing ? <Icon name="pause" /> : <Icon name="play" />}
        </Btn>
        <Btn label="Next" onClick={() => P.next()}>
          <Icon name="next" />
        </Btn>
        <Btn label={repeatLabel} onClick={P.cycleRepeat} pressed={s.repeat !== "off"}>
          <Icon name="repeat" />
          {s.repeat === "one" && <small>1</small>}
        </Btn>
      </div>
      <div className="mp-row-line">
        <Btn label={s.muted ? "Unmute" : "Mute"} onClick={P.toggleMute}>
          {s.muted ? <Icon name="mute" /> : <Icon name="volume" />}
        </Btn>
        <input
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={s.muted ? 0 : s.volume}
          aria-label="Volume"
          onChange={(e) => P.setVolume(Number(e.target.value))}
        />
        <button
          type="button"
          className="mp-text-btn"
          title="How long one song fades into the next. Click to change."
          onClick={P.cycleCrossfade}
        >
          {s.crossfade > 0 ? `Crossfade ${s.crossfade}s` : "Crossfade off"}
        </button>
      </div>
      <div className="mp-row-line">
        {s.opacity < 1 ? (
          <Btn label="Make the player solid" onClick={() => P.setOpacity(1)}>
            ◐
          </Btn>
        ) : (
          <Btn label="Player opacity" onClick={() => {}} disabled>
            ◐
          </Btn>
        )}
        <input
          type="range"
          min={0.3}
          max={1}
          step={0.05}
          value={s.opacity}
          aria-label="Player opacity"
          onChange={(e) => P.setOpacity(Number(e.target.value))}
        />
        <span className="mp-song-sub">{Math.round(s.opacity * 100)}%</span>
      </div>
      <div className="mp-tabs" role="tablist">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
        <button
          type="button"
          role="tab"
          aria-selected={tab === "folders"}
          aria-label="Your music folders"
          title="Your music folders"
          onClick={() => setTab("folders")}
        >
          <Icon name="folder" />
        </button>
      </div>
      <div className="mp-tab-body">
        {tab === "next" && <UpNext s={s} />}
        {tab === "songs" && <Songs s={s} onPick={pick} />}
        {tab === "albums" && <Albums s={s} onPick={pick} />}
        {tab === "playlists" && <Playlists s={s} onPick={pick} />}
        {tab === "youtube" && <YouTubeTab s={s} onPick={pick} />}
        {tab === "folders" && <Folders s={s} />}
      </div>
      {added && (
        <div className="mp-added" role="status">
          {added}
        </div>
      )}
      {picker}
    </div>
  );
}
