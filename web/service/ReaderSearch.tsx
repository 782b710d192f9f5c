// A combo box that finds other readers of the service by user name and opens a profile. The
// Social page and profiles show it.
import { useEffect, useId, useRef, useState, type CSSProperties } from "react";

import { optionalAuthGet } from "../app/account/client";
import "./readerSearch.css";

export interface ReaderResult {
  username: string;
  image_url?: string;
  [field: string]: unknown;
}

interface Search {
  results: ReaderResult[];
  q: string;
  failed: boolean;
}

const IDLE: Search = { results: [], q: "", failed: false };

async function searchReaders(q: string): Promise<ReaderResult[]> {
  const res = await optionalAuthGet(`/api/profile/search?q=${encodeURIComponent(q)}`);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = (await res.json()) as { results?: unknown };
  return Array.isArray(body.results)
    ? body.results.filter(
        (r): r is ReaderResult =>
          !!r && typeof r === "object" && typeof (r as ReaderResult).username === "string",
      )
    : [];
}

export function ReaderSearch({
  onOpen,
  enabled = true,
  autoFocus = true,
  style,
}: {
  onOpen(username: string): void;
  enabled?: boolean;
  autoFocus?: boolean;
  style?: CSSProperties;
}) {
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [hi, setHi] = useState(-1);
  const [search, setSearch] = useState<Search>(IDLE);
  const input = useRef<HTMLInputElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const latest = useRef("");
  const listId = useId();
  const q = text.trim();

  // Turning the box off clears it (adjusted while rendering, not in an effect).
  const [wasEnabled, setWasEnabled] = useState(enabled);
  if (wasEnabled !== enabled) {
    setWasEnabled(enabled);
    if (!enabled) {
      setText("");
      setOpen(false);
    }
  }
  useEffect(() => {
    if (enabled && autoFocus) input.current?.focus();
  }, [enabled, autoFocus]);

  useEffect(() => {
    latest.current = q;
    if (q.length < 2) return;
    const t = setTimeout(() => {
      searchReaders(q).then(
        (results) => {
          if (latest.current !== q) return;
          setSearch({ results, q, failed: false });
          setHi(results.length > 0 ? 0 : -1);
        },
        () => {
          if (latest.current !== q) return;
          setSearch({ results: [], q, failed: true });
          setHi(-1);
        },
      );
    }, 250);
    return () => clearTimeout(t);
  }, [q]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [open]);

  const choose = (name: string) => {
    onOpen(name);
    setOpen(false);
    setText("");
  };
  // The search belongs to the current text once its answer came; until then it is searching.
  const results = search.q === q ? search.results : [];
  const done = search.q === q;
  const showList = open && q.length >= 2;

  return (
    <div className="rs-root" ref={root} style={style}>
      <input
        ref={input}
        type="search"
        className="kav-input rs-input"
        placeholder="Find a reader by username"
        aria-label="Find a reader by username"
        role="combobox"
        aria-expanded={showList}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={showList && hi >= 0 && results[hi] ? `${listId}-${hi}` : undefined}
        disabled={!enabled}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
        }}
        onFocus={() => setOpen(true)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            setOpen(true);
            setHi((h) => Math.min(results.length - 1, h + 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setHi((h) => Math.max(results.length > 0 ? 0 : -1, h - 1));
          } else if (e.key === "Enter") {
            e.preventDefault();
            const pick = hi >= 0 ? results[hi] : undefined;
            if (pick) choose(pick.username);
            else if (q.length >= 2) choose(q);
          } else if (e.key === "Escape" && open) {
            e.preventDefault();
            e.stopPropagation();
            setOpen(false);
          }
        }}
      />
      {showList && (
        <div className="rs-list" id={listId} role="listbox" aria-label="Readers">
          {results.map((r, i) => (
            <div
              key={r.username}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === hi}
              aria-label={r.username}
              className={"rs-option" + (i === hi ? " on" : "")}
              onMouseEnter={() => setHi(i)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => choose(r.username)}
            >
              {typeof r.image_url === "string" && /^https:\/\//i.test(r.image_url) ? (
                <img
                  className="rs-avatar"
                  src={r.image_url}
                  alt=""
                  width={26}
                  height={26}
                  referrerPolicy="no-referrer"
                />
              ) : (
                <span className="rs-avatar rs-letter" aria-hidden>
                  {r.username[0]?.toUpperCase()}
                </span>
              )}
              <span>{r.username}</span>
            </div>
          ))}
          {results.length === 0 && (
            <div className="rs-note">
              {done
                ? search.failed
                  ? `Press Enter to open ${q}'s profile.`
                  : "No public profile with that name."
                : "Searching…"}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
