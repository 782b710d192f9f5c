import { beforeEach, describe, expect, it, vi } from "vitest";

import {
  BADGES,
  badgeProgress,
  chimeTones,
  confetti,
  defaultFeatured,
  earnedBadges,
  featuredBadges,
  newBadgesSinceLastSeen,
  playChime,
  progressText,
  setBadgeSoundMuted,
  stillToEarn,
  toggleFeatured,
} from "./badges";

beforeEach(() => localStorage.clear());

describe("badges", () => {
  it("reads both shapes of earned badges, in definition order, ignoring unknown ids", () => {
    const map = { chapters_100: 1_700_000_000, nope: 5, beta: "2026-01-02T00:00:00Z" };
    expect(earnedBadges(map).map((b) => [b.id, b.at])).toEqual([
      ["beta", Date.parse("2026-01-02T00:00:00Z")],
      ["chapters_100", 1_700_000_000_000],
    ]);
    expect(earnedBadges([{ id: "curator" }, { id: "ghost", at: 1 }]).map((b) => [b.id, b.at])).toEqual([
      ["curator", null],
    ]);
    expect(BADGES).toHaveLength(19);
    // Secret ones are never listed as still to earn, earned ones neither.
    const left = stillToEarn(map).map((b) => b.id);
    expect(left).toHaveLength(19 - 4 - 2);
    expect(left).not.toContain("team");
    expect(left).not.toContain("beta");
  });

  it("features at most three, the first three earned when none are chosen", () => {
    const earned = { streak_7: 1, beta: 1, curator: 1, contributor: 1 };
    expect(defaultFeatured(earned)).toEqual(["beta", "contributor", "curator"]);
    expect(toggleFeatured(["a", "b", "c"], "d")).toEqual(["a", "b", "c"]);
    expect(toggleFeatured(["a", "b", "c"], "b")).toEqual(["a", "c"]);
    // A chosen id that is not earned is not drawn.
    expect(featuredBadges(earned, ["streak_7", "team"]).map((b) => b.id)).toEqual(["streak_7"]);
  });

  it("shows goal progress capped at the goal, and contributions only when counted", () => {
    const figures = { chapters: 140, completed: 3, streak: 2, approved: null };
    expect(progressText(badgeProgress("chapters_100", figures)!)).toBe("100 / 100 chapters");
    expect(progressText(badgeProgress("chapters_1000", figures)!)).toBe("140 / 1000 chapters");
    expect(progressText(badgeProgress("streak_7", figures)!)).toBe("2 / 7 days in a row");
    expect(badgeProgress("contributor", figures)).toBeNull();
    expect(progressText(badgeProgress("archivist", { ...figures, approved: 4 })!)).toBe("4 / 25 approved");
    expect(badgeProgress("beta", figures)).toBeNull();
  });

  it("celebrates nothing on a device's first look, then each new badge once", () => {
    expect(newBadgesSinceLastSeen({ beta: 1 })).toEqual([]);
    expect(JSON.parse(localStorage.getItem("kavrel.badges.seen")!)).toEqual(["beta"]);
    expect(newBadgesSinceLastSeen({ beta: 1, streak_7: 2, ghost: 3 }).map((b) => b.id)).toEqual(["streak_7"]);
    expect(newBadgesSinceLastSeen({ beta: 1, streak_7: 2 })).toEqual([]);
  });

  it("lays the confetti out as drawn: 18 bits, shapes in turn", () => {
    const bits = confetti({ hue: 200 });
    expect(bits).toHaveLength(18);
    expect(bits.slice(0, 3).map((b) => b.shape)).toEqual(["round", "square", "bar"]);
    // Bit 1: angle 2π/18 + (37 mod 10)/25, distance 64 + (53 mod 46) = 71, rotation 97 − 270.
    const a = (1 / 18) * 2 * Math.PI + 7 / 25;
    expect(bits[1]!.x).toBeCloseTo(Math.cos(a) * 71);
    expect(bits[1]!.rotate).toBe(-173);
    expect(bits[3]!.delay).toBeCloseTo(0.41);
  });
});

describe("chime", () => {
  function fakeAudio(state: AudioContextState = "running") {
    const started: number[] = [];
    const param = () => ({
      setValueAtTime: vi.fn(),
      exponentialRampToValueAtTime: vi.fn(),
      cancelScheduledValues: vi.fn(),
      setTargetAtTime: vi.fn(),
    });
    const ctx = {
      state,
      currentTime: 10,
      createOscillator: () => ({
        type: "",
        frequency: param(),
        connect: vi.fn(),
        start: (t: number) => started.push(t),
        stop: vi.fn(),
      }),
      createGain: () => ({ gain: param(), connect: vi.fn() }),
    };
    const out = { gain: param() };
    return { ctx: ctx as unknown as AudioContext, out: out as unknown as GainNode, started };
  }

  it("plays the tones unless muted or the context is not running", () => {
    expect(chimeTones(false)).toHaveLength(1 + 3 * 2 + 6 + 1);
    expect(chimeTones(true)).toHaveLength(1 + 4 * 2 + 6 + 1);
    const a = fakeAudio();
    playChime(false, a.ctx, a.out);
    expect(a.started).toHaveLength(14);
    expect(a.started[0]).toBeCloseTo(10.15);
    const b = fakeAudio("suspended");
    playChime(false, b.ctx, b.out);
    expect(b.started).toHaveLength(0);
    setBadgeSoundMuted(true);
    const c = fakeAudio();
    playChime(true, c.ctx, c.out);
    expect(c.started).toHaveLength(0);
  });
});
