// The Social page's Popular section.
import { useMemo } from "react";
import { findByTitle, matchFileName, type CatalogRecord } from "../app/catalog/match";
import { useFrame } from "../app/Frame";
import { countOf } from "../app/pieces/format";
import { CoverImage } from "../app/pieces/CoverImage";
import { type PopularAnswer } from "./readers";
import {
  barShare,
  choosePopular,
  mergePopular,
  popularScore,
  type PopularRow,
  type PopularSeries,
} from "./socialRules";
import { POPULAR_ROWS } from "./socialData";
import { LoadFailure, SectionHead } from "./socialPieces";

export function PopularBlock({
  answers,
  error,
}: {
  answers: { week: PopularAnswer; month: PopularAnswer } | null;
  error: string;
}) {
  const frame = useFrame();
  const catalog = frame.catalog.list;
  const shown = useMemo(() => {
    if (!answers) return { list: [] as PopularSeries[], days: 7 };
    const resolve = (row: PopularRow): CatalogRecord | null => {
      if (row.id !== undefined && row.id !== null && row.id !== "") {
        const byId = catalog.find((r) => r.id !== undefined && String(r.id) === String(row.id));
        if (byId) return byId;
      }
      const title = typeof row.title === "string" ? row.title : "";
      return title ? (findByTitle(title, catalog) ?? matchFileName(title, catalog, false)) : null;
    };
    const loaded = catalog.length > 0;
    return choosePopular(
      { list: mergePopular(answers.week.rows, resolve, loaded), days: answers.week.days },
      { list: mergePopular(answers.month.rows, resolve, loaded), days: answers.month.days },
    );
  }, [answers, catalog]);
  const open = (s: PopularSeries) =>
    s.record?.id !== undefined && s.record?.id !== null
      ? frame.openDiscoverSeries(String(s.record.id))
      : frame.openDiscoverSearch(s.title);
  const figures = (s: PopularSeries) =>
    `${countOf(s.readers, "reader")} · ${countOf(s.searches, "search", "searches")}`;
  const [first, ...rest] = shown.list;
  const rows = rest.slice(0, POPULAR_ROWS);
  const top = first ? popularScore(first) : 0;
  return (
    <>
      <SectionHead
        id="soc-h-popular"
        title="Popular on Kavrel"
        note="The series most read and searched on Kavrel lately."
      >
        <span className="soc-sub">{`Last ${shown.days} days`}</span>
      </SectionHead>
      {!answers && error ? (
        <LoadFailure error={error} fallback="Couldn't load what's popular." />
      ) : !first ? (
        <p className="soc-empty">
          Nothing read on Kavrel lately. Read a few chapters and it'll show up here.
        </p>
      ) : (
        <div className="soc-popular">
          <div className="soc-pop-first">
            <CoverImage
              src={first.record?.coverImage ?? null}
              alt=""
              style={{ width: 96, height: 144, borderRadius: 10 }}
            />
            <div className="soc-row-text">
              <span className="soc-pop-rank">#1</span>
              <strong>{first.title}</strong>
              <span className="soc-sub">{figures(first)}</span>
              <button type="button" className="kav-btn accent-solid" onClick={() => open(first)}>
                Open in Discover
              </button>
            </div>
          </div>
          <ol className="soc-pop-rows" start={2}>
            {rows.map((s, i) => (
              <li key={s.title + i} className="soc-pop-row">
                <span className="soc-rank">{i + 2}</span>
                <CoverImage
                  src={s.record?.coverImage ?? null}
                  alt=""
                  style={{ width: 32, height: 48, borderRadius: 5 }}
                />
                <button type="button" className="kav-link soc-name" onClick={() => open(s)}>
                  {s.title}
                </button>
                <span className="soc-bar" aria-hidden="true">
                  <span style={{ width: `${barShare(popularScore(s), top)}%` }} />
                </span>
                <span className="soc-sub">{figures(s)}</span>
              </li>
            ))}
          </ol>
        </div>
      )}
    </>
  );
}
