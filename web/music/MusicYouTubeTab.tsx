// The music panel's YouTube tab: the search box, its results and the saved entries.
import { useState } from "react";

import * as P from "./player";
import { countText, getMusic, type MusicState, type SavedEntry, type Track } from "./store";
import * as Y from "./youtube";
import { Empty, type PickFn } from "./MusicLibraryTabs";
import { Rows, SongRow } from "./musicLists";
import { Art, Btn, useMusic } from "./musicPieces";

export function YouTubeBox({
  onPick,
  onResults,
}: {
  onPick: PickFn;
  onResults?: (r: Track[] | null) => void;
}) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error?: boolean; entry?: SavedEntry } | null>(null);
  const [results, setResults] = useState<Track[] | null>(null);
  const [searched, setSearched] = useState("");
  const s = useMusic();
  const isLink = !text.trim() || Y.parseYouTubeLink(text) !== null;
  const showResults = (r: Track[] | null) => {
    setResults(r);
    onResults?.(r);
  };
  const submit = async (value: string) => {
    const v = value.trim();
    if (!v || busy) return;
    setBusy(true);
    const link = Y.parseYouTubeLink(v);
    try {
      if (link) {
        setMessage(link.listId ? { text: "Reading the playlist…" } : null);
        const entry = await Y.resolveYouTubeLink(v);
        const keys = Y.entryKeys(entry);
        const x =
          entry.kind === "playlist" ? `“${entry.title}” (${countText(keys.length, "video")})` : "The video";
        if (getMusic().playing) {
          P.addToQueue(keys);
          setMessage({ text: `${x} is at the end of the queue.`, entry });
        } else {
          Y.playYouTubeEntry(entry);
          setMessage({ text: entry.kind === "playlist" ? `Playing ${x}.` : "Playing." });
        }
        setText("");
        showResults(null);
      } else {
        const found = await Y.searchYouTube(v);
        setSearched(v);
        setMessage(null);
        showResults(found);
      }
    } catch (e) {
      setMessage({ text: e instanceof Error ? e.message : String(e), error: true });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="mp-ytbox">
      <form
        className="mp-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit(text);
        }}
      >
        <input
          value={text}
          placeholder="Search YouTube or paste a link"
          aria-label="Search YouTube or paste a link"
          onChange={(e) => setText(e.target.value)}
          onPaste={(e) => {
            const pasted = e.clipboardData.getData("text");
            if (Y.parseYouTubeLink(pasted)) {
              e.preventDefault();
              setText(pasted);
              void submit(pasted);
            }
          }}
          onKeyDown={(e) => {
            if (e.key === "Escape" && results) {
              e.stopPropagation();
              setText("");
              showResults(null);
            }
          }}
        />
        <button type="submit" className="mp-text-btn">
          {busy ? "…" : isLink ? "Add" : "Search"}
        </button>
      </form>
      {message && (
        <div className={message.error ? "mp-error" : "mp-msg"} role={message.error ? "alert" : "status"}>
          {message.text}
          {message.entry && (
            <button type="button" className="mp-text-btn" onClick={() => Y.playYouTubeEntry(message.entry!)}>
              Play now
            </button>
          )}
        </div>
      )}
      {results &&
        (results.length === 0 ? (
          <Empty>{`Nothing on YouTube for “${searched}”.`}</Empty>
        ) : (
          <Rows
            label="YouTube results"
            items={results}
            render={(t) => (
              <SongRow t={t} s={s} a={{ onPlay: () => Y.playSearchResult(t), onPick, queueActions: true }} />
            )}
          />
        ))}
    </div>
  );
}

export function YouTubeTab({ s, onPick }: { s: MusicState; onPick: PickFn }) {
  const [hasResults, setHasResults] = useState(false);
  return (
    <>
      <YouTubeBox onPick={onPick} onResults={(r) => setHasResults(r !== null)} />
      {!hasResults &&
        (s.ytSaved.length === 0 ? (
          <Empty>
            Search YouTube or paste a link to a video or playlist: it plays here, in the same queue as your
            music.
          </Empty>
        ) : (
          <Rows
            label="Saved on YouTube"
            items={s.ytSaved}
            render={(e) => {
              if (e.kind === "video") {
                const t = s.yt.get(e.path);
                if (!t) return null;
                return (
                  <SongRow
                    t={t}
                    s={s}
                    a={{
                      onPlay: () => Y.playYouTubeEntry(e),
                      onPick,
                      queueActions: true,
                      removeLabel: `Remove “${t.title}” from YouTube`,
                      onRemove: () => Y.forgetYouTubeEntry(e.key),
                    }}
                  />
                );
              }
              const keys = Y.entryKeys(e);
              const tracks = keys.map((k) => s.yt.get(k)!).filter(Boolean);
              return (
                <>
                  <button
                    type="button"
                    className="mp-song"
                    onClick={() => Y.playYouTubeEntry(e)}
                    title={`Play ${e.title}`}
                  >
                    <Art src={e.art} size={34} />
                    <span className="mp-song-text">
                      <span className="mp-song-title">{e.title}</span>
                      <span className="mp-song-sub">
                        {["Playlist", e.author, countText(keys.length, "video")].filter(Boolean).join(" · ")}
                      </span>
                    </span>
                  </button>
                  <Btn label={`Add “${e.title}” to a playlist`} onClick={() => onPick(tracks, e.title)}>
                    ＋
                  </Btn>
                  <Btn label={`Play “${e.title}” next`} onClick={() => P.playNext(keys)}>
                    ↪
                  </Btn>
                  <Btn label={`Add “${e.title}” to the queue`} onClick={() => P.addToQueue(keys)}>
                    ≡
                  </Btn>
                  <Btn label={`Remove “${e.title}” from YouTube`} onClick={() => Y.forgetYouTubeEntry(e.key)}>
                    ×
                  </Btn>
                </>
              );
            }}
          />
        ))}
      <p className="mp-note">
        Plays in YouTube's own player, so the video shows while it plays — ads included.
      </p>
    </>
  );
}
