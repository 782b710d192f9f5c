// The sixteen built-in mascot pictures: small 128 × 128 drawings made here as SVG data addresses,
// so a mascot never needs the network.

interface Look {
  bg: string;
  body: string;
  /** Extra shapes behind the face (ears, leaves…) and in front of it (cheeks, spots…). */
  back: string;
  front: string;
  eyes?: string;
}

const eyes = (fill = "#2b2118") =>
  `<circle cx="50" cy="66" r="5" fill="${fill}"/><circle cx="78" cy="66" r="5" fill="${fill}"/>`;
const smile = `<path d="M56 80q8 7 16 0" fill="none" stroke="#2b2118" stroke-width="3" stroke-linecap="round"/>`;
const cheeks = `<circle cx="40" cy="78" r="5" fill="#ff8fa3" opacity=".6"/><circle cx="88" cy="78" r="5" fill="#ff8fa3" opacity=".6"/>`;

const LOOKS: Record<string, Look> = {
  cat: {
    bg: "#ffe3c2",
    body: "#f2a65a",
    back: `<path d="M30 54 36 22 58 42ZM98 54 92 22 70 42Z" fill="#f2a65a"/>`,
    front: cheeks,
  },
  fox: {
    bg: "#ffd9c7",
    body: "#ec7a3c",
    back: `<path d="M28 58 32 18 60 42ZM100 58 96 18 68 42Z" fill="#ec7a3c"/>`,
    front: `<path d="M44 78q20 22 40 0q-20 10-40 0Z" fill="#fff4ea"/>`,
  },
  panda: {
    bg: "#e6eef2",
    body: "#ffffff",
    back: `<circle cx="36" cy="38" r="12" fill="#2b2b2b"/><circle cx="92" cy="38" r="12" fill="#2b2b2b"/>`,
    front: `<ellipse cx="50" cy="66" rx="9" ry="11" fill="#2b2b2b"/><ellipse cx="78" cy="66" rx="9" ry="11" fill="#2b2b2b"/>`,
    eyes: "#ffffff",
  },
  bunny: {
    bg: "#f5e6ff",
    body: "#fbf7ff",
    back: `<ellipse cx="48" cy="26" rx="9" ry="24" fill="#fbf7ff"/><ellipse cx="80" cy="26" rx="9" ry="24" fill="#fbf7ff"/><ellipse cx="48" cy="28" rx="4" ry="16" fill="#ffc2d4"/><ellipse cx="80" cy="28" rx="4" ry="16" fill="#ffc2d4"/>`,
    front: cheeks,
  },
  frog: {
    bg: "#e2f5d8",
    body: "#7cc46a",
    back: `<circle cx="44" cy="44" r="14" fill="#7cc46a"/><circle cx="84" cy="44" r="14" fill="#7cc46a"/><circle cx="44" cy="44" r="8" fill="#fff"/><circle cx="84" cy="44" r="8" fill="#fff"/>`,
    front: cheeks,
  },
  penguin: {
    bg: "#dceaf7",
    body: "#34495e",
    back: "",
    front: `<ellipse cx="64" cy="78" rx="26" ry="24" fill="#ffffff"/><path d="M58 74h12l-6 8Z" fill="#f5a623"/>`,
    eyes: "#ffffff",
  },
  bear: {
    bg: "#f1e4d4",
    body: "#a8744f",
    back: `<circle cx="34" cy="40" r="12" fill="#a8744f"/><circle cx="94" cy="40" r="12" fill="#a8744f"/>`,
    front: `<ellipse cx="64" cy="82" rx="14" ry="10" fill="#e3c7a6"/>`,
  },
  chick: {
    bg: "#fff6cc",
    body: "#ffd84d",
    back: `<path d="M60 30q4-12 10-2" fill="none" stroke="#f5b800" stroke-width="4"/>`,
    front: `<path d="M56 76h16l-8 9Z" fill="#f5892a"/>` + cheeks,
  },
  axolotl: {
    bg: "#ffe4ef",
    body: "#ffb3cf",
    back: `<path d="M26 56l-14-10M26 66l-16 0M26 76l-14 10M102 56l14-10M102 66l16 0M102 76l14 10" stroke="#ff7eaa" stroke-width="6" stroke-linecap="round"/>`,
    front: cheeks,
  },
  strawberry: {
    bg: "#ffe1e1",
    body: "#ef4b5b",
    back: `<path d="M44 34q20 12 40 0l-8 14h-24Z" fill="#4caf50"/>`,
    front: `<circle cx="46" cy="92" r="2" fill="#ffe08a"/><circle cx="82" cy="92" r="2" fill="#ffe08a"/><circle cx="64" cy="100" r="2" fill="#ffe08a"/>`,
  },
  peach: {
    bg: "#fff0e6",
    body: "#ffb38a",
    back: `<path d="M64 36q10-16 26-12q-10 12-26 12Z" fill="#6abf69"/>`,
    front: cheeks,
  },
  avocado: {
    bg: "#eaf5d9",
    body: "#9ccc65",
    back: "",
    front: `<circle cx="64" cy="88" r="13" fill="#8d6e4f"/>` + cheeks,
  },
  watermelon: {
    bg: "#e3f7e3",
    body: "#ff6b6b",
    back: "",
    front: `<path d="M26 96a40 40 0 0 0 76 0" fill="none" stroke="#4caf50" stroke-width="8"/><circle cx="52" cy="90" r="2.5" fill="#2b2118"/><circle cx="76" cy="90" r="2.5" fill="#2b2118"/>`,
  },
  lemon: {
    bg: "#fffbd6",
    body: "#ffe14d",
    back: `<path d="M64 30q8-10 18-6q-8 10-18 6Z" fill="#7cb342"/>`,
    front: cheeks,
  },
  onigiri: {
    bg: "#eef1f4",
    body: "#ffffff",
    back: "",
    front: `<rect x="42" y="86" width="44" height="22" rx="4" fill="#2e3b32"/>` + cheeks,
  },
  mushroom: {
    bg: "#f7e9e1",
    body: "#f4e3c8",
    back: `<path d="M18 62q46-64 92 0Z" fill="#e25a4a"/><circle cx="46" cy="44" r="6" fill="#fff"/><circle cx="80" cy="40" r="5" fill="#fff"/>`,
    front: "",
  },
};

const cache = new Map<string, string>();

/** The drawing of a mascot id as an image address; an unknown id draws the cat. */
export function mascotPicture(id: string): string {
  const look = LOOKS[id] ?? LOOKS.cat!;
  const key = LOOKS[id] ? id : "cat";
  let url = cache.get(key);
  if (!url) {
    const svg =
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128" width="128" height="128">` +
      `<rect width="128" height="128" fill="${look.bg}"/>${look.back}` +
      `<circle cx="64" cy="72" r="38" fill="${look.body}"/>${look.front}${eyes(look.eyes)}${smile}</svg>`;
    url = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
    cache.set(key, url);
  }
  return url;
}
