// The frame's side of the own profile: the one profile service, kept on the signed-in user, fed
// with the publish triggers; presence, follow notices, the introductions and the badge
// celebration. Mounted once as a frame overlay.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";

import { onAppEvent } from "../app/bridge/appEvents";
import { useFrame, type FrameApi } from "../app/Frame";
import { afterFirstPaint } from "../app/navigation/firstPaint";
import { push } from "../app/pieces/toasts";
import {
  ANNOUNCED_KEY,
  earnedBadges,
  newBadgesSinceLastSeen,
  startBadgeAudio,
  type EarnedBadge,
} from "./badges";
import { BadgeCelebration } from "./BadgeCelebration";
import { checkFollowNotices, introduceProfile, NOTICES_EVERY_MS } from "./profileNotices";
import { presenceReading, startPresence } from "./profilePresence";
import { ProfileService, type ProfileState } from "./profile";
import { hasKey, writeText } from "../app/bridge/storage";

let frameNow: FrameApi | null = null;
let instance: ProfileService | null = null;

/** The app's one profile service. */
export function profileService(): ProfileService {
  instance ??= new ProfileService({
    catalog: () => frameNow?.catalog.list ?? [],
    collections: () => frameNow!.collections.snapshot(),
    version: () => frameNow?.appVersion ?? __KAVREL_VERSION__,
  });
  return instance;
}

export function useProfile(): ProfileState {
  const s = profileService();
  return useSyncExternalStore(s.subscribe, s.snapshot);
}

/** Opens another reader's profile in the frame's reader dialog. */
export function openReader(frame: FrameApi, username: string): void {
  frame.openReaderProfile(username);
}

/** The announcement of badges when the set of earned ids changes; yields the badges to celebrate. */
export function announceBadges(
  badges: Parameters<typeof earnedBadges>[0],
  openProfile: () => void,
): EarnedBadge[] {
  const fresh = newBadgesSinceLastSeen(badges);
  if (!hasKey(ANNOUNCED_KEY)) {
    writeText(ANNOUNCED_KEY, "1");
    const n = earnedBadges(badges).length;
    push(
      n > 0
        ? `Profiles now have badges, and you already have ${n}. See which ones, and what else you can earn.`
        : "Profiles now have badges. Earn them by reading, adding to the catalog and supporting Kavrel.",
      { duration: 12000, action: { label: "See badges", onClick: openProfile } },
    );
    return [];
  }
  return fresh;
}

export function ProfileHost() {
  const frame = useFrame();
  const frameRef = useRef(frame);
  useEffect(() => {
    frameRef.current = frame;
    frameNow = frame;
  });
  frameNow ??= frame;
  const service = profileService();
  const { me } = useProfile();
  const userId = frame.accountState.user?.id ?? null;
  const [celebrate, setCelebrate] = useState<EarnedBadge[]>([]);

  // Making an audio context takes milliseconds the first paint need not wait for.
  useEffect(() => afterFirstPaint(startBadgeAudio), []);
  useEffect(() => service.setUser(userId), [service, userId]);
  useEffect(() => () => service.stop(), [service]);
  useEffect(() => service.catalogueChanged(), [service, frame.catalog.list, me]);
  useEffect(() => {
    const reading = () => service.schedule("reading");
    const stops = [
      onAppEvent("kavrel:reading-logged", reading),
      onAppEvent("kavrel:progress-synced", reading),
      frame.collections.subscribe(() => service.schedule("collections")),
    ];
    return () => stops.forEach((s) => s());
  }, [service, frame.collections]);

  // Presence follows the user and the series open in the reader.
  const inReader = frame.panes.a === "reader" || frame.panes.b === "reader";
  const readingTitle = inReader ? (frame.currentSeries?.title ?? null) : null;
  const catalogList = frame.catalog.list;
  const catalogRef = useRef(catalogList);
  useEffect(() => {
    catalogRef.current = catalogList;
  });
  useEffect(() => {
    if (userId === null) return;
    return startPresence({
      reading: presenceReading(readingTitle, catalogRef.current),
      hidden: () => document.visibilityState === "hidden",
    });
  }, [userId, readingTitle]);

  // Follow notices at sign-in and every 30 minutes.
  useEffect(() => {
    if (userId === null) return;
    const check = () =>
      void checkFollowNotices({
        openReader: (name) => openReader(frameRef.current, name),
        reloadProfile: () => void service.reload(true),
      }).catch(() => {});
    check();
    const t = setInterval(check, NOTICES_EVERY_MS);
    return () => clearInterval(t);
  }, [userId, service]);

  // The introduction on the first own profile, then badges whenever the earned set changes.
  const earnedKey = me
    ? earnedBadges(me.badges)
        .map((b) => b.id)
        .join(",")
    : null;
  const lastKey = useRef<string | null>(null);
  useEffect(() => {
    if (!me || earnedKey === null) {
      lastKey.current = null;
      return;
    }
    const goProfile = () => frameRef.current.goProfile();
    introduceProfile(me, goProfile);
    if (lastKey.current === earnedKey) return;
    lastKey.current = earnedKey;
    const fresh = announceBadges(me.badges, goProfile);
    if (fresh.length > 0) setCelebrate(fresh);
  }, [me, earnedKey]);

  if (celebrate.length === 0) return null;
  return (
    <BadgeCelebration
      badges={celebrate}
      onSeeBadges={() => frameRef.current.goProfile()}
      onClose={() => setCelebrate([])}
    />
  );
}
