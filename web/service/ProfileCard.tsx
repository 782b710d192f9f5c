// The profile card: the own profile as others see it, and another reader's profile. Everything a
// reader wrote (names, titles) is drawn as text; their pictures only as web image sources.
import { useMemo, useState, type CSSProperties, type ReactNode } from "react";

import { normalizeCover, type CatalogRecord } from "../app/catalog/match";
import { serviceTime } from "../app/pieces/format";
import {
  badgeProgress,
  badgeTone,
  earnedBadges,
  FEATURED_MAX,
  featuredBadges,
  progressText,
  stillToEarn,
  toggleFeatured,
  type BadgeDef,
  type EarnedBadge,
  type ProgressFigures,
} from "./badges";
import { avatarSource, safeImageUrl } from "./profileAvatars";
import { readCardProfile, safeColour, type ActivityDay, type CardProfile } from "./profileRecords";
import { localDay } from "./profileSnapshot";
import "./profile.css";

export type CardSection = "badges" | "reading" | "activity" | "stats";

/** The own card's edit mode: the section switches and the featured badges. */
export interface CardEditing {
  shown: Record<CardSection, boolean>;
  onShow(section: CardSection, on: boolean): void;
  /** Every collection of the user, shared or not. */
  collections: { id: string; name: string; count: number }[];
  sharedCollections: readonly string[];
  onShareCollection(id: string, on: boolean): void;
  onOpenCollections(): void;
  /** The chosen featured ids, or null for automatic. */
  featured: string[] | null;
  onFeatured(ids: string[] | null): void;
}

export interface ProfileCardProps {
  profile: CardProfile;
  /** The viewer's own profile (own wording, badge progress, "Find something to read"). */
  own: boolean;
  /** Buttons beside the name: the own page's actions, or the relation chip and follow button. */
  actions?: ReactNode;
  /** The follow counts; without them the card writes the counts it has as plain text. */
  counts?: ReactNode;
  reducedMotion?: boolean;
  /** Whether the profile picture is animated (its still is drawn under reduced motion). */
  animated?: boolean;
  bannerAnimated?: boolean;
  /** The catalogue, for covers by id. */
  catalog?: readonly CatalogRecord[];
  onAvatarClick?(): void;
  onFindSomething?(): void;
  /** The own profile's figures towards the badges still to earn. */
  progress?: ProgressFigures;
  /** Own profile in edit mode. */
  edit?: CardEditing;
  now?: number;
}

const LONG_DATE = { day: "numeric", month: "short", year: "numeric" } as const;

export function joinedText(joined: unknown): string | null {
  const t = serviceTime(joined);
  return t === null
    ? null
    : `On Kavrel since ${new Date(t).toLocaleDateString("en-US", { month: "long", year: "numeric" })}`;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

// ---------------------------------------------------------------------------------------------
// Avatar and medals

export function ProfileAvatar({
  url,
  still,
  username,
  size = 96,
  reducedMotion = false,
  animated = false,
}: {
  url: string | null | undefined;
  still?: string | null;
  username: string;
  size?: number;
  reducedMotion?: boolean;
  animated?: boolean;
}) {
  const stillUrl = safeImageUrl(still);
  const src = reducedMotion && (animated || stillUrl) && stillUrl ? stillUrl : avatarSource(url, username);
  return (
    <img className="pf-avatar" src={src} alt="" width={size} height={size} referrerPolicy="no-referrer" />
  );
}

const ICONS: Record<string, string> = {
  team: "M12 3l2.6 5.3 5.8.8-4.2 4.1 1 5.8L12 16.3 6.8 19l1-5.8-4.2-4.1 5.8-.8Z",
  moderator: "M12 3l7 3v5c0 4.5-3 8-7 10-4-2-7-5.5-7-10V6Z",
  tester: "M9 3h6M10 3v6l-5 9a2 2 0 0 0 1.8 3h10.4a2 2 0 0 0 1.8-3l-5-9V3M7.5 15h9",
  bug_hunter: "M8 8a4 4 0 0 1 8 0v6a4 4 0 0 1-8 0ZM4 10h4M16 10h4M4 16h4M16 16h4M9 4l1.5 2M15 4l-1.5 2",
  translator: "M4 5h9M8.5 3v2M6 5c1 4 4 7 7 8M11 5c-1 4-4 7-7 8M13 21l4-9 4 9M14.5 18h5",
  artist:
    "M12 3a9 9 0 1 0 0 18c1.5 0 2-1 2-2s-1-1.5-1-2.5S14 15 15 15h2a4 4 0 0 0 4-4c0-4.4-4-8-9-8ZM7.5 11h.01M10 7.5h.01M15 7.5h.01",
  beta: "M4 19V6a2 2 0 0 1 2-2h5v15H6a2 2 0 0 0-2 2M20 19V6a2 2 0 0 0-2-2h-5v15h5a2 2 0 0 1 2 2",
  top_contributor: "M7 4h10v5a5 5 0 0 1-10 0ZM7 6H4a3 3 0 0 0 3 4M17 6h3a3 3 0 0 1-3 4M12 14v4M8 21h8",
  archivist: "M3 4h18v4H3ZM5 8v12h14V8M10 12h4",
  contributor: "M12 5v14M5 12h14",
  curator: "M4 6h16M4 12h16M4 18h10",
  streak_30: "M12 3c1 4 5 5 5 10a5 5 0 0 1-10 0c0-2 1-3 2-4 0 2 1 3 2 3 0-3-1-6 1-9Z",
  streak_7: "M12 4c1 3 4 4 4 8a4 4 0 0 1-8 0c0-1.5.7-2.4 1.5-3 0 1.5.8 2.3 1.5 2.3 0-2.4-.8-4.8 1-7.3Z",
  chapters_5000: "M4 4h6v16H4ZM10 4h5v16h-5ZM15.5 5l4-1 3 15-4 1Z",
  chapters_1000: "M5 4h10a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3ZM5 17a3 3 0 0 1 3-3h10",
  chapters_100: "M6 3h12v18l-6-4-6 4Z",
  completed_50: "M4 12l4 4L18 6M10 16l1 1 9-9",
  completed_10: "M5 12l5 5L20 7",
  anniversary: "M4 10h16v10H4ZM12 10v10M4 14h16M12 10c-2-4-6-4-6-1 0 1 2 1 6 1 4 0 6 0 6-1 0-3-4-3-6 1",
};

export function BadgeIcon({ id, size = 20 }: { id: string; size?: number }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={ICONS[id] ?? ICONS.completed_10} />
    </svg>
  );
}

export function Medal({
  badge,
  size = 40,
  locked = false,
}: {
  badge: Pick<BadgeDef, "id" | "hue" | "gold">;
  size?: number;
  locked?: boolean;
}) {
  const tone = badgeTone(badge);
  return (
    <span
      className={"pf-medal" + (locked ? " locked" : "")}
      style={
        locked
          ? { width: size, height: size }
          : {
              width: size,
              height: size,
              color: tone.medalText,
              background: tone.medalBack,
              boxShadow: `0 0 0 2px ${tone.ring}`,
            }
      }
    >
      <BadgeIcon id={badge.id} size={Math.round(size * 0.55)} />
    </span>
  );
}

const earnedLine = (b: EarnedBadge) =>
  b.at === null
    ? null
    : `${b.given ? "Given" : "Earned"} ${new Date(b.at).toLocaleDateString("en-GB", LONG_DATE)}`;

function BadgePill({ badge }: { badge: EarnedBadge }) {
  return (
    <span className="pf-pill" title={`${badge.name} — ${badge.how}`} style={{ color: badgeTone(badge).text }}>
      <Medal badge={badge} size={18} />
      <span>{badge.name}</span>
    </span>
  );
}

// ---------------------------------------------------------------------------------------------
// Sections

function SectionHead({
  title,
  extra,
  section,
  edit,
}: {
  title: string;
  extra?: ReactNode;
  section?: CardSection;
  edit?: CardEditing;
}) {
  return (
    <div className="pf-section-head">
      <h3>{title}</h3>
      {extra}
      {edit && section && (
        <ShownSwitch label={title} on={edit.shown[section]} onChange={(on) => edit.onShow(section, on)} />
      )}
    </div>
  );
}

function ShownSwitch({ label, on, onChange }: { label: string; on: boolean; onChange(on: boolean): void }) {
  return (
    <label className="pf-shown">
      <input
        type="checkbox"
        role="switch"
        aria-label={`Show ${label}`}
        checked={on}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>{on ? "Shown" : "Hidden"}</span>
    </label>
  );
}

function coverOf(catalog: readonly CatalogRecord[] | undefined, id: string | undefined): string | null {
  if (!catalog || !id) return null;
  const r = catalog.find((x) => String(x.id) === id);
  return r?.coverImage ? safeImageUrl(normalizeCover(r.coverImage)) : null;
}

function ReadingSection({
  p,
  own,
  catalog,
  onFind,
  edit,
}: {
  p: CardProfile;
  own: boolean;
  catalog?: readonly CatalogRecord[];
  onFind?(): void;
  edit?: CardEditing;
}) {
  const list = p.reading ?? [];
  return (
    <section className="pf-section" aria-label="Reading now">
      <SectionHead title="Reading now" section="reading" edit={edit} />
      {list.length === 0 ? (
        <p className="pf-empty">
          Nothing in progress right now.{" "}
          {own && onFind && (
            <button type="button" className="pf-link" onClick={onFind}>
              Find something to read
            </button>
          )}
        </p>
      ) : (
        <div className="pf-covers">
          {list.map((r, i) => {
            const cover = coverOf(catalog, r.id);
            const read = typeof r.read === "number" && r.read > 0 ? r.read : 0;
            return (
              <div key={`${r.id ?? r.title}-${i}`} className="pf-cover">
                {cover ? (
                  <img src={cover} alt="" loading="lazy" referrerPolicy="no-referrer" />
                ) : (
                  <span className="pf-cover-ph" aria-hidden="true" />
                )}
                <span className="pf-cover-title" title={r.title}>
                  {r.title}
                </span>
                {read > 0 && (
                  <>
                    <span className="pf-cover-ch">
                      Ch. {read}
                      {r.total ? `/${r.total}` : ""}
                    </span>
                    {r.total ? (
                      <span className="pf-bar" aria-hidden="true">
                        <span style={{ width: `${Math.min(100, (read / r.total) * 100)}%` }} />
                      </span>
                    ) : null}
                  </>
                )}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

function StatsSection({ p, edit }: { p: CardProfile; edit?: CardEditing }) {
  const s = p.stats ?? {};
  const streak = s.streak ?? 0;
  const tiles: [number, string][] = [
    [streak, streak === 1 ? "day in a row" : "days in a row"],
    [s.chapters ?? 0, "chapters read"],
    [s.completed ?? 0, "series finished"],
    [s.days_30 ?? 0, "days read this month"],
  ];
  return (
    <section className="pf-section" aria-label="Stats">
      <SectionHead title="Stats" section="stats" edit={edit} />
      <div className="pf-stats">
        {tiles.map(([n, label]) => (
          <div key={label} className="pf-stat">
            <strong>{n.toLocaleString("en-US")}</strong>
            <span>{label}</span>
          </div>
        ))}
      </div>
      {s.genres && s.genres.length > 0 && (
        <p className="pf-into">
          <span>Into</span> {s.genres.join(", ")}
        </p>
      )}
    </section>
  );
}

function dayLabel(day: string, now: number): string {
  const [y, m, d] = day.split("-").map(Number);
  const date = new Date(y!, m! - 1, d!);
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  const diff = Math.round((today.getTime() - date.getTime()) / 86_400_000);
  if (diff === 0) return "Today";
  if (diff === 1) return "Yesterday";
  return date.toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric" });
}

function ActivitySection({ days, now, edit }: { days: ActivityDay[]; now: number; edit?: CardEditing }) {
  const byDay = new Map(days.map((d) => [d.day, d]));
  const busiest = Math.max(0, ...days.map((d) => d.chapters));
  const bars = Array.from({ length: 30 }, (_, i) => {
    const key = localDay(now - (29 - i) * 86_400_000);
    return { key, n: byDay.get(key)?.chapters ?? 0 };
  });
  return (
    <section className="pf-section" aria-label="Last 30 days">
      <SectionHead title="Last 30 days" section="activity" edit={edit} />
      {days.length === 0 ? (
        <p className="pf-empty">No reading in the last 30 days.</p>
      ) : (
        <>
          <div className="pf-chart" role="img" aria-label="Chapters read per day over the last 30 days">
            {bars.map((b) => (
              <span
                key={b.key}
                className={"pf-chart-bar" + (b.n === 0 ? " none" : "")}
                title={`${dayLabel(b.key, now)}: ${b.n} ${plural(b.n, "chapter", "chapters")}`}
                style={b.n === 0 ? undefined : { height: `${Math.max(10, (b.n / busiest) * 100)}%` }}
              />
            ))}
          </div>
          <div className="pf-chart-caps">
            <span>30 days ago</span>
            <span>Today</span>
          </div>
          <ul className="pf-days">
            {days.slice(0, 6).map((d) => (
              <li key={d.day}>
                <span className="pf-day">{dayLabel(d.day, now)}</span>
                <span className="pf-day-titles">{d.titles.length > 0 ? d.titles.join(", ") : "—"}</span>
                <span className="pf-day-n">{d.chapters} ch</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

function BadgesSection({
  p,
  own,
  progress,
  edit,
}: {
  p: CardProfile;
  own: boolean;
  progress?: ProgressFigures;
  edit?: CardEditing;
}) {
  const earned = earnedBadges(p.badges);
  const toEarn = own ? stillToEarn(p.badges) : [];
  const [open, setOpen] = useState(earned.length === 0);
  const showToEarn = own && toEarn.length > 0 && (!!edit || open);
  const featured = edit ? (edit.featured ?? featuredBadges(p.badges, null).map((b) => b.id)) : [];
  const full = featured.length >= FEATURED_MAX;
  const head = own ? (
    <span className="pf-count">{`${earned.length} of ${earned.length + toEarn.length}`}</span>
  ) : undefined;
  return (
    <section className="pf-section" aria-label="Badges">
      <SectionHead title="Badges" extra={head} section="badges" edit={edit} />
      {earned.length === 0 ? (
        <p className="pf-empty">
          {own
            ? "No badges yet. Earn them by reading, adding to the catalog and supporting Kavrel."
            : "No badges yet."}
        </p>
      ) : edit ? (
        <>
          <div className="pf-badge-grid">
            {earned.map((b) => {
              const on = featured.includes(b.id);
              const line = earnedLine(b);
              return (
                <div key={b.id} className="pf-badge-cell">
                  <Medal badge={b} size={44} />
                  <div className="pf-badge-text">
                    <strong style={{ color: badgeTone(b).text }}>{b.name}</strong>
                    <span>{b.how}</span>
                    <span className="pf-faint">{line ?? (b.given ? "Given" : "Earned")}</span>
                  </div>
                  <button
                    type="button"
                    className={"pf-star" + (on ? " on" : "")}
                    aria-label={on ? `Stop featuring ${b.name}` : `Feature ${b.name} next to your name`}
                    aria-pressed={on}
                    title={
                      on
                        ? "Featured next to your name"
                        : full
                          ? `You can feature ${FEATURED_MAX}. Unfeature one first.`
                          : `Feature ${b.name} next to your name`
                    }
                    disabled={!on && full}
                    onClick={() => edit.onFeatured(toggleFeatured(featured, b.id))}
                  >
                    {on ? "★" : "☆"}
                  </button>
                </div>
              );
            })}
          </div>
          <p className="pf-note">
            {edit.featured === null
              ? `Your top ${FEATURED_MAX} show next to your name. Star the ones you'd rather show.`
              : `Star up to ${FEATURED_MAX} to show them next to your name.`}{" "}
            {edit.featured !== null && (
              <button type="button" className="pf-link" onClick={() => edit.onFeatured(null)}>
                Pick them for me
              </button>
            )}
          </p>
        </>
      ) : (
        <div className="pf-badge-tiles">
          {earned.map((b) => {
            const line = earnedLine(b);
            return (
              <span
                key={b.id}
                className="pf-badge-tile"
                title={[b.name, b.how, line].filter(Boolean).join("\n")}
              >
                <Medal badge={b} size={40} />
                <span style={{ color: badgeTone(b).text }}>{b.name}</span>
              </span>
            );
          })}
        </div>
      )}
      {own && toEarn.length > 0 && !edit && (
        <button
          type="button"
          className="pf-link pf-toggle"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          {open ? "Hide the badges to earn" : `See the ${toEarn.length} badges you can still earn`}
        </button>
      )}
      {showToEarn && (
        <div className="pf-to-earn">
          <h4>{`Still to earn · ${toEarn.length}`}</h4>
          <div className="pf-badge-grid">
            {toEarn.map((b) => {
              const pr = progress ? badgeProgress(b.id, progress) : null;
              return (
                <div key={b.id} className="pf-badge-cell locked">
                  <Medal badge={b} size={40} locked />
                  <div className="pf-badge-text">
                    <strong>{b.name}</strong>
                    <span>{b.how}</span>
                    {pr && (
                      <span className="pf-goal">
                        <span className="pf-bar" aria-hidden="true">
                          <span style={{ width: `${(pr.value / pr.goal) * 100}%` }} />
                        </span>
                        <span className="pf-faint">{progressText(pr)}</span>
                      </span>
                    )}
                  </div>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </section>
  );
}

function CollectionRow({
  c,
  catalog,
  edit,
}: {
  c: { id: string; name: string; items: { id: string; title: string }[] };
  catalog?: readonly CatalogRecord[];
  edit?: CardEditing;
}) {
  return (
    <section className="pf-section" aria-label={c.name}>
      <div className="pf-section-head">
        <h3>{c.name}</h3>
        <span className="pf-count">{`${c.items.length} ${plural(c.items.length, "series", "series")}`}</span>
        {edit && (
          <ShownSwitch
            label={c.name}
            on={edit.sharedCollections.includes(c.id)}
            onChange={(on) => edit.onShareCollection(c.id, on)}
          />
        )}
      </div>
      {c.items.length === 0 ? (
        <p className="pf-empty">This collection is empty.</p>
      ) : (
        <div className="pf-covers">
          {c.items.map((it) => {
            const cover = coverOf(catalog, it.id);
            return (
              <div key={it.id} className="pf-cover">
                {cover ? (
                  <img src={cover} alt="" loading="lazy" referrerPolicy="no-referrer" />
                ) : (
                  <span className="pf-cover-ph" aria-hidden="true" />
                )}
                <span className="pf-cover-title" title={it.title}>
                  {it.title}
                </span>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// The card

export function ProfileCard(props: ProfileCardProps) {
  const { own, edit, catalog } = props;
  const p = useMemo(() => readCardProfile(props.profile), [props.profile]);
  const [mountedAt] = useState(() => Date.now());
  const now = props.now ?? mountedAt;
  const name = p.username || "Reader";
  const colour = safeColour(p.color);
  const banner = safeImageUrl(p.banner_url);
  const showBanner =
    banner && !(props.reducedMotion && (props.bannerAnimated || /\.gif(?:[?#]|$)/i.test(banner)));
  const featured = featuredBadges(p.badges, p.featured);
  const joined = joinedText(p.joined);
  const shared = p.collections ?? [];
  const sections = edit
    ? { reading: true, stats: true, badges: true, activity: true }
    : {
        reading: !!p.reading,
        stats: !!p.stats,
        badges: !!p.badges && !p.badges_hidden,
        activity: !!p.activity,
      };
  const editCollections = edit
    ? edit.collections.map((c) => shared.find((s) => s.id === c.id) ?? { id: c.id, name: c.name, items: [] })
    : shared;
  const nothing =
    !edit &&
    !sections.reading &&
    !sections.stats &&
    !sections.activity &&
    !sections.badges &&
    shared.length === 0;
  const follows = p.follows;
  return (
    <article
      className="pf-card"
      style={colour ? ({ "--pf-colour": colour } as CSSProperties) : undefined}
      aria-label={`${name}'s profile`}
    >
      <div className="pf-banner">
        {showBanner && <img src={banner} alt="" referrerPolicy="no-referrer" />}
      </div>
      <div className="pf-head">
        {props.onAvatarClick ? (
          <button
            type="button"
            className="pf-avatar-btn"
            aria-label="Profile picture"
            onClick={props.onAvatarClick}
          >
            <ProfileAvatar
              url={p.image_url}
              still={p.still_url}
              username={p.username}
              reducedMotion={props.reducedMotion}
              animated={props.animated}
            />
          </button>
        ) : (
          <ProfileAvatar
            url={p.image_url}
            still={p.still_url}
            username={p.username}
            reducedMotion={props.reducedMotion}
            animated={props.animated}
          />
        )}
        <div className="pf-who">
          <h2 className="pf-name">{name}</h2>
          {featured.length > 0 && (
            <div className="pf-pills">
              {featured.map((b) => (
                <BadgePill key={b.id} badge={b} />
              ))}
            </div>
          )}
          {joined && <span className="pf-joined">{joined}</span>}
          {props.counts ??
            (follows && (
              <span className="pf-counts">
                {`${follows.followers} ${plural(follows.followers, "follower", "followers")} · ${follows.following} following · ${follows.friends} ${plural(follows.friends, "friend", "friends")}`}
              </span>
            ))}
        </div>
        {props.actions && <div className="pf-actions">{props.actions}</div>}
      </div>
      <div className="pf-sections">
        {sections.reading && (
          <ReadingSection p={p} own={own} catalog={catalog} onFind={props.onFindSomething} edit={edit} />
        )}
        {sections.stats && <StatsSection p={p} edit={edit} />}
        {sections.badges && <BadgesSection p={p} own={own} progress={props.progress} edit={edit} />}
        {sections.activity && <ActivitySection days={p.activity ?? []} now={now} edit={edit} />}
        {editCollections.map((c) => (
          <CollectionRow key={c.id} c={c} catalog={catalog} edit={edit} />
        ))}
        {edit && edit.collections.length === 0 && (
          <section className="pf-section" aria-label="Collections">
            <p className="pf-empty">
              You don't have collections yet. Make one in Collections and you can share it here.{" "}
              <button type="button" className="pf-link" onClick={edit.onOpenCollections}>
                Open Collections
              </button>
            </p>
          </section>
        )}
        {nothing && <p className="pf-empty pf-nothing">Nothing shared yet.</p>}
      </div>
    </article>
  );
}
