// Which desktop the window runs on: the stored choice, else the browser's own word.
import { readText } from "../bridge/storage";

export type Platform = "mac" | "windows" | "linux";

export function platform(ua: string = typeof navigator === "undefined" ? "" : navigator.userAgent): Platform {
  const stored = readText("kavrel.os");
  if (stored === "mac" || stored === "windows" || stored === "linux") return stored;
  if (/Mac|iPhone|iPad/.test(ua)) return "mac";
  if (/Linux|X11/.test(ua) && !/Android/.test(ua)) return "linux";
  return "windows";
}

export const modKeyName = () => (platform() === "mac" ? "⌘" : "Ctrl+");
export const altKeyName = () => (platform() === "mac" ? "⌥" : "Alt");
/** What the desktop calls its trash. */
export const trashName = () => (platform() === "windows" ? "Recycle Bin" : "Trash");
