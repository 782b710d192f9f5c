// Another reader's profile drawn on the shared profile card: only the parts the service sent, with
// the relation chip, follow button and counts handed in by the caller.
import type { ReactNode } from "react";

import { useFrame } from "../app/Frame";
import { ProfileCard } from "./ProfileCard";
import type { CardProfile } from "./profileRecords";
import type { ReaderProfile } from "./readers";

const list = <T,>(v: unknown): T[] | null => (Array.isArray(v) ? (v as T[]) : null);
const record = <T,>(v: unknown): T | null =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as T) : null;

/** The card's view of another reader's answer: each section only when it came in its shape. */
export function cardOf(p: ReaderProfile): CardProfile {
  return {
    username: p.username,
    image_url: typeof p.image_url === "string" ? p.image_url : null,
    still_url: typeof p.still_url === "string" ? p.still_url : null,
    banner_url: typeof p.banner_url === "string" ? p.banner_url : null,
    joined: p.joined,
    color: typeof p.color === "string" ? p.color : null,
    badges: Array.isArray(p.badges) || record(p.badges) ? (p.badges as CardProfile["badges"]) : null,
    featured: list<string>(p.featured)?.filter((id) => typeof id === "string") ?? null,
    reading: list(p.reading),
    activity: list(p.activity),
    stats: record(p.stats),
    collections: list(p.collections),
    follows: p.follows ?? null,
  };
}

export function ReaderCard({
  profile,
  actions,
  counts,
}: {
  profile: ReaderProfile;
  actions?: ReactNode;
  counts?: ReactNode;
}) {
  const frame = useFrame();
  const reducedMotion =
    typeof document !== "undefined" && document.documentElement.classList.contains("reduce-motion");
  return (
    <ProfileCard
      profile={cardOf(profile)}
      own={false}
      actions={actions}
      counts={counts}
      reducedMotion={reducedMotion}
      animated={profile.animated === true}
      catalog={frame.catalog.list}
    />
  );
}
