// WCAG contrast read off the page: the colours come from getComputedStyle, the ground behind a
// text from its own and its ancestors' backgrounds (translucent ones blended in), and the ratio
// from the relative luminance. The functions run in the page (app.evaluate), so each is whole.

/**
 * Every visible text under `root` (a selector) whose contrast is below 4.5:1, or 3:1 for large
 * text (24 px, or 18.66 px bold) and lone symbols (icons), as {text, colour, ground, ratio,
 * where}. Text on a picture or a gradient has no ground to compute and is left out; so are the
 * text of disabled controls and whatever is inside `skip` (a selector; checked on its own).
 */
export function lowContrastTexts(root, skip = "") {
  const parse = (c) => {
    let m = /^rgba?\(([^)]*)\)$/.exec(c);
    if (m) {
      const p = m[1]
        .split(/[\s,/]+/)
        .filter(Boolean)
        .map(Number);
      return [p[0] / 255, p[1] / 255, p[2] / 255, p.length > 3 ? p[3] : 1];
    }
    m = /^color\(srgb ([^)]*)\)$/.exec(c);
    if (m) {
      const p = m[1]
        .split(/[\s/]+/)
        .filter(Boolean)
        .map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    }
    return null;
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const lin = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const lum = (c) => 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  const ratio = (a, b) => {
    const x = lum(a);
    const y = lum(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  const hex = (c) =>
    "#" +
    c
      .slice(0, 3)
      .map((v) =>
        Math.round(v * 255)
          .toString(16)
          .padStart(2, "0"),
      )
      .join("");
  /**
   * The opaque ground behind the element and the ancestor that gives it, or null when a picture
   * or gradient is part of it.
   */
  const groundOf = (el) => {
    const layers = [];
    let from = null;
    for (let e = el; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.backgroundImage !== "none") return null;
      const c = parse(cs.backgroundColor);
      if (c && c[3] > 0) {
        layers.push(c);
        if (c[3] >= 1) {
          from = e;
          break;
        }
      }
    }
    let g = [1, 1, 1, 1];
    for (const l of layers.reverse()) g = over(l, g);
    return { colour: g, from };
  };
  const picture = (e) =>
    ["IMG", "CANVAS", "VIDEO"].includes(e.tagName) || /url\(/.test(getComputedStyle(e).backgroundImage);
  const out = [];
  const top = document.querySelector(root);
  if (!top) return out;
  const walker = document.createTreeWalker(top, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || seen.has(el) || !n.textContent.trim()) continue;
    seen.add(el);
    if (el.closest(":disabled, [aria-disabled=true], [hidden], svg, option, noscript")) continue;
    if (skip && el.closest(skip)) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1 || r.bottom < 0 || r.top > innerHeight) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility !== "visible") continue;
    const found = groundOf(el);
    if (!found) continue;
    // A picture drawn between the text and that ground (a cover, a backdrop) is its real ground.
    const cx = Math.min(Math.max(r.left + 2, 0), innerWidth - 1);
    const cy = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
    const stack = document.elementsFromPoint(cx, cy);
    const i = stack.indexOf(el);
    const below = i >= 0 ? stack.slice(i + 1) : [];
    const end = found.from ? below.indexOf(found.from) : below.length;
    const between = below.slice(0, end < 0 ? below.length : end);
    if (between.some((b) => !b.contains(el) && picture(b))) continue;
    const ground = found.colour;
    let colour = parse(cs.color);
    if (!colour) continue;
    let opacity = 1;
    for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    colour = [...colour.slice(0, 3), colour[3] * opacity];
    const shown = over(colour, ground);
    const size = parseFloat(cs.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(cs.fontWeight) >= 700);
    // A lone symbol drawn as text is an icon: 3:1 like any other graphic.
    const icon = /^[^\p{L}\p{N}]{1,2}$/u.test(n.textContent.trim());
    const q = ratio(shown, ground);
    if (q < (large || icon ? 3 : 4.5) - 0.01)
      out.push({
        text: n.textContent.trim().slice(0, 40),
        colour: hex(shown),
        ground: hex(ground),
        ratio: Math.round(q * 100) / 100,
        where: el.className && typeof el.className === "string" ? el.className : el.tagName,
      });
  }
  return out;
}

/**
 * Each rail button's icon against the spotlight's art layer under the rail: its mark, and its
 * worst contrast (0 when it is drawn light off the layer, or in the rail's colours on it): on
 * the layer, against the brightest and the darkest picture the layer can show; across its edge,
 * against the button's own ground; clear of it, 99 (the rail's own colours, checked by
 * lowContrastTexts).
 */
export function railIcons() {
  const lin = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const lum = (c) => 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
  const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const rgb = (text) => {
    const p = /rgba?\(([^)]*)\)/
      .exec(text)[1]
      .split(/[\s,/]+/)
      .filter(Boolean)
      .map(Number);
    return [p[0] / 255, p[1] / 255, p[2] / 255, p.length > 3 ? p[3] : 1];
  };
  const rail = document.querySelector(".kav-rail");
  const top = rail.getBoundingClientRect().top;
  const on = rail.hasAttribute("data-spotlight-art");
  const depth = on ? parseFloat(rail.style.getPropertyValue("--spot-art-height")) : 0;
  const layer = getComputedStyle(rail, "::before");
  // The brightest the layer gets: a white picture under its shade, through its filter.
  const bright = Number(/brightness\(([\d.]+)\)/.exec(layer.filter)?.[1] ?? 1);
  const shade = on ? rgb(layer.backgroundImage)[3] : 0;
  const brightest = [1, 1, 1].map((v) => v * (1 - shade) * bright);
  const darkest = [0, 0, 0];
  return [...rail.querySelectorAll(".rail-btn")].map((b) => {
    const r = b.getBoundingClientRect();
    const icon = b.querySelector(".rail-icon") ?? b;
    const colour = rgb(getComputedStyle(icon).color);
    const mark = b.getAttribute("data-over-art");
    const ground = rgb(getComputedStyle(b).backgroundColor);
    let worst;
    if (mark === "1") {
      // Wholly on the layer, above its foot.
      worst = r.bottom <= top + depth - 8 ? Math.min(ratio(colour, brightest), ratio(colour, darkest)) : 0;
    } else if (mark === "edge") {
      worst = ground[3] === 1 ? ratio(colour, ground) : 0;
    } else {
      // Clear of the layer, on the rail's own ground.
      worst = r.top >= top + depth ? 99 : 0;
    }
    return { label: b.getAttribute("aria-label"), mark, worst: Math.round(worst * 100) / 100, depth };
  });
}
