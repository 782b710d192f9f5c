// Discover's filter panel: status, ownership, shown-only and added chips, the 18+ mode, and the labels and words to show or hide.
import { useMemo, useState, type ReactNode } from "react";
import { type CatalogRecord } from "../../app/catalog/match";
import { FilterChip } from "../../app/pieces/pieces";
import {
  addWord,
  cycleLabel,
  labelOptions,
  type HiddenRules,
  type LabelOption,
  type NsfwMode,
  type Ownership,
} from "./discover";
import type { PageState } from "./pageState";

const STATUSES = ["Ongoing", "Completed", "Hiatus", "Cancelled"];
const TAGS_SHOWN = 24;

export function FilterPanel({
  st,
  update,
  rules,
  setRules,
  mode,
  setMode,
  list,
  counts,
  ownedCount,
  followed,
  favorites,
  addedGroups,
  refreshing,
  refresh,
}: {
  st: PageState;
  update(patch: Partial<PageState>): void;
  rules: HiddenRules;
  setRules(r: HiddenRules): void;
  mode: NsfwMode;
  setMode(m: NsfwMode): void;
  list: readonly CatalogRecord[];
  counts: { shown: number; hidden: number };
  ownedCount: number;
  followed: number;
  favorites: number;
  addedGroups: { label: string; count: number }[];
  refreshing: boolean;
  refresh(): void;
}) {
  const options = useMemo(() => labelOptions(list), [list]);
  const [find, setFind] = useState("");
  const [allTags, setAllTags] = useState(false);
  const [word, setWord] = useState("");
  const totalLabels = options.genres.length + options.tags.length;
  const f = find.trim().toLowerCase();
  const match = (o: LabelOption) => !f || o.label.toLowerCase().includes(f);
  const genres = options.genres.filter(match);
  const isSet = (l: string) =>
    rules.include.some((x) => x.toLowerCase() === l.toLowerCase()) ||
    rules.genres.some((x) => x.toLowerCase() === l.toLowerCase());
  let tags = options.tags.filter(match);
  const trimmed = !f && options.tags.length > TAGS_SHOWN && !allTags;
  if (trimmed) {
    const top = new Set([...options.tags].sort((a, b) => b.count - a.count).slice(0, TAGS_SHOWN));
    tags = options.tags.filter((t) => top.has(t) || isSet(t.label));
  }
  const something = rules.include.length + rules.genres.length + rules.words.length > 0;
  const labelChip = (o: LabelOption) => {
    const inc = rules.include.some((x) => x.toLowerCase() === o.label.toLowerCase());
    const hid = rules.genres.some((x) => x.toLowerCase() === o.label.toLowerCase());
    return (
      <button
        key={o.label}
        type="button"
        className={"kav-chip dc-label" + (inc ? " on" : "") + (hid ? " hidden-label" : "")}
        aria-pressed={inc ? "true" : hid ? "mixed" : "false"}
        aria-label={`${o.label}, ${o.count} series${inc ? ", shown only" : hid ? ", hidden" : ""}`}
        onClick={() => setRules(cycleLabel(rules, o.label))}
      >
        {hid && <span aria-hidden="true">⊘ </span>}
        {o.label}
        {o.adult && (
          <span className="dc-adult-mark" title="Counts as 18+">
            18+
          </span>
        )}
        <span className="kav-chip-count">{o.count}</span>
      </button>
    );
  };
  return (
    <div className="dc-filters" id="dc-filters" role="region" aria-label="Filters">
      <FilterGroup name="Status">
        {["all", ...STATUSES].map((s) => (
          <FilterChip key={s} on={st.status === s} onClick={() => update({ status: s })}>
            {s === "all" ? "Any" : s}
          </FilterChip>
        ))}
      </FilterGroup>
      <FilterGroup name="Library">
        {(
          [
            ["all", "All", undefined],
            ["owned", "In library", ownedCount],
            ["missing", "Not owned", undefined],
          ] as [Ownership, string, number | undefined][]
        ).map(([id, label, count]) => (
          <FilterChip
            key={id}
            on={st.ownership === id}
            count={count}
            onClick={() => update({ ownership: id })}
          >
            {label}
          </FilterChip>
        ))}
      </FilterGroup>
      <FilterGroup name="Show only">
        <FilterChip
          on={st.followingOnly}
          count={followed}
          tip="Series you follow (bell)"
          onClick={() => update({ followingOnly: !st.followingOnly })}
        >
          Following
        </FilterChip>
        <FilterChip
          on={st.favoritesOnly}
          count={favorites}
          tip="Series you hearted"
          onClick={() => update({ favoritesOnly: !st.favoritesOnly })}
        >
          Favorites
        </FilterChip>
        <FilterChip
          on={st.verifiedOnly}
          tip="Series whose volume ranges have been checked"
          onClick={() => update({ verifiedOnly: !st.verifiedOnly })}
        >
          Verified
        </FilterChip>
      </FilterGroup>
      {addedGroups.length > 0 && (
        <FilterGroup name="Added">
          <FilterChip on={st.addedRange === "all"} onClick={() => update({ addedRange: "all" })}>
            Any time
          </FilterChip>
          {addedGroups.map((g) => (
            <FilterChip
              key={g.label}
              on={st.addedRange === g.label}
              count={g.count}
              onClick={() => update({ addedRange: g.label })}
            >
              {g.label}
            </FilterChip>
          ))}
        </FilterGroup>
      )}
      <FilterGroup name="18+ series">
        <FilterChip
          on={mode === "show"}
          tip="Show 18+ series and their covers as they are"
          onClick={() => setMode("show")}
        >
          Show
        </FilterChip>
        <FilterChip
          on={mode === "blur"}
          tip="Blur the covers of series marked adult or tagged Hentai, Nudity and similar"
          onClick={() => setMode("blur")}
        >
          Blur covers
        </FilterChip>
        <FilterChip
          on={mode === "hide"}
          tip="Leave 18+ series out of Discover"
          onClick={() => setMode("hide")}
        >
          Hide
        </FilterChip>
      </FilterGroup>
      <div className="dc-fgroup dc-labels">
        <div className="dc-fname">
          Genres and tags
          {something && (
            <button
              type="button"
              className="kav-link"
              onClick={() => setRules({ ...rules, include: [], genres: [], words: [] })}
            >
              Reset
            </button>
          )}
        </div>
        <p className="dc-muted">
          Click once to show only series with it, twice to hide it, again to reset.
          {something && ` ${counts.shown} series shown`}
          {something && counts.hidden > 0 && `, ${counts.hidden} hidden`}
        </p>
        {rules.include.length > 1 && (
          <div className="dc-match" role="group" aria-label="Show series with">
            <span>Show series with</span>
            <FilterChip on={rules.match === "all"} onClick={() => setRules({ ...rules, match: "all" })}>
              all of them
            </FilterChip>
            <FilterChip on={rules.match === "any"} onClick={() => setRules({ ...rules, match: "any" })}>
              any of them
            </FilterChip>
          </div>
        )}
        {totalLabels > 12 && (
          <input
            className="kav-input dc-find"
            type="search"
            placeholder="Find a genre or tag"
            aria-label="Find a genre or tag"
            value={find}
            onChange={(e) => setFind(e.target.value)}
          />
        )}
        {genres.length > 0 && (
          <>
            <div className="dc-fsub">{`Genres · ${genres.length}`}</div>
            <div className="dc-chipset">{genres.map(labelChip)}</div>
          </>
        )}
        {options.tags.length === 0 ? (
          <p className="dc-muted">
            The loaded catalog has no tags yet.{" "}
            <button type="button" className="kav-link" disabled={refreshing} onClick={refresh}>
              {refreshing ? "Refreshing…" : "Refresh catalog"}
            </button>
          </p>
        ) : (
          <>
            <div className="dc-fsub">
              {trimmed
                ? `Most used tags · ${tags.length} of ${options.tags.length}`
                : `Tags · ${tags.length}`}
              {!f && options.tags.length > TAGS_SHOWN && (
                <button type="button" className="kav-link" onClick={() => setAllTags((a) => !a)}>
                  {allTags ? "Show fewer" : `Show all ${options.tags.length} tags`}
                </button>
              )}
            </div>
            <div className="dc-chipset">{tags.map(labelChip)}</div>
          </>
        )}
      </div>
      <div className="dc-fgroup">
        <div className="dc-fname">Hide words</div>
        <p className="dc-muted">
          For anything without a tag: hides series whose title or description mentions a word or phrase.
        </p>
        <form
          className="dc-word"
          onSubmit={(e) => {
            e.preventDefault();
            setRules(addWord(rules, word));
            setWord("");
          }}
        >
          <input
            className="kav-input"
            placeholder="Add a word or phrase"
            aria-label="Add a word or phrase"
            value={word}
            onChange={(e) => setWord(e.target.value)}
          />
          <button type="submit" className="kav-btn" disabled={!word.trim()}>
            Hide
          </button>
        </form>
        {rules.words.length > 0 && (
          <div className="dc-chipset">
            {rules.words.map((w) => (
              <button
                key={w}
                type="button"
                className="kav-chip on"
                title={`Stop hiding “${w}”`}
                aria-label={`Stop hiding “${w}”`}
                onClick={() => setRules({ ...rules, words: rules.words.filter((x) => x !== w) })}
              >
                {w} <span aria-hidden="true">×</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function FilterGroup({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="dc-fgroup" role="group" aria-label={name}>
      <div className="dc-fname">{name}</div>
      <div className="dc-chipset">{children}</div>
    </div>
  );
}
