// The library's continue-reading spotlight.
import { type RefObject } from "react";
import { useFrame } from "../app/Frame";
import { SpotlightCarousel, type SpotlightSlide } from "../app/spotlight/SpotlightCarousel";
import { canResume, canStart, cardLabels, resumeLabel, type LibraryCard } from "./listing";
import { Cover, coverOf } from "./LibraryCards";

export function Spotlight({
  slides,
  covers,
  scroller,
}: {
  slides: LibraryCard[];
  covers: ReadonlyMap<string, string>;
  scroller: RefObject<HTMLDivElement | null>;
}) {
  const frame = useFrame();
  const shown: SpotlightSlide[] = slides.slice(0, 10).map((s) => {
    const l = cardLabels(s);
    const cover = coverOf(s, covers);
    const pct = Math.round((l.readShown / Math.max(1, s.chapters ?? 0)) * 100);
    const resume = canResume(s);
    const start = canStart(s);
    const genres = (Array.isArray(s.genres) ? s.genres : s.genre ? [s.genre] : [])
      .filter((g) => typeof g === "string" && g.toLowerCase() !== "local")
      .slice(0, 3);
    const score = Number(s.score) || 0;
    return {
      key: String(s.path ?? s.id),
      title: s.title ?? "",
      cover,
      art: <Cover s={s} url={cover} local={(s.path ? covers.get(s.path) : "") ?? ""} />,
      body: (
        <>
          {genres.length > 0 && <p className="kav-spot-meta">{genres.join(" · ")}</p>}
          <h2>{s.title}</h2>
          <p className="kav-spot-meta">
            {[
              score > 0 ? `★ ${score}` : "",
              s.status ?? "",
              pct > 0 ? `${pct}% read` : "",
              resume ? resumeLabel(s) : "",
              l.volsLabel,
              l.chLabel,
            ]
              .filter(Boolean)
              .join(" · ")}
          </p>
          {typeof s.description === "string" && s.description && (
            <p className="kav-spot-desc">{s.description}</p>
          )}
          <div className="kav-spot-buttons">
            {resume && (
              <button
                type="button"
                className="kav-btn accent-solid"
                onClick={() => frame.readSeries(s, "resume")}
              >
                Resume
              </button>
            )}
            {start && (
              <button
                type="button"
                className="kav-btn accent-solid"
                onClick={() => frame.readSeries(s, "start")}
              >
                Start reading
              </button>
            )}
            <button type="button" className="kav-btn" onClick={() => frame.openSeries(s)}>
              Open series
            </button>
          </div>
        </>
      ),
    };
  });
  return <SpotlightCarousel slides={shown} scroller={scroller} className="lib-spotlight" />;
}
