import { act, renderHook } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { dispatchAppEvent } from "../bridge/appEvents";

import {
  applyAccessibility,
  applyTheme,
  contrastReport,
  customThemeCss,
  deriveThemeVars,
  normalizeTheme,
  parseThemeShareCode,
  randomTheme,
  resolveTheme,
  setTheme,
  setUiScale,
  themeShareCode,
  type CustomTheme,
} from "./theme";
import { useThemeState } from "./themeState";

// An independent WCAG 2 computation over the hex text, so the palette is not judged by its own maths.
function wcag(a: string, b: string): number {
  const lum = (hex: string) => {
    const [r, g, bl] = [1, 3, 5].map((i) => {
      const c = parseInt(hex.slice(i, i + 2), 16) / 255;
      return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * bl!;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x! + 0.05) / (y! + 0.05);
}

let prefersLight = false;
beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = "";
  document.head.querySelector("#kavrel-custom-theme")?.remove();
  prefersLight = false;
  vi.stubGlobal("matchMedia", (q: string) => ({
    matches: q.includes("light") ? prefersLight : false,
    addEventListener: () => {},
  }));
});
afterEach(() => vi.unstubAllGlobals());

describe("custom themes", () => {
  it("normalises fields and reads share codes", () => {
    expect(
      normalizeTheme({
        base: "sepia",
        accent: " #ABC",
        tint: "12.6",
        warmth: -300,
        depth: null,
        success: "zz",
      }),
    ).toEqual({
      base: "dark",
      accent: "#aabbcc",
      tint: 13,
      warmth: -100,
      depth: 50,
      success: null,
      danger: null,
    });
    const cases: [string, Partial<CustomTheme> | null][] = [
      [
        "KAV2-d-9b7bea-35-0-50-x-x",
        { base: "dark", accent: "#9b7bea", tint: 35, warmth: 0, depth: 50, success: null },
      ],
      [
        "  kav2-L-9B7BEA-10--40-70-43C49B-x ",
        { base: "light", accent: "#9b7bea", warmth: -40, success: "#43c49b" },
      ],
      ["KAV2-d-9b7bea-200-0-50-x-x", { tint: 100 }],
      ["KAV2-d-9b7bea-1000-0-50-x-x", null],
      ["KAV-l-112233-20", { base: "light", accent: "#112233", tint: 20, warmth: 0, depth: 50 }],
      ["KAV3-d-9b7bea-35-0-50-x-x", null],
      ["", null],
    ];
    for (const [code, expected] of cases) {
      const parsed = parseThemeShareCode(code);
      if (expected === null) expect(parsed, code).toBeNull();
      else expect(parsed, code).toMatchObject(expected);
    }
    const t = normalizeTheme({
      base: "light",
      accent: "#123456",
      tint: 5,
      warmth: -7,
      depth: 80,
      danger: "#ff0000",
    });
    expect(themeShareCode(t)).toBe("KAV2-l-123456-5--7-80-x-ff0000");
    expect(parseThemeShareCode(themeShareCode(t))).toEqual(t);
  });

  it("reaches the contrast minima over a sweep of accents on both bases", () => {
    const accents = [
      "#ffffff",
      "#fefefe",
      "#ffff00",
      "#00ffff",
      "#000000",
      "#101010",
      "#ff0000",
      "#0000ff",
      "#9b7bea",
    ];
    for (let h = 0; h < 360; h += 30)
      accents.push(`#${((h * 0x10101 * 7) % 0xffffff).toString(16).padStart(6, "0")}`);
    for (const base of ["dark", "light"] as const) {
      for (const accent of accents) {
        // The parameters span the builder's presets and random themes.
        for (const [tint, warmth, depth] of [
          [0, 0, 50],
          [35, 0, 50],
          [60, 60, 80],
          [45, -60, 30],
        ]) {
          const v = deriveThemeVars(normalizeTheme({ base, accent, tint, warmth, depth }));
          const surfaces = [v["--bg"]!, v["--panel"]!, v["--card"]!, v["--card2"]!, v["--shell"]!];
          const at = `${base} ${accent} ${tint}/${warmth}/${depth}`;
          for (const s of surfaces) {
            expect(wcag(v["--text"]!, s), at).toBeGreaterThanOrEqual(6.95);
            for (const name of ["--dim", "--faint", "--accent-text", "--danger", "--green"])
              expect(wcag(v[name]!, s), `${name} on ${s}, ${at}`).toBeGreaterThanOrEqual(4.45);
          }
          expect(wcag("#ffffff", v["--accent-solid"]!), at).toBeGreaterThanOrEqual(4.45);
          expect(v["color-scheme"]).toBe(base);
        }
      }
    }
  });

  it("the built-in themes' texts reach 4.5:1 on every surface, the rail and title bar's too", () => {
    const indexCss = readFileSync(`${__dirname}/index.css`, "utf8");
    const rule = (selector: string) => {
      const at = indexCss.indexOf(selector + " {");
      const body = indexCss.slice(at, indexCss.indexOf("}", at));
      return Object.fromEntries(
        [...body.matchAll(/(--[\w-]+):\s*(#[0-9a-f]{6})\b/gi)].map((m) => [m[1], m[2]]),
      );
    };
    const dark = rule(":root");
    const low: string[] = [];
    for (const name of ["dark", "light", "pink", "blue"]) {
      const v = { ...dark, ...(name === "dark" ? {} : rule(`:root[data-theme="${name}"]`)) };
      for (const ground of ["--bg", "--panel", "--card", "--card2", "--shell"])
        for (const text of ["--text", "--dim", "--faint", "--accent-text", "--danger", "--green"])
          if (wcag(v[text]!, v[ground]!) < 4.5) low.push(`${name}: ${text} on ${ground}`);
      if (wcag("#ffffff", v["--accent-solid"]!) < 4.5) low.push(`${name}: white on --accent-solid`);
    }
    expect(low).toEqual([]);
  });

  it("reports contrast and writes the variables in two rules", () => {
    const v = deriveThemeVars(normalizeTheme({ accent: "#f0f0a0" }));
    const report = contrastReport(v);
    expect(report.map((r) => r.label)).toEqual([
      "Titles and main text",
      "Secondary text (dates, counts)",
      "Links and accent-coloured text",
      "Labels on coloured buttons",
    ]);
    expect(report[3]!.ratio).toBeGreaterThanOrEqual(4.5);
    const css = customThemeCss(v);
    const [strict, loose] = css.split(':root[data-theme="custom"]:not(.high-contrast)');
    expect(strict).toContain(`  --text: ${v["--text"]};\n`);
    expect(strict).not.toContain("--dim:");
    expect(loose).toContain(`  --dim: ${v["--dim"]};`);
    expect(loose).toContain("--faint:");
    expect(loose).toContain("--line:");
  });

  it("makes random themes within their ranges", () => {
    let seed = 1;
    const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    for (let i = 0; i < 20; i++) {
      const t = randomTheme(i % 2 ? "light" : "dark", random);
      expect(t.tint).toBeGreaterThanOrEqual(10);
      expect(t.tint).toBeLessThanOrEqual(60);
      expect(Math.abs(t.warmth)).toBeLessThanOrEqual(60);
      expect(t.accent).toMatch(/^#[0-9a-f]{6}$/);
    }
  });
});

describe("applying", () => {
  it("follows the system with the auto pair; a deleted saved theme falls back to the plain theme", () => {
    localStorage.setItem(
      "kavrel.theme.saved",
      JSON.stringify([{ id: "abc12345", name: "Mine", accent: "#2fb3c4" }, { name: "no id" }]),
    );
    localStorage.setItem("kavrel.theme.autoPair", JSON.stringify({ light: "pink", dark: "saved:abc12345" }));
    applyTheme("auto");
    expect(document.documentElement.dataset.theme).toBe("custom");
    expect(document.getElementById("kavrel-custom-theme")?.textContent).toContain(
      ':root[data-theme="custom"]',
    );
    prefersLight = true;
    expect(resolveTheme("auto").name).toBe("pink");
    prefersLight = false;
    localStorage.setItem("kavrel.theme.saved", "[]");
    applyTheme("auto");
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(resolveTheme("nonsense").name).toBe("dark");
    expect(setTheme("purple")).toBe("dark");
    expect(localStorage.getItem("kavrel.theme")).toBe("dark");
  });

  it("applies the interface scale, reduced motion and high contrast", () => {
    const root = document.createElement("div");
    root.id = "root";
    document.body.appendChild(root);
    for (const [stored, zoom] of [
      ["300", "150%"],
      ["abc", ""],
      ["90", "90%"],
    ]) {
      localStorage.setItem("kavrel.a11y.uiScale", stored!);
      applyAccessibility();
      expect(root.style.zoom).toBe(zoom);
    }
    expect(setUiScale(42)).toBe(80);
    localStorage.setItem("kavrel.a11y.reduceMotion", "1");
    localStorage.setItem("kavrel.a11y.contrast", "1");
    applyAccessibility();
    expect([...document.documentElement.classList].sort()).toEqual(["high-contrast", "reduce-motion"]);
    root.remove();
  });
});

describe("theme state", () => {
  it("stores through its setters and re-reads everything after a settings sync", () => {
    const { result } = renderHook(() => useThemeState());
    expect(result.current.theme).toBe("auto");
    act(() => result.current.setTheme("blue"));
    expect(result.current.theme).toBe("blue");
    expect(document.documentElement.dataset.theme).toBe("blue");
    act(() => result.current.setCustom({ accent: "#ABCDEF", tint: 500 }));
    expect(result.current.custom).toMatchObject({ accent: "#abcdef", tint: 100 });
    localStorage.setItem("kavrel.theme", "pink");
    localStorage.setItem("kavrel.theme.font", "serif");
    act(() => dispatchAppEvent("kavrel:settings-synced"));
    expect(result.current.theme).toBe("pink");
    expect(result.current.font).toBe("serif");
    expect(document.documentElement.dataset.theme).toBe("pink");
  });
});
