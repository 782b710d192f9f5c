import { beforeEach, describe, expect, it } from "vitest";

import { contrast, mix } from "../pieces/color";
import { backdropScrim, scrimOpacity, type ScrimColours } from "./backdrop";
import { ACCENT_LIMIT, accentOverrides, resetAccentsForTests, resolveCoverAccent } from "./coverAccent";
import { extractPalette, sampleAddress, type Pixel } from "./palette";

beforeEach(() => {
  localStorage.clear();
  resetAccentsForTests();
});

const fill = (p: Pixel, n = 200): Pixel[] => Array.from({ length: n }, () => p);

describe("backdrop scrim", () => {
  const dark: ScrimColours = { bg: "#101114", texts: ["#8a8f9a", "#7aa2ff"], dark: true };
  const light: ScrimColours = { bg: "#f6f6f8", texts: ["#5d6270", "#2a55c9"], dark: false };

  it("at strength 0 the picture lies under a full scrim", () => {
    expect(scrimOpacity(backdropScrim({ samples: ["#000000"], lightness: 0, palette: [] }, dark), 0)).toBe(1);
  });

  it("at strength 100 a picture too bright for the text still gets a scrim", () => {
    const bright = { samples: ["#ffffff", "#ffe066"], lightness: 0.95, palette: [] };
    const needed = backdropScrim(bright, dark);
    expect(needed).toBeGreaterThan(0.2);
    expect(scrimOpacity(needed, 100)).toBe(needed);
    // That amount is enough: the text meets 4.6 over the darkened, scrimmed picture.
    const shown = mix("#4d4d4d", dark.bg, needed);
    for (const t of dark.texts) expect(contrast(t, shown)).toBeGreaterThanOrEqual(4.5);
    expect(backdropScrim({ samples: ["#000000"], lightness: 0, palette: [] }, light)).toBeGreaterThan(0);
    expect(backdropScrim({ samples: [], lightness: 0.5, palette: [] }, dark)).toBe(0);
    expect(backdropScrim(bright, { ...dark, bg: "transparent" })).toBe(0.6);
  });
});

describe("cover colours", () => {
  it.each([
    ["greys", [...fill([128, 128, 128]), ...fill([90, 92, 95])]],
    ["near-black", fill([20, 8, 12])],
    ["near-white", fill([250, 246, 255])],
  ])("a cover of %s gives no accent", (_name, pixels) => {
    expect(extractPalette(pixels as Pixel[], 5)).toEqual([]);
  });

  it("takes the strongest hues at least 25° apart, clamped to an accent's lightness", () => {
    const palette = extractPalette(
      [...fill([200, 30, 40], 300), ...fill([210, 40, 30], 50), ...fill([30, 90, 220], 100)],
      5,
    );
    expect(palette).toHaveLength(2);
    expect(palette[0]).toMatch(/^#[0-9a-f]{6}$/);
    const overrides = accentOverrides(
      palette[0]!,
      { "--bg": "#101114", "--panel": "#16171b", "--card": "#1d1f24", "--card2": "#24262c" },
      true,
    );
    expect(contrast(overrides!["--accent-text"]!, "#1d1f24")).toBeGreaterThanOrEqual(4.5);
    expect(contrast(overrides!["--accent-solid"]!, "#ffffff")).toBeGreaterThanOrEqual(4.5);
    expect(accentOverrides("red-ish", {}, true)).toBeNull();
  });

  it("keeps the 400 newest accents; asking again for a stored one makes it the newest", async () => {
    const sample = async (url: string | Blob) => (String(url).endsWith("/0.jpg") ? "#aa3344" : "#3344aa");
    for (let i = 0; i <= ACCENT_LIMIT; i++)
      await resolveCoverAccent({ id: `s${i}`, coverImage: `/c/${i}.jpg` }, sample);
    let stored = Object.keys(JSON.parse(localStorage.getItem("kavrel.coverAccents")!));
    expect(stored).toHaveLength(ACCENT_LIMIT);
    expect(stored[0]).toBe("s1|/c/1.jpg");
    expect(stored.at(-1)).toBe(`s${ACCENT_LIMIT}|/c/${ACCENT_LIMIT}.jpg`);

    resetAccentsForTests(); // a new run: only the stored object knows them
    expect(await resolveCoverAccent({ id: "s1", coverImage: "/c/1.jpg" }, async () => null)).toBe("#3344aa");
    stored = Object.keys(JSON.parse(localStorage.getItem("kavrel.coverAccents")!));
    expect(stored.at(-1)).toBe("s1|/c/1.jpg");
    expect(stored).toHaveLength(ACCENT_LIMIT);
  });

  it("marks a sampled address so a copy cached without CORS is not reused", () => {
    expect(sampleAddress("http://h/x.jpg")).toBe("http://h/x.jpg?cx=1");
    expect(sampleAddress("reader://localhost/thumb?p=1")).toBe("reader://localhost/thumb?p=1&cx=1");
    expect(sampleAddress("blob:abc")).toBe("blob:abc");
  });
});
