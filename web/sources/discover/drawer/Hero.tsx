// The drawer's head: cover, title, labels, the description and the series' facts.
import { useState } from "react";
import type { CatalogRecord } from "../../../app/catalog/match";
import { countOf, scoreOutOfTen } from "../../../app/pieces/format";
import type { PlanSeries } from "../../../app/plan/plan";
import { isAdultLabel, labelsOf } from "../discover";
import { texts } from "./text";

const CLAMP_CHARS = 180;
export function Hero({
  record,
  headingId,
  owned,
  cover,
  adultBlur,
  volumes,
  onShowOnly,
}: {
  record: CatalogRecord & PlanSeries;
  headingId: string;
  owned: boolean;
  cover: string;
  adultBlur: boolean;
  volumes: number;
  onShowOnly?: (label: string) => void;
}) {
  const [expanded, setExpanded] = useState(false);
  const description = String(record.description ?? "");
  const alt = texts(record.altTitles).slice(0, 8);
  const labels = labelsOf(record).all;
  const clampable = description.length > CLAMP_CHARS || alt.length > 0 || labels.length > 0;
  const score = Number(record.score);
  const members = Number(record.popularity ?? record.members);
  return (
    <div className="dd-hero">
      <div
        className={`dd-cover${adultBlur ? " nsfw-cover nsfw-peek" : ""}`}
        title={adultBlur ? "18+ cover: hover to reveal" : undefined}
      >
        {cover ? (
          <img src={cover} alt={`Cover of ${record.title ?? "the series"}`} />
        ) : (
          <span className="dd-cover-ph" />
        )}
      </div>
      <div className="dd-hero-text">
        <h2 id={headingId}>{record.title || "Untitled"}</h2>
        <p className="dd-dim">
          by {record.author || "Unknown author"}
          {record.contributed && record.contributor ? ` · added by ${record.contributor}` : ""}
        </p>
        <p className="dd-facts">
          {score > 0 && <span>Rated {scoreOutOfTen(score)}/10 on AniList</span>}
          {members > 0 && <span>{members.toLocaleString()} AniList users have it on their list</span>}
          {volumes > 0 && <span>{countOf(volumes, "volume")}</span>}
          {owned && <span className="dd-badge ok">In library</span>}
          {record.unverified === true ? (
            <span
              className="dd-badge warn"
              title="Volume ranges come from community data and have not been checked yet. They may contain mistakes."
            >
              Unverified
            </span>
          ) : (
            Array.isArray(record.volumePlan) &&
            record.volumePlan.length > 0 && (
              <span className="dd-badge ok" title="Volume ranges have been checked.">
                Verified
              </span>
            )
          )}
        </p>
        {(description || clampable) && (
          <div className={`dd-desc${expanded ? " open" : ""}`}>
            {description && <p>{description}</p>}
            {expanded && alt.length > 0 && (
              <p>
                <b>Also known as</b> {alt.join(" · ")}
              </p>
            )}
            {expanded && labels.length > 0 && (
              <div className="dd-tags" aria-label="Tags">
                <b>Tags</b>
                {labels.map((l) =>
                  onShowOnly ? (
                    <button
                      key={l}
                      type="button"
                      className="kav-chip"
                      title={`Show only ${l}`}
                      onClick={() => onShowOnly(l)}
                    >
                      {l}
                      {isAdultLabel(l) && <span className="dd-adult"> 18+</span>}
                    </button>
                  ) : (
                    <span key={l} className="kav-chip">
                      {l}
                      {isAdultLabel(l) && <span className="dd-adult"> 18+</span>}
                    </span>
                  ),
                )}
              </div>
            )}
            {clampable && (
              <button type="button" className="dd-link" onClick={() => setExpanded((e) => !e)}>
                {expanded ? "Show less" : "Show more"}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
