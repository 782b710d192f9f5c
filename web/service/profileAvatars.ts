// Mascots, profile colours and the avatar a profile shows.
import { mascotPicture } from "./mascots";

export const MASCOTS: readonly { id: string; name: string }[] = [
  { id: "cat", name: "Cat" },
  { id: "fox", name: "Fox" },
  { id: "panda", name: "Panda" },
  { id: "bunny", name: "Bunny" },
  { id: "frog", name: "Frog" },
  { id: "penguin", name: "Penguin" },
  { id: "bear", name: "Bear" },
  { id: "chick", name: "Chick" },
  { id: "axolotl", name: "Axolotl" },
  { id: "strawberry", name: "Strawberry" },
  { id: "peach", name: "Peach" },
  { id: "avocado", name: "Avocado" },
  { id: "watermelon", name: "Watermelon" },
  { id: "lemon", name: "Lemon" },
  { id: "onigiri", name: "Onigiri" },
  { id: "mushroom", name: "Mushroom" },
];

export const MASCOT_PATH = "/api/profile/mascot/";

export const PROFILE_COLOURS: readonly { hex: string; name: string }[] = [
  { hex: "#ec5b46", name: "Coral" },
  { hex: "#f472b6", name: "Sakura" },
  { hex: "#e11d48", name: "Crimson" },
  { hex: "#f59e0b", name: "Amber" },
  { hex: "#84cc16", name: "Matcha" },
  { hex: "#14b8a6", name: "Teal" },
  { hex: "#3b82f6", name: "Ocean" },
  { hex: "#8b5cf6", name: "Violet" },
  { hex: "#a78bfa", name: "Lavender" },
];

/** The mascot a name gets when it has no picture: a 31-based hash of its code points, mod 16. */
export function mascotForName(name: string): string {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0;
  return MASCOTS[h % MASCOTS.length]!.id;
}

/** The mascot id an address names, or null when it is not a mascot address. */
export function mascotOfUrl(url: string): string | null {
  let path: string;
  try {
    path = new URL(url, "http://x").pathname;
  } catch {
    return null;
  }
  if (!path.startsWith(MASCOT_PATH) || !path.endsWith(".svg")) return null;
  const id = path.slice(MASCOT_PATH.length, -4);
  return MASCOTS.some((m) => m.id === id) ? id : null;
}

/** Only web addresses may be drawn as another reader's picture. */
export function safeImageUrl(url: unknown): string | null {
  return typeof url === "string" && /^https?:\/\/[^\s"'()<>\\]+$/i.test(url) ? url : null;
}

/**
 * The picture drawn for an avatar: a mascot address gives the built-in drawing, a web address is
 * used as it is, anything else (none, or an address of another kind) the name's mascot.
 */
export function avatarSource(url: string | null | undefined, username: string): string {
  const mascot = url ? mascotOfUrl(url) : null;
  if (mascot) return mascotPicture(mascot);
  return safeImageUrl(url) ?? mascotPicture(mascotForName(username));
}
