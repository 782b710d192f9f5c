// The Music card's note and actions: the plug-in's switch, and the music folders while it is on.
import { useSyncExternalStore } from "react";

import { addMusicFolders, removeMusicFolder } from "../../music/player";
import { countText, getMusic, subscribeMusic } from "../../music/store";

const LRM = "\u200e";

export function musicCardParts(on: boolean, toggle: () => void) {
  return { note: <MusicNote on={on} />, actions: <MusicActions on={on} toggle={toggle} /> };
}

function MusicNote({ on }: { on: boolean }) {
  const s = useSyncExternalStore(subscribeMusic, getMusic);
  if (!on) return <>The music player is hidden.</>;
  if (s.folders.length === 0)
    return (
      <>
        Choose the folder your music is in — here, or from Music in the top bar. Kavrel plays it from there;
        nothing is copied.
      </>
    );
  return (
    <>
      {s.scanning && s.tracks.length === 0
        ? "Scanning your music…"
        : `${countText(s.tracks.length, "song")} in ${countText(s.folders.length, "folder")}. The player sits in the top bar.`}
      <ul className="plg-music-folders">
        {s.folders.map((f) => (
          <li key={f}>
            <span className="plg-music-path">{LRM + f + LRM}</span>
            <button
              type="button"
              className="kav-btn"
              aria-label={`Stop playing music from ${f}`}
              title="Remove this folder"
              onClick={() => void removeMusicFolder(f)}
            >
              Remove
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

function MusicActions({ on, toggle }: { on: boolean; toggle: () => void }) {
  const folders = useSyncExternalStore(subscribeMusic, () => getMusic().folders);
  return (
    <>
      {on && (
        <button type="button" className="kav-btn" onClick={() => void addMusicFolders()}>
          {folders.length === 0 ? "Choose a music folder" : "Add a folder"}
        </button>
      )}
      <button type="button" className="kav-btn" onClick={toggle}>
        {on ? "Turn off" : "Turn on"}
      </button>
    </>
  );
}
