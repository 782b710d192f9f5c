// The card of another reader's profile: the banner, avatar, name, joined date, follow counts and
// actions, and what they are reading. Other readers' pictures are image sources only (never style
// text) and their colour is used only when it is a plain hex colour.
import type { ReactNode } from "react";

import { ReaderAvatar } from "./FollowPieces";
import type { ReaderProfile } from "./readers";
import { imageSource, timeOf } from "./socialRules";

const HEX = /^#[0-9a-f]{3,8}$/i;

function joinedText(v: unknown): string {
  const t = timeOf(v);
  if (!t) return "";
  return `On Kavrel since ${new Date(t).toLocaleDateString("en", { month: "long", year: "numeric" })}`;
}

interface ReadingEntry {
  title: string;
  read?: number;
  total?: number;
}

function readingOf(v: unknown): ReadingEntry[] {
  return (Array.isArray(v) ? v : [])
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object" && typeof r.title === "string")
    .map((r) => ({
      title: r.title as string,
      ...(typeof r.read === "number" ? { read: r.read } : {}),
      ...(typeof r.total === "number" ? { total: r.total } : {}),
    }));
}

export function ReaderCard({ profile, actions, counts }: { profile: ReaderProfile; actions?: ReactNode; counts?: ReactNode }) {
  const banner = imageSource(profile.banner_url);
  const color = typeof profile.color === "string" && HEX.test(profile.color) ? profile.color : null;
  const reading = readingOf(profile.reading);
  const name = profile.username || "Reader";
  return (
    <article className="soc-card" aria-label={`${name}'s profile`}>
      <div className="soc-banner" style={color ? { backgroundColor: color } : undefined}>
        {banner && <img src={banner} alt="" referrerPolicy="no-referrer" />}
      </div>
      <div className="soc-card-head">
        <ReaderAvatar name={name} url={profile.image_url} size={84} />
        <div className="soc-card-id">
          <h3 className="soc-card-name">{name}</h3>
          {joinedText(profile.joined) && <div className="soc-sub">{joinedText(profile.joined)}</div>}
          {counts}
        </div>
        <div className="soc-actions">{actions}</div>
      </div>
      <section className="soc-card-section">
        <h4>Reading now</h4>
        {reading.length === 0 ? (
          <p className="soc-note">Nothing in progress right now.</p>
        ) : (
          <ul className="soc-reading">
            {reading.map((r, i) => (
              <li key={i}>
                <span className="soc-reading-title">{r.title}</span>
                {r.read !== undefined && r.read > 0 && (
                  <span className="soc-sub">{`Ch. ${r.read}${r.total ? `/${r.total}` : ""}`}</span>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
    </article>
  );
}
