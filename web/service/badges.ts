// Badges: the definitions the front end draws (the service only says which ids a profile has and
// when), the featured choice, what is new since this device last looked, the progress towards the
// ones still to earn, their colours and the celebration's chime.
import { serviceTime } from "../app/pieces/format";
import { readJson, readText, writeFlag, writeJson } from "../app/bridge/storage";
import type { EarnedBadges } from "./profileRecords";

export interface BadgeDef {
  id: string;
  group: "team" | "support" | "catalog" | "reading";
  name: string;
  how: string;
  hue: number;
  given?: boolean;
  secret?: boolean;
  gold?: boolean;
}

export const BADGES: readonly BadgeDef[] = [
  {
    id: "team",
    group: "team",
    name: "Kavrel team",
    how: "Builds Kavrel.",
    hue: 25,
    given: true,
    secret: true,
  },
  {
    id: "moderator",
    group: "team",
    name: "Moderator",
    how: "Keeps the community friendly.",
    hue: 250,
    given: true,
    secret: true,
  },
  {
    id: "tester",
    group: "team",
    name: "Tester",
    how: "Tries new versions before release and reports back. Ask about it on Discord.",
    hue: 190,
    given: true,
  },
  {
    id: "bug_hunter",
    group: "team",
    name: "Bug hunter",
    how: "Reported a bug that got fixed.",
    hue: 140,
    given: true,
  },
  {
    id: "translator",
    group: "team",
    name: "Translator",
    how: "Helped translate Kavrel.",
    hue: 290,
    given: true,
    secret: true,
  },
  {
    id: "artist",
    group: "team",
    name: "Artist",
    how: "Made art for Kavrel.",
    hue: 330,
    given: true,
    secret: true,
  },
  {
    id: "beta",
    group: "support",
    name: "Beta reader",
    how: "Read with Kavrel before version 1.0.",
    hue: 265,
  },
  {
    id: "top_contributor",
    group: "catalog",
    name: "Contributor of the month",
    how: "Topped the monthly contributors' leaderboard.",
    hue: 85,
    gold: true,
  },
  {
    id: "archivist",
    group: "catalog",
    name: "Archivist",
    how: "Had 25 catalog contributions approved.",
    hue: 45,
  },
  {
    id: "contributor",
    group: "catalog",
    name: "Contributor",
    how: "Had a catalog contribution approved (Requests → Contribute).",
    hue: 200,
  },
  {
    id: "curator",
    group: "catalog",
    name: "Curator",
    how: "Shares a collection on their profile.",
    hue: 305,
  },
  { id: "streak_30", group: "reading", name: "Month streak", how: "Read 30 days in a row.", hue: 35 },
  { id: "streak_7", group: "reading", name: "Week streak", how: "Read 7 days in a row.", hue: 50 },
  { id: "chapters_5000", group: "reading", name: "Bibliophile", how: "Read 5,000 chapters.", hue: 280 },
  { id: "chapters_1000", group: "reading", name: "Bookworm", how: "Read 1,000 chapters.", hue: 230 },
  { id: "chapters_100", group: "reading", name: "Avid reader", how: "Read 100 chapters.", hue: 210 },
  { id: "completed_50", group: "reading", name: "Completionist", how: "Finished 50 series.", hue: 160 },
  { id: "completed_10", group: "reading", name: "Finisher", how: "Finished 10 series.", hue: 170 },
  {
    id: "anniversary",
    group: "reading",
    name: "One year in",
    how: "Has been on Kavrel for a year.",
    hue: 345,
  },
];

export const FEATURED_MAX = 3;
export const ADVANCE_MS = 8000;
export const LEAVE_MS = 220;
export const CONFETTI_COUNT = 18;

export const SEEN_KEY = "kavrel.badges.seen";
export const ANNOUNCED_KEY = "kavrel.badges.announced";
export const MUTED_KEY = "kavrel.badges.muted";

export interface EarnedBadge extends BadgeDef {
  /** When it was earned, in milliseconds; null when unknown. */
  at: number | null;
}

const byId = new Map(BADGES.map((b) => [b.id, b]));

export const badgeDef = (id: string): BadgeDef | undefined => byId.get(id);

/** The earned badges with a definition, in definition order. */
export function earnedBadges(earned: EarnedBadges | null | undefined): EarnedBadge[] {
  const times = new Map<string, unknown>();
  if (Array.isArray(earned)) {
    for (const e of earned) if (e && typeof e === "object" && typeof e.id === "string") times.set(e.id, e.at);
  } else if (earned && typeof earned === "object") {
    for (const [id, at] of Object.entries(earned)) times.set(id, at);
  }
  return BADGES.filter((b) => times.has(b.id)).map((b) => ({ ...b, at: serviceTime(times.get(b.id)) }));
}

export function defaultFeatured(earned: EarnedBadges | null | undefined): string[] {
  return earnedBadges(earned)
    .slice(0, FEATURED_MAX)
    .map((b) => b.id);
}

/** The featured badges drawn next to a name: the chosen ones that are earned, else the first three. */
export function featuredBadges(
  earned: EarnedBadges | null | undefined,
  chosen: readonly string[] | null | undefined,
): EarnedBadge[] {
  const list = earnedBadges(earned);
  if (!chosen) return list.slice(0, FEATURED_MAX);
  return chosen
    .map((id) => list.find((b) => b.id === id))
    .filter((b): b is EarnedBadge => !!b)
    .slice(0, FEATURED_MAX);
}

/** Featuring or unfeaturing one badge; never more than three. */
export function toggleFeatured(current: readonly string[], id: string): string[] {
  if (current.includes(id)) return current.filter((x) => x !== id);
  return current.length >= FEATURED_MAX ? [...current] : [...current, id];
}

/**
 * The badges earned since this device last looked, and the current ids stored for next time.
 * The first look on a device (nothing stored) only stores; a refused write reports nothing.
 */
export function newBadgesSinceLastSeen(earned: EarnedBadges | null | undefined): EarnedBadge[] {
  const now = earnedBadges(earned);
  const stored = readText(SEEN_KEY);
  const seen = readJson<unknown>(SEEN_KEY, null);
  if (
    !writeJson(
      SEEN_KEY,
      now.map((b) => b.id),
    )
  )
    return [];
  if (stored === null || !Array.isArray(seen)) return [];
  return now.filter((b) => !seen.includes(b.id));
}

// ---------------------------------------------------------------------------------------------
// Progress towards the badges still to earn

export interface Progress {
  value: number;
  goal: number;
  unit: string;
}

export interface ProgressFigures {
  chapters: number;
  completed: number;
  streak: number;
  /** Approved contributions; null when they could not be counted. */
  approved: number | null;
}

const GOALS: Record<string, { figure: keyof ProgressFigures; goal: number; unit: string }> = {
  chapters_100: { figure: "chapters", goal: 100, unit: "chapters" },
  chapters_1000: { figure: "chapters", goal: 1000, unit: "chapters" },
  chapters_5000: { figure: "chapters", goal: 5000, unit: "chapters" },
  completed_10: { figure: "completed", goal: 10, unit: "series" },
  completed_50: { figure: "completed", goal: 50, unit: "series" },
  streak_7: { figure: "streak", goal: 7, unit: "days in a row" },
  streak_30: { figure: "streak", goal: 30, unit: "days in a row" },
  contributor: { figure: "approved", goal: 1, unit: "approved" },
  archivist: { figure: "approved", goal: 25, unit: "approved" },
};

/** How far the own profile is towards a badge; null where that is not known. */
export function badgeProgress(id: string, figures: ProgressFigures): Progress | null {
  const g = GOALS[id];
  if (!g) return null;
  const value = figures[g.figure];
  if (value === null) return null;
  return { value: Math.min(value, g.goal), goal: g.goal, unit: g.unit };
}

export const progressText = (p: Progress): string => `${p.value} / ${p.goal} ${p.unit}`;

/** The definitions still to earn: not secret, not earned. */
export function stillToEarn(earned: EarnedBadges | null | undefined): BadgeDef[] {
  const have = new Set(earnedBadges(earned).map((b) => b.id));
  return BADGES.filter((b) => !b.secret && !have.has(b.id));
}

// ---------------------------------------------------------------------------------------------
// Colours and confetti

export interface Tone {
  medalText: string;
  medalBack: string;
  ring: string;
  text: string;
}

export function badgeTone(b: Pick<BadgeDef, "hue" | "gold">): Tone {
  if (b.gold)
    return {
      medalText: "#3a2405",
      medalBack: "linear-gradient(135deg, #ffe08a 0%, #f4b23e 48%, #e6892c 100%)",
      ring: "#ffdd8f",
      text: "color-mix(in oklab, #e0a030 70%, var(--text, currentColor))",
    };
  const h = b.hue;
  return {
    medalText: `oklch(0.92 0.06 ${h})`,
    medalBack: `linear-gradient(140deg, oklch(0.62 0.15 ${h}), oklch(0.46 0.14 ${h + 20}))`,
    ring: `oklch(0.72 0.12 ${h} / 0.6)`,
    text: `color-mix(in oklab, oklch(0.7 0.14 ${h}) 70%, var(--text, currentColor))`,
  };
}

export interface ConfettiBit {
  x: number;
  y: number;
  rotate: number;
  delay: number;
  shape: "round" | "square" | "bar";
  colour: string;
}

export function confetti(b: Pick<BadgeDef, "hue" | "gold">): ConfettiBit[] {
  const tone = badgeTone(b);
  const h = b.hue;
  const colours = [tone.ring, `oklch(0.78 0.15 ${h})`, `oklch(0.85 0.14 ${h + 40})`, "oklch(0.86 0.15 85)"];
  const shapes = ["round", "square", "bar"] as const;
  return Array.from({ length: CONFETTI_COUNT }, (_, k) => {
    const angle = (k / CONFETTI_COUNT) * 2 * Math.PI + ((37 * k) % 10) / 25;
    const distance = 64 + ((53 * k) % 46);
    return {
      x: Math.cos(angle) * distance,
      y: Math.sin(angle) * distance * 0.8 + 26,
      rotate: ((97 * k) % 540) - 270,
      delay: 0.32 + (k % 4) * 0.03,
      shape: shapes[k % 3]!,
      colour: colours[k % colours.length]!,
    };
  });
}

// ---------------------------------------------------------------------------------------------
// The chime

export interface ToneSpec {
  wave: OscillatorType;
  freq: number;
  offset: number;
  duration: number;
  volume: number;
  attack: number;
  glide?: number;
}

/** The notes of one chime; gold badges get a fuller chord. */
export function chimeTones(gold: boolean): ToneSpec[] {
  const tones: ToneSpec[] = [
    { wave: "sine", freq: 330, offset: 0.15, duration: 0.32, volume: 0.05, attack: 0.08, glide: 2.6 },
  ];
  const chord = gold ? [659.25, 830.61, 987.77, 1318.51] : [659.25, 987.77, 1318.51];
  chord.forEach((freq, k) => {
    const offset = 0.44 + 0.06 * k;
    tones.push({
      wave: "triangle",
      freq,
      offset,
      duration: 1.1 - 0.1 * k,
      volume: 0.13 - 0.015 * k,
      attack: 0.006,
    });
    tones.push({ wave: "sine", freq: freq * 2, offset, duration: 0.5, volume: 0.03, attack: 0.006 });
  });
  [2093, 2637, 3136, 2349, 2794, 3520].forEach((freq, k) =>
    tones.push({ wave: "sine", freq, offset: 0.62 + 0.07 * k, duration: 0.12, volume: 0.022, attack: 0.006 }),
  );
  tones.push({
    wave: "sine",
    freq: 2637,
    offset: 1.0,
    duration: 0.45,
    volume: 0.02,
    attack: 0.04,
    glide: 1.5,
  });
  return tones;
}

let audio: AudioContext | null = null;
let master: GainNode | null = null;

/** The app's one audio context, made at start; a suspended one resumes on the first press. */
export function startBadgeAudio(): void {
  if (audio || typeof AudioContext === "undefined") return;
  try {
    audio = new AudioContext();
  } catch {
    return;
  }
  master = audio.createGain();
  master.connect(audio.destination);
  if (audio.state === "suspended") {
    const resume = () => {
      void audio?.resume().catch(() => {});
      window.removeEventListener("pointerdown", resume, true);
      window.removeEventListener("keydown", resume, true);
    };
    window.addEventListener("pointerdown", resume, true);
    window.addEventListener("keydown", resume, true);
  }
}

export const badgeSoundMuted = (): boolean => readText(MUTED_KEY) === "1";

export function setBadgeSoundMuted(on: boolean): void {
  writeFlag(MUTED_KEY, on);
  if (on && audio && master) master.gain.setTargetAtTime(0, audio.currentTime, 0.02);
}

/** Plays the chime unless muted or the audio is not running. */
export function playChime(
  gold: boolean,
  ctx: AudioContext | null = audio,
  out: GainNode | null = master,
): void {
  if (!ctx || !out || ctx.state !== "running" || badgeSoundMuted()) return;
  out.gain.cancelScheduledValues(ctx.currentTime);
  out.gain.setValueAtTime(0.8, ctx.currentTime);
  const t0 = ctx.currentTime;
  for (const t of chimeTones(gold)) {
    const start = t0 + t.offset;
    const end = start + t.duration;
    const osc = ctx.createOscillator();
    osc.type = t.wave;
    osc.frequency.setValueAtTime(t.freq, start);
    if (t.glide) osc.frequency.exponentialRampToValueAtTime(t.freq * t.glide, end);
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.0001, start);
    gain.gain.exponentialRampToValueAtTime(t.volume, start + t.attack);
    gain.gain.exponentialRampToValueAtTime(0.0001, end);
    osc.connect(gain);
    gain.connect(out);
    osc.start(start);
    osc.stop(end + 0.02);
  }
}
