// The Social page's Read Together section: starting or joining a room, and the listed rooms.
import { useMemo, useState } from "react";
import { findByTitle, titleKey } from "../app/catalog/match";
import { useFrame } from "../app/Frame";
import { useModalDialog } from "../app/pieces/dialogs";
import { countOf } from "../app/pieces/format";
import { cardCover, useLocalCovers } from "../app/model/covers";
import { CoverImage } from "../app/pieces/CoverImage";
import { recentlyRead } from "../app/model/progress";
import type { SeriesCard } from "../app/model/series";
import { joinByCode, joinListedRoom, readTogether } from "../app/together/entry";
import { together } from "../app/together/instance";
import { type ListedRoom } from "../app/together/lookups";
import { normalizeCode } from "../app/together/rules";
import { ReaderAvatar } from "./FollowPieces";
import { PICKER_ROWS } from "./socialData";
import { roomAvatar, roomHost, roomSize } from "./roomFacts";
import { SectionHead } from "./socialPieces";

export function TogetherBlock({ roomsOpen, onRooms }: { roomsOpen: number; onRooms(): void }) {
  const frame = useFrame();
  const [code, setCode] = useState("");
  const [joining, setJoining] = useState(false);
  const [error, setError] = useState("");
  const [picker, setPicker] = useState(false);
  const seat = together.savedSeat();
  const recent = useMemo(() => {
    const byKey = new Map(frame.library.map((s) => [titleKey(s.title), s]));
    const out: SeriesCard[] = [];
    for (const e of recentlyRead()) {
      const card = byKey.get(titleKey(e.title));
      if (card && !out.includes(card)) out.push(card);
      if (out.length >= 5) break;
    }
    return out;
  }, [frame.library]);
  const localCovers = useLocalCovers(recent);
  const join = (c: string) => {
    if (joining || !c) return;
    setJoining(true);
    setError("");
    void joinByCode(frame, c, recent).then((msg) => {
      setJoining(false);
      setError(msg);
    });
  };
  return (
    <>
      <SectionHead
        id="soc-h-together"
        title="Read Together"
        note="Read a volume with friends, each from your own library: the host turns the pages for everyone, with a chat beside them. Joining is free."
      />
      <div className="soc-together">
        <div className="soc-panel">
          <h3>Join a friend's room</h3>
          <p className="soc-note">Type the code the host sent you. You don't need the series open.</p>
          <form
            className="soc-join"
            onSubmit={(e) => {
              e.preventDefault();
              join(code);
            }}
          >
            <input
              className="kav-input mono"
              aria-label="Room code"
              placeholder="ABC123"
              maxLength={8}
              value={code}
              onChange={(e) => setCode(normalizeCode(e.target.value).slice(0, 8))}
            />
            <button type="submit" className="kav-btn accent-solid" disabled={!code || joining}>
              {joining ? "Joining…" : "Join room"}
            </button>
          </form>
          {error && <p className="soc-error">{error}</p>}
          {seat && (
            <p className="soc-seat">
              {`Your room ${seat.code}`}{" "}
              <button type="button" className="kav-btn" onClick={() => join(seat.code)}>
                Rejoin
              </button>
            </p>
          )}
          <ol className="soc-steps">
            <li>The host picks a volume</li>
            <li>Friends join with the code</li>
            <li>Pages turn for everyone</li>
          </ol>
          {roomsOpen === 0 ? (
            <p className="soc-note">
              No public rooms right now. Make yours public from its settings and anyone here can join.
            </p>
          ) : (
            <button type="button" className="kav-link" onClick={onRooms}>
              {`${countOf(roomsOpen, "public room")} open now`}
            </button>
          )}
        </div>
        <div className="soc-panel">
          <h3>Start a room</h3>
          <p className="soc-note">Pick one you've been reading. You get a code to send your friends.</p>
          {frame.library.length === 0 ? (
            <p className="soc-note">Add a series to your library to start a room on it.</p>
          ) : (
            <div className="soc-start">
              {recent.map((s) => (
                <div key={s.id} className="soc-start-item">
                  <CoverImage
                    src={cardCover(s, localCovers)}
                    fallback={s.coverFallback || (s.path && localCovers.get(s.path)) || null}
                    alt=""
                    style={{ width: 64, height: 96, borderRadius: 8 }}
                  />
                  <span className="soc-start-title" title={s.title}>
                    {s.title}
                  </span>
                  <button
                    type="button"
                    className="kav-btn compact"
                    aria-label={`Start room on ${s.title}`}
                    onClick={() => readTogether(frame, s)}
                  >
                    Start room
                  </button>
                </div>
              ))}
              <button type="button" className="kav-btn soc-another" onClick={() => setPicker(true)}>
                Another series
              </button>
            </div>
          )}
        </div>
      </div>
      {picker && <SeriesPicker onClose={() => setPicker(false)} onPick={(s) => readTogether(frame, s)} />}
    </>
  );
}

function SeriesPicker({ onClose, onPick }: { onClose(): void; onPick(s: SeriesCard): void }) {
  const frame = useFrame();
  const { headingId, props } = useModalDialog();
  const [text, setText] = useState("");
  const [hi, setHi] = useState(0);
  const key = titleKey(text);
  const list = useMemo(
    () =>
      [...frame.library]
        .filter((s) => !key || titleKey(s.title).includes(key))
        .sort((a, b) => a.title.localeCompare(b.title))
        .slice(0, PICKER_ROWS),
    [frame.library, key],
  );
  const pick = (s: SeriesCard | undefined) => {
    if (!s) return;
    onClose();
    onPick(s);
  };
  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div {...props} className="kav-confirm soc-dialog">
        <div className="soc-dialog-head">
          <h2 id={headingId}>Start a room on another series</h2>
          <button type="button" className="kav-icon-btn" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <input
          autoFocus
          type="search"
          className="kav-input"
          placeholder={`Search ${frame.library.length} series`}
          aria-label={`Search ${frame.library.length} series`}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setHi(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setHi((h) => Math.min(list.length - 1, h + 1));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setHi((h) => Math.max(0, h - 1));
            } else if (e.key === "Enter") {
              e.preventDefault();
              pick(list[hi]);
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              onClose();
            }
          }}
        />
        <ul className="soc-picker" role="listbox" aria-label="Series">
          {list.map((s, i) => (
            <li
              key={s.id}
              role="option"
              aria-selected={i === hi}
              className={"soc-picker-row" + (i === hi ? " on" : "")}
              onMouseEnter={() => setHi(i)}
              onClick={() => pick(s)}
            >
              {s.title}
            </li>
          ))}
        </ul>
        {list.length === 0 && <p className="soc-note">{`No series in your library matches “${text}”.`}</p>}
      </div>
    </div>
  );
}

export function RoomCard({ room }: { room: ListedRoom }) {
  const frame = useFrame();
  const series = typeof room.series === "string" ? room.series : "";
  const record = series ? findByTitle(series, frame.catalog.list) : null;
  const inLibrary = !!series && frame.library.some((s) => titleKey(s.title) === titleKey(series));
  const host = roomHost(room);
  const size = roomSize(room);
  const state =
    room.lobby === true
      ? "In the lobby, about to start"
      : typeof room.label === "string" && room.label
        ? room.label
        : "Reading";
  return (
    <li className="soc-room">
      <CoverImage
        src={record?.coverImage ?? null}
        alt=""
        style={{ width: 56, height: 84, borderRadius: 8 }}
      />
      <div className="soc-row-text">
        <strong>{record?.title ?? (series || "A series not picked yet")}</strong>
        <span className="soc-sub">{state}</span>
        <span className="soc-sub soc-host">
          <ReaderAvatar name={host || "?"} url={roomAvatar(room)} size={18} />
          {`${host || "Someone"} hosts · ${countOf(size, "reader")}`}
        </span>
      </div>
      {inLibrary ? (
        <button type="button" className="kav-btn accent-solid" onClick={() => joinListedRoom(frame, room)}>
          Join room
        </button>
      ) : (
        <div className="soc-room-get">
          <button type="button" className="kav-btn" onClick={() => joinListedRoom(frame, room)}>
            Get it to join
          </button>
          <span className="soc-sub">Not in your library</span>
        </div>
      )}
    </li>
  );
}
