// What each rail section opens, its glyph, and whether its view exists in this build.
import type { FrameApi } from "../Frame";
import { EAGER_VIEWS, VIEWS } from "../views";

const GLYPHS: Record<string, string> = {
  library: "▤",
  discover: "◎",
  collections: "❏",
  social: "☺",
  organize: "▦",
  optimize: "◈",
  duplicates: "❐",
  pages: "✎",
  flows: "⇄",
  plugins: "✣",
  downloads: "⤓",
  share: "⇪",
  requests: "✉",
  settings: "⚙",
};

export function SectionIcon({ id }: { id: string }) {
  return (
    <span className="rail-icon" aria-hidden="true">
      {GLYPHS[id] ?? "▸"}
    </span>
  );
}

export function DrawerIcon() {
  return (
    <span className="rail-icon" aria-hidden="true">
      ☰
    </span>
  );
}

/** A section is drawn once the view it opens is part of the program. */
export const isBuilt = (id: string) => id in VIEWS || id in EAGER_VIEWS;

/** The frame's navigation operation for a section. */
export function navigationFor(frame: FrameApi, id: string): () => void {
  const ops: Record<string, () => void> = {
    library: frame.goLibrary,
    discover: frame.goDiscover,
    collections: frame.goCollections,
    social: frame.goSocial,
    organize: () => frame.goOrganize(),
    optimize: () => frame.goOptimize(),
    duplicates: frame.goDuplicates,
    pages: frame.goPages,
    flows: frame.goFlows,
    plugins: frame.goPlugins,
    downloads: frame.goDownloads,
    share: frame.goShare,
    requests: frame.goRequests,
    settings: frame.goSettings,
  };
  return ops[id] ?? (() => frame.setView(id));
}
