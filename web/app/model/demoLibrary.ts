// The library shown outside the desktop shell, where no folder can be read.

export interface DemoSeries {
  id: string;
  title: string;
  author: string;
  genre: string;
  kanji: string;
  bg: string;
  volumes: number;
  chapters: number;
  read: number;
  status: "ongoing" | "completed" | "hiatus" | "cancelled";
}

export const DEMO_LIBRARY: readonly DemoSeries[] = [
  {
    id: "lantern-road",
    title: "Lantern Road",
    author: "Mei Aranami",
    genre: "Adventure",
    kanji: "灯",
    bg: "#3b2a4d",
    volumes: 12,
    chapters: 104,
    read: 61,
    status: "ongoing",
  },
  {
    id: "salt-and-iron",
    title: "Salt and Iron",
    author: "Kenji Torude",
    genre: "Historical",
    kanji: "塩",
    bg: "#23404a",
    volumes: 18,
    chapters: 160,
    read: 160,
    status: "completed",
  },
  {
    id: "paper-moon-cafe",
    title: "Paper Moon Café",
    author: "Yui Hoshikawa",
    genre: "Slice of life",
    kanji: "月",
    bg: "#4a3a22",
    volumes: 7,
    chapters: 58,
    read: 12,
    status: "ongoing",
  },
  {
    id: "the-ninth-bell",
    title: "The Ninth Bell",
    author: "Rin Kusabe",
    genre: "Mystery",
    kanji: "鐘",
    bg: "#2b3350",
    volumes: 9,
    chapters: 81,
    read: 0,
    status: "hiatus",
  },
  {
    id: "glasswing",
    title: "Glasswing",
    author: "Tomo Sadahara",
    genre: "Fantasy",
    kanji: "翼",
    bg: "#1f4535",
    volumes: 15,
    chapters: 133,
    read: 90,
    status: "ongoing",
  },
  {
    id: "harbor-lights",
    title: "Harbor Lights",
    author: "Aoi Nemuro",
    genre: "Romance",
    kanji: "港",
    bg: "#4d2830",
    volumes: 5,
    chapters: 40,
    read: 40,
    status: "completed",
  },
  {
    id: "steel-orchard",
    title: "Steel Orchard",
    author: "Daichi Moriya",
    genre: "Science fiction",
    kanji: "鋼",
    bg: "#36363e",
    volumes: 11,
    chapters: 97,
    read: 33,
    status: "cancelled",
  },
  {
    id: "fox-at-the-gate",
    title: "Fox at the Gate",
    author: "Hana Kiriyu",
    genre: "Folklore",
    kanji: "狐",
    bg: "#4f3320",
    volumes: 4,
    chapters: 29,
    read: 5,
    status: "ongoing",
  },
];
