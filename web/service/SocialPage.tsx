// View "social": who is reading now, the Read Together entry, public rooms, what is popular and the
// top of three boards. Each kind of data is kept between visits, fetched when the page opens, every
// minute while it is shown and on "Refresh Social".
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";

import { findByTitle, matchFileName, titleKey, type CatalogRecord } from "../app/catalog/match";
import { useFrame } from "../app/Frame";
import { useModalDialog } from "../app/pieces/dialogs";
import { countOf, serviceTime } from "../app/pieces/format";
import { deployment } from "../app/bridge/deployment";
import { kavrelServiceFailure } from "../app/pieces/failure";
import { FailureNote } from "../app/pieces/FailureNote";
import { cardCover, useLocalCovers } from "../app/model/covers";
import { CoverImage } from "../app/pieces/CoverImage";
import { PageHeader } from "../app/pieces/pieces";
import { recentlyRead } from "../app/model/progress";
import type { SeriesCard } from "../app/model/series";
import { joinByCode, joinListedRoom, readTogether } from "../app/together/entry";
import { together } from "../app/together/instance";
import { listRooms, type ListedRoom } from "../app/together/lookups";
import { normalizeCode } from "../app/together/rules";
import { ReaderAvatar } from "./FollowPieces";
import { viewerName } from "./RankingsDialog";
import { ReaderSearch } from "./ReaderSearch";
import {
  loadBoard,
  loadOnline,
  loadPopular,
  type BoardAnswer,
  type OnlineReader,
  type PopularAnswer,
} from "./readers";
import {
  activeAgo,
  activeSection,
  barShare,
  boardById,
  boardValue,
  choosePopular,
  mergePopular,
  passText,
  periodLabel,
  popularScore,
  sameName,
  viewerPlace,
  type BoardId,
  type Period,
  type PopularRow,
  type PopularSeries,
} from "./socialRules";
import "./social.css";

export const REFRESH_MS = 60_000;
const BOARD_ROWS = 5;
const POPULAR_ROWS = 8;
const PICKER_ROWS = 60;

// ---------------------------------------------------------------------------------------------
// Data kept for the whole run, so reopening the page shows the last data at once.

interface Slot<T> {
  data: T | null;
  error: string;
}

interface SocialData {
  online: Slot<{ rows: OnlineReader[]; recent: OnlineReader[] }>;
  popular: Slot<{ week: PopularAnswer; month: PopularAnswer }>;
  rooms: Slot<ListedRoom[]>;
  boards: Record<string, Slot<BoardAnswer>>;
}

const SHOWN_BOARDS: readonly { id: BoardId; period: Period }[] = [
  { id: "chapters", period: "month" },
  { id: "completed", period: "all" },
  { id: "streak", period: "all" },
];

let data: SocialData = {
  online: { data: null, error: "" },
  popular: { data: null, error: "" },
  rooms: { data: null, error: "" },
  boards: {},
};
const listeners = new Set<() => void>();
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};
const snapshot = () => data;
function put(patch: Partial<SocialData>): void {
  data = { ...data, ...patch };
  listeners.forEach((l) => l());
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Fetches one kind; a failure keeps the last data and remembers the error. */
function fetchInto<K extends "online" | "popular" | "rooms">(
  kind: K,
  load: () => Promise<NonNullable<SocialData[K]["data"]>>,
): Promise<void> {
  return load().then(
    (value) => put({ [kind]: { data: value, error: "" } } as Partial<SocialData>),
    (e: unknown) => put({ [kind]: { data: data[kind].data, error: message(e) } } as Partial<SocialData>),
  );
}

function fetchBoards(): Promise<unknown> {
  return Promise.all(
    SHOWN_BOARDS.map(({ id, period }) =>
      loadBoard(boardById(id), period).then(
        (answer) => put({ boards: { ...data.boards, [id]: { data: answer, error: "" } } }),
        (e: unknown) =>
          put({
            boards: { ...data.boards, [id]: { data: data.boards[id]?.data ?? null, error: message(e) } },
          }),
      ),
    ),
  );
}

function fetchAll(): void {
  void fetchInto("online", loadOnline);
  void fetchInto("popular", () =>
    Promise.all([loadPopular(7), loadPopular(30)]).then(([week, month]) => ({ week, month })),
  );
  void fetchInto("rooms", listRooms);
  void fetchBoards();
}

export function resetSocialDataForTests(): void {
  data = {
    online: { data: null, error: "" },
    popular: { data: null, error: "" },
    rooms: { data: null, error: "" },
    boards: {},
  };
}

// ---------------------------------------------------------------------------------------------

const roomHost = (r: ListedRoom): string => {
  const h = r.host as unknown;
  if (typeof h === "string") return h;
  if (h && typeof h === "object" && typeof (h as { name?: unknown }).name === "string")
    return (h as { name: string }).name;
  return "";
};
const roomSize = (r: ListedRoom): number => {
  const m = r.members as unknown;
  if (typeof m === "number") return m;
  if (Array.isArray(m)) return m.length;
  return typeof r.size === "number" ? r.size : 0;
};
const roomAvatar = (r: ListedRoom): string | undefined => {
  const h = r.host as unknown;
  return h && typeof h === "object" && typeof (h as { avatar?: unknown }).avatar === "string"
    ? (h as { avatar: string }).avatar
    : undefined;
};

const sectionEl = (box: HTMLElement, s: string) => box.querySelector<HTMLElement>(`[data-section="${s}"]`);

type Section = "together" | "online" | "rooms" | "popular" | "rankings";
const SECTION_NAMES: Record<Section, string> = {
  together: "Read Together",
  online: "Online now",
  rooms: "Public rooms",
  popular: "Popular",
  rankings: "Rankings",
};

export default function SocialPage() {
  const frame = useFrame();
  const social = useSyncExternalStore(subscribe, snapshot);
  const viewer = viewerName(frame);
  const signedIn = frame.accountState.user !== null;
  const userId = frame.accountState.user?.id ?? null;
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    fetchAll();
    const timer = setInterval(() => {
      fetchAll();
      setNow(Date.now());
    }, REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  // The boards follow the sign-in (the viewer's place changes); not on the first run.
  const seenUser = useRef(userId);
  useEffect(() => {
    if (seenUser.current === userId) return;
    seenUser.current = userId;
    void fetchBoards();
  }, [userId]);

  const notViewer = useCallback((r: OnlineReader) => !(viewer && sameName(r.username, viewer)), [viewer]);
  const online = (social.online.data?.rows ?? []).filter(notViewer);
  const recent = (social.online.data?.recent ?? [])
    .filter(notViewer)
    .filter((r) => !online.some((o) => sameName(o.username, r.username)));
  const rooms = social.rooms.data ?? [];
  const rtAvailable = frame.pluginSwitches.readtogether;

  const sections: Section[] = [
    ...(rtAvailable ? (["together"] as const) : []),
    "online",
    ...(rooms.length > 0 ? (["rooms"] as const) : []),
    "popular",
    "rankings",
  ];
  const scroller = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState<Section>(sections[0]!);
  const sectionKey = sections.join();
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const list = sectionKey.split(",") as Section[];
    const onScroll = () => {
      const top = el.getBoundingClientRect().top;
      const tops = list.map((s) => (sectionEl(el, s)?.getBoundingClientRect().top ?? Infinity) - top);
      const atBottom = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
      const i = activeSection(tops, atBottom && el.scrollTop > 0);
      if (i >= 0) setActive(list[i]!);
    };
    onScroll();
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, [sectionKey]);
  const goTo = (s: Section) => {
    const box = scroller.current;
    const el = box ? sectionEl(box, s) : null;
    if (!el || !box) return;
    box.scrollTo({
      top: box.scrollTop + el.getBoundingClientRect().top - box.getBoundingClientRect().top - 8,
    });
  };

  const week = online.length + recent.length;
  const activity = [
    online.length === 0 ? "Nobody else online" : `${countOf(online.length, "reader")} online`,
    ...(rooms.length > 0 ? [`${countOf(rooms.length, "room")} open`] : []),
    ...(week > 0 ? [`${countOf(week, "reader")} this week`] : []),
  ];

  return (
    <div className="soc-page" ref={scroller}>
      <PageHeader
        title="Social"
        subtitle="Who's reading on Kavrel right now, what everyone's into, and rooms anyone can join."
      >
        <ReaderSearch onOpen={(name) => frame.openReaderProfile(name)} autoFocus={false} />
        <button type="button" className="kav-btn" onClick={fetchAll}>
          Refresh Social
        </button>
      </PageHeader>
      <p className="soc-activity">
        {activity.map((a, i) => (
          <span key={i}>
            {i === 0 && online.length > 0 && <span className="soc-live" aria-hidden="true" />}
            {a}
          </span>
        ))}
      </p>
      <nav className="soc-chips" aria-label="Sections">
        {sections.map((s) => (
          <button
            key={s}
            type="button"
            className={"kav-chip soc-section-chip" + (s === active ? " on" : "")}
            aria-current={s === active ? "true" : undefined}
            onClick={() => goTo(s)}
          >
            {SECTION_NAMES[s]}
            {s === "online" && (
              <>
                {" "}
                <span className="kav-chip-count">{online.length}</span>
                {online.length > 0 && <span className="soc-live" aria-hidden="true" />}
              </>
            )}
          </button>
        ))}
      </nav>

      {rtAvailable && (
        <section data-section="together" className="soc-section" aria-labelledby="soc-h-together">
          <TogetherBlock roomsOpen={rooms.length} onRooms={() => goTo("rooms")} />
        </section>
      )}

      <section data-section="online" className="soc-section" aria-labelledby="soc-h-online">
        <SectionHead
          id="soc-h-online"
          title="Online now"
          note={
            signedIn
              ? 'Public profiles with the app open. Friends and readers you follow come first. Leave the list with "Show me online" in Edit profile.'
              : "Public profiles with the app open."
          }
        />
        {online.length > 0 ? (
          <ul className="soc-online">
            {online.map((r) => (
              <li key={r.username} className="soc-online-card">
                <ReaderAvatar name={r.username} url={r.image_url} size={40} />
                <div className="soc-row-text">
                  <span>
                    <button
                      type="button"
                      className="kav-link soc-name"
                      onClick={() => frame.openReaderProfile(r.username)}
                    >
                      {r.username}
                    </button>
                    {r.friend ? (
                      <span className="soc-chip friends">friend</span>
                    ) : r.following ? (
                      <span className="soc-chip">following</span>
                    ) : null}
                  </span>
                  {r.reading ? (
                    <ReadingLink reading={r.reading} prefix="Reading" />
                  ) : (
                    <span className="soc-sub">Online</span>
                  )}
                </div>
              </li>
            ))}
          </ul>
        ) : !social.online.data && social.online.error ? (
          <LoadFailure error={social.online.error} fallback="Couldn't load who's online." />
        ) : (
          <div className="soc-empty">
            <p>
              {recent.length > 0
                ? "Nobody else is online right now."
                : "Nobody else is online right now. Check back in a bit."}
            </p>
            {!signedIn && (
              <p>
                <button type="button" className="kav-link" onClick={frame.openSignIn}>
                  Sign in
                </button>
                {" to show up here and follow other readers."}
              </p>
            )}
            {!rtAvailable && rooms.length === 0 && (
              <p className="soc-note">
                No public Read Together rooms right now. Start one from the reader's Read Together panel and
                tick "Public room".
              </p>
            )}
          </div>
        )}
        {recent.length > 0 && (
          <>
            <h3 className="soc-subhead">Recently active · in the last week</h3>
            <ul className="soc-recent">
              {recent.map((r) => {
                const at = serviceTime(r.at);
                return (
                  <li key={r.username} className="soc-row">
                    <ReaderAvatar name={r.username} url={r.image_url} size={28} />
                    <button
                      type="button"
                      className="kav-link soc-name"
                      onClick={() => frame.openReaderProfile(r.username)}
                    >
                      {r.username}
                    </button>
                    {at !== null && <span className="soc-sub">{`Active ${activeAgo(at, now)}`}</span>}
                    {r.reading && <ReadingLink reading={r.reading} prefix="Read" />}
                  </li>
                );
              })}
            </ul>
          </>
        )}
      </section>

      {rooms.length > 0 && (
        <section data-section="rooms" className="soc-section" aria-labelledby="soc-h-rooms">
          <SectionHead
            id="soc-h-rooms"
            title="Public rooms"
            note="Read Together rooms their host listed. Anyone can join, and joining is free. Rooms read from your own library: a series you don't have opens in Discover, and the room offers a Join button once it's in."
          />
          <ul className="soc-rooms">
            {rooms.map((r) => (
              <RoomCard key={r.code} room={r} />
            ))}
          </ul>
        </section>
      )}

      <section data-section="popular" className="soc-section" aria-labelledby="soc-h-popular">
        <PopularBlock answers={social.popular.data} error={social.popular.error} />
      </section>

      <section data-section="rankings" className="soc-section" aria-labelledby="soc-h-rankings">
        <SectionHead
          id="soc-h-rankings"
          title="Rankings"
          note="Public profiles only. Leave the boards with the setting in Edit profile."
        >
          <button type="button" className="kav-btn" onClick={() => frame.openRankings()}>
            All rankings
          </button>
        </SectionHead>
        <div className="soc-board-cards">
          {SHOWN_BOARDS.map(({ id, period }) => (
            <BoardCard key={id} id={id} period={period} slot={social.boards[id]} />
          ))}
        </div>
      </section>
    </div>
  );
}

function SectionHead({
  id,
  title,
  note,
  children,
}: {
  id: string;
  title: string;
  note?: string;
  children?: ReactNode;
}) {
  return (
    <header className="soc-section-head">
      <div>
        <h2 id={id}>{title}</h2>
        {note && <p className="soc-note">{note}</p>}
      </div>
      {children}
    </header>
  );
}

function ReadingLink({ reading, prefix }: { reading: { id: string | null; title: string }; prefix: string }) {
  const frame = useFrame();
  return (
    <button
      type="button"
      className="kav-link soc-reading-link"
      onClick={() =>
        reading.id ? frame.openDiscoverSeries(reading.id) : frame.openDiscoverSearch(reading.title)
      }
    >
      {`${prefix} ${reading.title}`}
    </button>
  );
}

// ---------------------------------------------------------------------------------------------
// Read Together

function TogetherBlock({ roomsOpen, onRooms }: { roomsOpen: number; onRooms(): void }) {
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

function RoomCard({ room }: { room: ListedRoom }) {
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

// ---------------------------------------------------------------------------------------------
// Popular

function PopularBlock({
  answers,
  error,
}: {
  answers: { week: PopularAnswer; month: PopularAnswer } | null;
  error: string;
}) {
  const frame = useFrame();
  const catalog = frame.catalog.list;
  const shown = useMemo(() => {
    if (!answers) return { list: [] as PopularSeries[], days: 7 };
    const resolve = (row: PopularRow): CatalogRecord | null => {
      if (row.id !== undefined && row.id !== null && row.id !== "") {
        const byId = catalog.find((r) => r.id !== undefined && String(r.id) === String(row.id));
        if (byId) return byId;
      }
      const title = typeof row.title === "string" ? row.title : "";
      return title ? (findByTitle(title, catalog) ?? matchFileName(title, catalog, false)) : null;
    };
    const loaded = catalog.length > 0;
    return choosePopular(
      { list: mergePopular(answers.week.rows, resolve, loaded), days: answers.week.days },
      { list: mergePopular(answers.month.rows, resolve, loaded), days: answers.month.days },
    );
  }, [answers, catalog]);
  const open = (s: PopularSeries) =>
    s.record?.id !== undefined && s.record?.id !== null
      ? frame.openDiscoverSeries(String(s.record.id))
      : frame.openDiscoverSearch(s.title);
  const figures = (s: PopularSeries) =>
    `${countOf(s.readers, "reader")} · ${countOf(s.searches, "search", "searches")}`;
  const [first, ...rest] = shown.list;
  const rows = rest.slice(0, POPULAR_ROWS);
  const top = first ? popularScore(first) : 0;
  return (
    <>
      <SectionHead
        id="soc-h-popular"
        title="Popular on Kavrel"
        note="The series most read and searched on Kavrel lately."
      >
        <span className="soc-sub">{`Last ${shown.days} days`}</span>
      </SectionHead>
      {!answers && error ? (
        <LoadFailure error={error} fallback="Couldn't load what's popular." />
      ) : !first ? (
        <p className="soc-empty">
          Nothing read on Kavrel lately. Read a few chapters and it'll show up here.
        </p>
      ) : (
        <div className="soc-popular">
          <div className="soc-pop-first">
            <CoverImage
              src={first.record?.coverImage ?? null}
              alt=""
              style={{ width: 96, height: 144, borderRadius: 10 }}
            />
            <div className="soc-row-text">
              <span className="soc-pop-rank">#1</span>
              <strong>{first.title}</strong>
              <span className="soc-sub">{figures(first)}</span>
              <button type="button" className="kav-btn accent-solid" onClick={() => open(first)}>
                Open in Discover
              </button>
            </div>
          </div>
          <ol className="soc-pop-rows" start={2}>
            {rows.map((s, i) => (
              <li key={s.title + i} className="soc-pop-row">
                <span className="soc-rank">{i + 2}</span>
                <CoverImage
                  src={s.record?.coverImage ?? null}
                  alt=""
                  style={{ width: 32, height: 48, borderRadius: 5 }}
                />
                <button type="button" className="kav-link soc-name" onClick={() => open(s)}>
                  {s.title}
                </button>
                <span className="soc-bar" aria-hidden="true">
                  <span style={{ width: `${barShare(popularScore(s), top)}%` }} />
                </span>
                <span className="soc-sub">{figures(s)}</span>
              </li>
            ))}
          </ol>
        </div>
      )}
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// Boards

function BoardCard({
  id,
  period,
  slot,
}: {
  id: BoardId;
  period: Period;
  slot: Slot<BoardAnswer> | undefined;
}) {
  const frame = useFrame();
  const board = boardById(id);
  const viewer = viewerName(frame);
  const signedIn = frame.accountState.user !== null;
  const answer = slot?.data ?? null;
  const rows = answer?.rows.slice(0, BOARD_ROWS) ?? [];
  const place = answer ? viewerPlace(answer.rows, answer.me, viewer) : null;
  const mine = viewer ? rows.some((r) => sameName(r.name, viewer)) : false;
  return (
    <div className="soc-board-card">
      <header className="soc-board-card-head">
        <div>
          <h3>{board.name}</h3>
          <span className="soc-sub">{periodLabel(period)}</span>
        </div>
        <button
          type="button"
          className="kav-link"
          onClick={() => frame.openRankings(id)}
          aria-label={`See all: ${board.name}`}
        >
          See all
        </button>
      </header>
      {!answer && slot?.error ? (
        <div className="soc-error">
          <p>Couldn't load it.</p>
          <button type="button" className="kav-btn" onClick={() => void fetchBoards()}>
            Try again
          </button>
        </div>
      ) : !answer ? (
        <p className="soc-note">Loading…</p>
      ) : rows.length === 0 ? (
        <p className="soc-note">Nobody's here yet. Read a little and you could be first.</p>
      ) : (
        <ol className="soc-board-rows">
          {rows.map((r) => (
            <li
              key={r.rank + r.name}
              className={"soc-board-row" + (viewer && sameName(r.name, viewer) ? " me" : "")}
            >
              <span className={"soc-rank" + (r.rank <= 3 ? ` medal m${r.rank}` : "")}>{r.rank}</span>
              <ReaderAvatar name={r.name} url={r.image_url} size={22} />
              <button
                type="button"
                className="kav-link soc-name"
                onClick={() => frame.openReaderProfile(r.name)}
              >
                {r.name}
              </button>
              {viewer && sameName(r.name, viewer) && <span className="soc-you">you</span>}
              <span className="soc-rank-value">{boardValue(board, r.value)}</span>
            </li>
          ))}
        </ol>
      )}
      {answer && !mine && place && (
        <div className="soc-board-me">
          <span className="soc-rank">{place.rank}</span>
          <span>{viewer ?? "You"}</span>
          <span className="soc-you">you</span>
          <span className="soc-rank-value">{boardValue(board, place.value)}</span>
          {passText(place, answer.rows) && place.rank > 1 && (
            <span className="soc-pass">{passText(place, answer.rows)}</span>
          )}
        </div>
      )}
      {answer &&
        !place &&
        rows.length > 0 &&
        (signedIn ? (
          <p className="soc-note">You're not on this board yet.</p>
        ) : (
          <p className="soc-note">
            <button type="button" className="kav-link" onClick={frame.openSignIn}>
              Sign in
            </button>
            {" to see your place."}
          </p>
        ))}
    </div>
  );
}

/** A section whose first load failed: the page's sentence, the service's text as the detail. */
function LoadFailure({ error, fallback }: { error: string; fallback: string }) {
  return (
    <FailureNote
      className="soc-error"
      failure={kavrelServiceFailure(error, fallback, deployment().serviceConfigured)}
    />
  );
}
