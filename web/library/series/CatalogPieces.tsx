// What the catalogue adds to a series page: the chips that open the series elsewhere, and the
// related and similar series of its Related and Similar tabs.
import { useEffect, useState } from "react";

import { seriesPagePath, titleKey, type CatalogRecord } from "../../app/catalog/match";
import { serviceOrigin } from "../../app/bridge/deployment";
import {
  dedupeSources,
  orderSources,
  preferredSources,
  sourceLabel,
  type Source,
} from "../../app/sources/matching";
import { openOnSource } from "../../app/sources/sourceSearch";
import { openUrl } from "../../app/plugins/opener";
import type { SeriesCard } from "../../app/Frame";
import { listSources, pingSuwayomi } from "../../app/sources/suwayomi";

const NOT_FOUND_MS = 2600;

/** The installed sources, one per name, in the user's order; none while Suwayomi doesn't answer. */
function useChipSources(enabled: boolean): Source[] {
  const [sources, setSources] = useState<Source[]>([]);
  useEffect(() => {
    if (!enabled) return;
    let wanted = true;
    void (async () => {
      if (!(await pingSuwayomi(undefined, { wake: false })).connected) return;
      const list = await listSources().catch((): Source[] => []);
      if (wanted) setSources(orderSources(dedupeSources(list), preferredSources()));
    })();
    return () => {
      wanted = false;
      setSources([]);
    };
  }, [enabled]);
  return enabled ? sources : [];
}

function SourceChip({ record, source }: { record: CatalogRecord; source: Source }) {
  const [state, setState] = useState<"idle" | "busy" | "missing">("idle");
  useEffect(() => {
    if (state !== "missing") return;
    const t = setTimeout(() => setState("idle"), NOT_FOUND_MS);
    return () => clearTimeout(t);
  }, [state]);
  const name = sourceLabel(source);
  return (
    <button
      type="button"
      className={"ser-chip" + (state === "missing" ? " missing" : "")}
      title={
        state === "missing"
          ? `${name} — this series wasn't found on this source`
          : `Open this series on ${name}`
      }
      disabled={state === "busy"}
      onClick={async () => {
        setState("busy");
        const found = await openOnSource(record, source).catch(() => false);
        setState(found ? "idle" : "missing");
      }}
    >
      {state === "busy" && <span className="kav-spinner ser-chip-spin" aria-hidden="true" />}
      {state === "missing" ? "Not found" : name}
    </button>
  );
}

/** "Kavrel" and, while the release tracker is on and Suwayomi answers, one chip per source. */
export function OpenElsewhereChips({ record, withSources }: { record: CatalogRecord; withSources: boolean }) {
  const sources = useChipSources(withSources);
  return (
    <div className="ser-chips" aria-label="Open elsewhere">
      <button
        type="button"
        className="ser-chip"
        title="Open this series on Kavrel"
        onClick={() => void openUrl(serviceOrigin() + seriesPagePath(record)).catch(() => {})}
      >
        Kavrel
      </button>
      {sources.map((s) => (
        <SourceChip key={String(s.id)} record={record} source={s} />
      ))}
    </div>
  );
}

/** A grid of catalogue series; one in the library opens there, any other in Discover. */
export function CatalogGrid({
  list,
  library,
  onOpenSeries,
  onOpenDiscover,
}: {
  list: readonly CatalogRecord[];
  library: readonly SeriesCard[];
  onOpenSeries(card: SeriesCard): void;
  onOpenDiscover(id: string): void;
}) {
  return (
    <div className="ser-grid ser-related" role="list">
      {list.map((r) => {
        const key = titleKey(r.title);
        const owned = library.find((s) => titleKey(s.title) === key);
        const cover = typeof r.coverImage === "string" ? r.coverImage : "";
        return (
          <button
            key={String(r.id ?? r.title)}
            type="button"
            role="listitem"
            className="ser-related-card"
            title={owned ? `Open ${r.title} in your library` : `Open ${r.title} in Discover`}
            onClick={() => (owned ? onOpenSeries(owned) : onOpenDiscover(String(r.id ?? "")))}
          >
            <span className="ser-preview">
              {cover ? (
                <img src={cover} alt="" loading="lazy" />
              ) : (
                <span aria-hidden="true">{String(r.title ?? "?").slice(0, 1)}</span>
              )}
            </span>
            <span className="ser-related-title">{String(r.title ?? "")}</span>
            {typeof r.author === "string" && r.author && (
              <span className="ser-dim ser-related-sub">{r.author}</span>
            )}
          </button>
        );
      })}
    </div>
  );
}
