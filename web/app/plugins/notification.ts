// System notifications.
import { invoke } from "../bridge/bridge";

export type Permission = "granted" | "denied" | "default";

export const isPermissionGranted = () => invoke<boolean | null>("plugin:notification|is_permission_granted");
export const requestPermission = () => invoke<Permission>("plugin:notification|request_permission");

export interface NotificationOptions {
  title: string;
  body?: string;
  icon?: string;
}

export function sendNotification(options: NotificationOptions | string): Promise<void> {
  const o = typeof options === "string" ? { title: options } : options;
  return invoke<void>("plugin:notification|notify", { options: o });
}
