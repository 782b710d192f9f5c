// View "social": who is reading now, the Read Together entry, public rooms, what is popular and the
// top of three boards. Each kind of data is kept between visits, fetched when the page opens, every
// minute while it is shown and on "Refresh Social".
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useFrame } from "../app/Frame";
import { countOf, serviceTime } from "../app/pieces/format";
import { PageHeader } from "../app/pieces/pieces";
import { ReaderAvatar } from "./FollowPieces";
import { viewerName } from "./RankingsDialog";
import { ReaderSearch } from "./ReaderSearch";
import { type OnlineReader } from "./readers";
import { activeAgo, activeSection, sameName } from "./socialRules";
import "./social.css";
import { REFRESH_MS, SHOWN_BOARDS, fetchAll, fetchBoards, snapshot, subscribe } from "./socialData";
import { LoadFailure, ReadingLink, SectionHead } from "./socialPieces";
import { RoomCard, TogetherBlock } from "./TogetherBlock";
import { PopularBlock } from "./PopularBlock";
import { BoardCard } from "./BoardCard";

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
