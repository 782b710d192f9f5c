// Discover's series cards, their sections and grouped lists, the empty notes and the spotlight of popular series.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { isRecent, titleKey, type CatalogRecord } from "../../app/catalog/match";
import { countOf } from "../../app/pieces/format";
import { SpotlightCarousel, type SpotlightSlide } from "../../app/spotlight/SpotlightCarousel";
import { dropUnfinished } from "../../app/pieces/virtualGrid";
import { useFallbackCover } from "./coverFallback";
import { additionGroup, isAdult, type NsfwMode } from "./discover";

export function Empty({ title, kind, children }: { title: string; kind?: string; children: ReactNode }) {
  return (
    <div className="dc-empty" role="status" data-empty={kind}>
      <h2>{title}</h2>
      <div className="dc-muted">{children}</div>
    </div>
  );
}

export function Section({
  title,
  sub,
  onSeeAll,
  children,
}: {
  title: string;
  sub: string;
  onSeeAll: () => void;
  children: ReactNode;
}) {
  return (
    <section className="dc-section" aria-label={title}>
      <div className="dc-section-head">
        <div>
          <h2>{title}</h2>
          <span className="dc-muted">{sub}</span>
        </div>
        <button type="button" className="kav-btn" onClick={onSeeAll} aria-label={`See all: ${title}`}>
          See all
        </button>
      </div>
      <div className="dc-row">{children}</div>
    </section>
  );
}

export function CardList({
  rows,
  grouped,
  now,
  render,
  view,
}: {
  rows: CatalogRecord[];
  grouped: boolean;
  now: number;
  render: (r: CatalogRecord, i: number) => ReactNode;
  view: "grid" | "list";
}) {
  const cls = view === "grid" ? "dc-grid" : "dc-listview";
  if (!grouped)
    return (
      <div className={cls} data-testid="discover-list">
        {rows.map(render)}
      </div>
    );
  const groups: { label: string; items: { r: CatalogRecord; i: number }[] }[] = [];
  rows.forEach((r, i) => {
    const label = additionGroup(r.addedAt, now);
    const last = groups[groups.length - 1];
    if (last && last.label === label) last.items.push({ r, i });
    else groups.push({ label, items: [{ r, i }] });
  });
  return (
    <div data-testid="discover-list">
      {groups.map((g) => (
        <section key={g.label} aria-label={g.label}>
          <h3 className="dc-group">{g.label}</h3>
          <div className={cls}>{g.items.map(({ r, i }) => render(r, i))}</div>
        </section>
      ))}
    </div>
  );
}

interface CardProps {
  r: CatalogRecord;
  owned: ReadonlySet<string>;
  feed: Record<string, { volumePlanUpdatedAt?: string; chaptersUpdatedAt?: string }>;
  plugin: boolean;
  windowDays: number;
  mode: NsfwMode;
  view: "grid" | "list";
  eager?: boolean;
  note?: string;
  marked: string | null;
  lastScroll?: RefObject<number>;
  onOpen(r: CatalogRecord): void;
}

export function Card({
  r,
  owned,
  feed,
  plugin,
  windowDays,
  mode,
  view,
  eager = false,
  note,
  marked,
  lastScroll,
  onOpen,
}: CardProps) {
  const box = useRef<HTMLButtonElement>(null);
  const [near, setNear] = useState(eager);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    if (eager || loaded) return;
    const el = box.current;
    if (!el || typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    let t: ReturnType<typeof setTimeout> | undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        clearTimeout(t);
        // A card that leaves before its cover arrived drops the address, which ends the fetch.
        if (!entries[entries.length - 1]!.isIntersecting) return setNear(false);
        // Mid-scroll, cards wait a moment so a fling does not load every cover it passes.
        const busy = lastScroll && performance.now() - lastScroll.current < 200;
        if (busy) t = setTimeout(() => setNear(true), 200);
        else setNear(true);
      },
      { rootMargin: "400px" },
    );
    observer.observe(el);
    return () => {
      observer.disconnect();
      clearTimeout(t);
    };
  }, [eager, loaded, lastScroll]);
  const [failed, setFailed] = useState(false);
  const cover = typeof r.coverImage === "string" ? r.coverImage : "";
  const fallback = useFallbackCover(r, near && (!cover || failed));
  const src = cover && !failed ? cover : fallback;
  const id = String(r.id ?? "");
  const isOwned = owned.has(titleKey(r.title));
  const updates = feed[id] ?? {};
  const newCh = plugin && r.status === "Ongoing" && isRecent(updates.chaptersUpdatedAt, windowDays);
  const newVol = plugin && isRecent(updates.volumePlanUpdatedAt, windowDays);
  const adult = isAdult(r);
  const score = Number(r.score) || 0;
  const vols = Number(r.vols) || (Array.isArray(r.volumePlan) ? r.volumePlan.length : 0);
  return (
    <button
      ref={box}
      type="button"
      className={"dc-card " + view + (marked === id ? " marked" : "")}
      data-series-id={id}
      onClick={() => onOpen(r)}
      aria-label={r.title ?? "Series"}
    >
      <span
        className={"dc-cover" + (adult ? " nsfw-cover nsfw-peek" : "")}
        style={{ ["--cover-bg" as string]: typeof r.coverColor === "string" ? r.coverColor : "#2b3340" }}
      >
        {near && src ? (
          <img
            ref={dropUnfinished}
            src={src}
            alt=""
            decoding="async"
            onLoad={() => setLoaded(true)}
            onError={() => cover && setFailed(true)}
          />
        ) : null}
        <span className="dc-badges">
          {isOwned && <span className="dc-badge owned">In library</span>}
          {newCh && <span className="dc-badge new">New ch.</span>}
          {newVol && <span className="dc-badge new">New vol.</span>}
          {adult && mode !== "show" && <span className="dc-badge adult">18+</span>}
        </span>
      </span>
      <span className="dc-card-text">
        <span className="dc-title">{r.title}</span>
        <span className="dc-meta">
          {[r.status, vols > 0 ? countOf(vols, "vol") : ""].filter(Boolean).join(" · ")}
          {score > 0 ? (
            <span className="dc-score" title={`Rated ${score}/10 on AniList`}>
              {" "}
              · ★ {score}
            </span>
          ) : view === "list" ? (
            <span className="dc-score"> · No rating</span>
          ) : null}
        </span>
        {note && <span className="dc-note">{note}</span>}
        {view === "list" && typeof r.author === "string" && <span className="dc-meta">{r.author}</span>}
      </span>
    </button>
  );
}

export function DiscoverSpotlight({
  picks,
  scroller,
  onOpen,
}: {
  picks: { record: CatalogRecord; rank: number }[];
  scroller: RefObject<HTMLDivElement | null>;
  onOpen(r: CatalogRecord): void;
}) {
  const slides: SpotlightSlide[] = picks.map(({ record: r, rank }, k) => {
    const cover = String(r.coverImage ?? "");
    const vols = Number(r.vols) || 0;
    const chaps = Number(r.chaps) || 0;
    const score = Number(r.score) || 0;
    const desc = typeof r.description === "string" ? r.description.split(/\n\n|(?<=\.)\s/)[0] : "";
    return {
      key: String(r.id),
      title: r.title ?? "",
      cover,
      art: <img src={cover} alt="" decoding="async" loading={k < 2 ? "eager" : "lazy"} />,
      body: (
        <>
          <p className="kav-spot-meta">{`#${rank} most popular`}</p>
          <h2>{r.title}</h2>
          <p className="kav-spot-meta">
            {[
              vols > 0 ? countOf(vols, "vol") : "",
              chaps > 0 ? `${chaps} ch` : "",
              score > 0 ? `★ ${score}` : "",
              r.status ?? "",
            ]
              .filter(Boolean)
              .join(" · ")}
          </p>
          {desc && <p className="kav-spot-desc">{desc}</p>}
          <div className="kav-spot-buttons">
            <button type="button" className="kav-btn accent-solid" onClick={() => onOpen(r)}>
              View series
            </button>
          </div>
        </>
      ),
    };
  });
  // The first two covers load ahead of their slides.
  useEffect(() => {
    for (const s of slides.slice(0, 2)) {
      const img = new Image();
      img.src = s.cover;
    }
  }, [slides[0]?.cover, slides[1]?.cover]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <SpotlightCarousel slides={slides} scroller={scroller} className="dc-spotlight" label="Popular series" />
  );
}
