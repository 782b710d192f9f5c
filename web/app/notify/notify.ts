// System notifications by kind: each kind has a switch under the master switch, and permission is
// asked of the desktop at most once per run.
import { inDesktop } from "../bridge/bridge";
import { readText, writeFlag } from "../bridge/storage";
import {
  isPermissionGranted,
  requestPermission,
  sendNotification,
  type Permission,
} from "../plugins/notification";

export const NOTIFY_KEYS = {
  enabled: "kavrel.notify.enabled",
  downloadDone: "kavrel.notify.downloadDone",
  downloadFailed: "kavrel.notify.downloadFailed",
  newChapters: "kavrel.notify.newChapters",
  translateDone: "kavrel.notify.translateDone",
  translateFailed: "kavrel.notify.translateFailed",
  shareOffer: "kavrel.notify.shareOffer",
} as const;

export type NotifySwitch = keyof typeof NOTIFY_KEYS;
export type NotifyKind = Exclude<NotifySwitch, "enabled">;

// A missing key is on; only "1" is on otherwise.
const switchOn = (key: string) => {
  const v = readText(key);
  return v === null || v === "1";
};

export function notifySettings(): Record<NotifySwitch, boolean> {
  const out = {} as Record<NotifySwitch, boolean>;
  for (const [name, key] of Object.entries(NOTIFY_KEYS)) out[name as NotifySwitch] = switchOn(key);
  return out;
}

export function setNotifySetting(name: NotifySwitch, on: boolean): void {
  writeFlag(NOTIFY_KEYS[name], on);
}

let request: Promise<Permission> | null = null;

export async function ensureNotifyPermission(): Promise<boolean> {
  if (!inDesktop()) return false;
  try {
    if (await isPermissionGranted()) return true;
  } catch {
    return false;
  }
  request ??= requestPermission().catch((): Permission => "denied");
  return (await request) === "granted";
}

export async function notify(
  kind: NotifyKind,
  { title, body }: { title?: string; body?: string } = {},
): Promise<void> {
  const s = notifySettings();
  if (!s.enabled || !s[kind]) return;
  if (!(await ensureNotifyPermission())) return;
  await sendNotification({ title: title || "Kavrel", body: body ?? "" }).catch(() => {});
}

export function resetNotifyForTests(): void {
  request = null;
}
