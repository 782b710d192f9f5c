// Follow notices and the one-time introduction of the profile.
import { authedRequest } from "../app/account/client";
import { logActivity } from "../app/notify/activity";
import { hasKey, readNumber, writeNumber, writeText } from "../app/bridge/storage";
import { push, type PushOptions } from "../app/pieces/toasts";
import { type OwnProfile, isObject, text } from "./profileRecords";
import type { ProfileRequest } from "./profileRequest";

export const FOLLOWS_NOTICED_KEY = "kavrel.follows.noticed";
export const PROFILE_NOTICED_KEY = "kavrel.profile.noticed";
export const BADGES_ANNOUNCED_KEY = "kavrel.badges.announced";
export const NOTICES_EVERY_MS = 1_800_000;

interface Notice {
  kind: string;
  username: string;
  at: number;
}

export interface NoticeDeps {
  request?: ProfileRequest;
  now?(): number;
  openReader(username: string): void;
  reloadProfile(): void;
  toast?(message: string, options: PushOptions): void;
}

/** Asks for new followers since the last look; the first look on a device only takes the time. */
export async function checkFollowNotices(deps: NoticeDeps): Promise<number> {
  const first = !hasKey(FOLLOWS_NOTICED_KEY);
  const since = readNumber(FOLLOWS_NOTICED_KEY, 0, { min: 0 });
  const answer = await (deps.request ?? authedRequest)(`/api/profile/me/notices?since=${since}`);
  const body = isObject(answer) ? answer : {};
  const notices: Notice[] = (Array.isArray(body.notices) ? body.notices : [])
    .filter(isObject)
    .map((n) => ({ kind: text(n.kind), username: text(n.username), at: typeof n.at === "number" ? n.at : 0 }))
    .filter((n) => n.username !== "");
  const now = typeof body.now === "number" ? body.now : (deps.now ?? Date.now)();
  const latest = Math.max(since, ...notices.map((n) => n.at), first ? now : 0);
  writeNumber(FOLLOWS_NOTICED_KEY, latest);
  if (first || notices.length === 0) return 0;
  for (const n of [...notices].reverse())
    logActivity(n.kind === "friend" ? "friended" : "followed", { title: n.username, username: n.username });
  const top = notices[0]!;
  const friends = top.kind === "friend";
  const more = notices.length - 1;
  (deps.toast ?? push)(
    (friends
      ? `${top.username} followed you back. You're friends now.`
      : `${top.username} started following you.`) + (more > 0 ? ` (+${more} more in the bell)` : ""),
    {
      duration: 7000,
      action: {
        label: friends ? "View profile" : "See profile",
        onClick: () => deps.openReader(top.username),
      },
    },
  );
  deps.reloadProfile();
  return notices.length;
}

/** The first own profile on a device says what a profile is; yields whether it did. */
export function introduceProfile(me: OwnProfile, openProfile: () => void, toast = push): boolean {
  if (hasKey(PROFILE_NOTICED_KEY)) return false;
  writeText(PROFILE_NOTICED_KEY, "1");
  const hasBadges = Array.isArray(me.badges) ? me.badges.length > 0 : Object.keys(me.badges).length > 0;
  if (hasBadges) writeText(BADGES_ANNOUNCED_KEY, "1");
  toast(
    "Your profile is on: other readers can see your photo, username and what you're reading. You choose what's shown." +
      (hasBadges ? " You can earn badges for it too." : ""),
    { duration: 12000, action: { label: "Open profile", onClick: openProfile } },
  );
  return true;
}
