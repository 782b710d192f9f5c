// Settings: the reader's and the library's stored choices.
import { useCallback, useEffect, useRef, useState } from "react";
import { inDesktop } from "../app/bridge/bridge";
import { thumbCacheStats, type ThumbStats } from "../app/bridge/commands";
import { setThumbLimitMb, thumbLimitMb } from "../app/bridge/jobs";
import { readText, writeText } from "../app/bridge/storage";
import { COVER_CACHE_CHOICES, formatMb } from "./rules";
import { chooseFolder, useRoots } from "../app/roots/roots";
import { Choice, Row, SettingsSection, type Option } from "./rows";
import { FolderRow } from "./storedRows";

const READER_ROWS: { key: string; label: string; fallback: string; options: Option<string>[] }[] = [
  {
    key: "kavrel.reader.mode",
    label: "Page layout",
    fallback: "single",
    options: [
      { value: "single", label: "Single" },
      { value: "double", label: "Double" },
      { value: "webtoon", label: "Webtoon", note: "long strip" },
    ],
  },
  {
    key: "kavrel.reader.direction",
    label: "Reading direction",
    fallback: "ltr",
    options: [
      { value: "ltr", label: "Left to right" },
      { value: "rtl", label: "Right to left", note: "manga" },
    ],
  },
  {
    key: "kavrel.reader.fit",
    label: "Page fit",
    fallback: "page",
    options: [
      { value: "page", label: "Whole page" },
      { value: "width", label: "Fit width", note: "scroll" },
    ],
  },
];

const LIBRARY_ROWS: typeof READER_ROWS = [
  {
    key: "kavrel.library.view",
    label: "Default view",
    fallback: "grid",
    options: [
      { value: "grid", label: "Grid" },
      { value: "list", label: "List" },
    ],
  },
  {
    key: "kavrel.library.sort",
    label: "Default sort",
    fallback: "title",
    options: [
      { value: "title", label: "Title" },
      { value: "progress", label: "Progress" },
      { value: "chapters", label: "Chapters" },
    ],
  },
];

function StoredChoice({ row }: { row: (typeof READER_ROWS)[number] }) {
  const [value, setValue] = useState(() => readText(row.key) ?? row.fallback);
  return (
    <Row label={row.label}>
      <Choice
        label={row.label}
        value={value}
        options={row.options}
        onChange={(v) => {
          writeText(row.key, v);
          setValue(v);
        }}
      />
    </Row>
  );
}

export function ReaderSection() {
  return (
    <SettingsSection anchor="reader" title="Reader">
      {READER_ROWS.map((row) => (
        <StoredChoice key={row.key} row={row} />
      ))}
    </SettingsSection>
  );
}

export function LibrarySection() {
  const { roots } = useRoots();
  const [limit, setLimit] = useState(thumbLimitMb);
  const [stats, setStats] = useState<ThumbStats | null>(null);
  const alive = useRef(true);
  const refresh = useCallback(() => {
    void thumbCacheStats().then((s) => alive.current && setStats(s));
  }, []);
  useEffect(() => {
    alive.current = true;
    refresh();
    return () => void (alive.current = false);
  }, [refresh]);
  return (
    <SettingsSection anchor="library" title="Library">
      {LIBRARY_ROWS.map((row) => (
        <StoredChoice key={row.key} row={row} />
      ))}
      {inDesktop() && <FolderRow label="Manga folder" folder={roots[0] ?? ""} onChange={chooseFolder} />}
      <Row
        label="Cover cache size"
        note={
          (stats ? `${formatMb(stats.used_mb)} of ${formatMb(limit)} used. ` : "") +
          "Cached covers past this size are trimmed (least-recently-seen first) and regenerate the next time you view them."
        }
      >
        <Choice
          label="Cover cache size"
          options={COVER_CACHE_CHOICES}
          value={limit}
          onChange={(v) => {
            void setThumbLimitMb(v).then((mb) => {
              if (!alive.current) return;
              setLimit(mb);
              refresh();
            });
          }}
        />
      </Row>
    </SettingsSection>
  );
}
