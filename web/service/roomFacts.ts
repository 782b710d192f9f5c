// What a listed room shows of itself: its host, its size, its host's avatar.
import { type ListedRoom } from "../app/together/lookups";

export const roomHost = (r: ListedRoom): string => {
  const h = r.host as unknown;
  if (typeof h === "string") return h;
  if (h && typeof h === "object" && typeof (h as { name?: unknown }).name === "string")
    return (h as { name: string }).name;
  return "";
};
export const roomSize = (r: ListedRoom): number => {
  const m = r.members as unknown;
  if (typeof m === "number") return m;
  if (Array.isArray(m)) return m.length;
  return typeof r.size === "number" ? r.size : 0;
};
export const roomAvatar = (r: ListedRoom): string | undefined => {
  const h = r.host as unknown;
  return h && typeof h === "object" && typeof (h as { avatar?: unknown }).avatar === "string"
    ? (h as { avatar: string }).avatar
    : undefined;
};
