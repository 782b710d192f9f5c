// "Your changes": the user's corrections of a series' plan and the volumes taken from other
// sources, each with its undo.
import { setVolumeSources, volumeSources, type VolumePick } from "../sources/matching";
import {
  chapterKey,
  clearPlanOverride,
  formatChapterRangesDisplay,
  overrideCount,
  planOverride,
  setPlanOverride,
  undoChapterOverride,
} from "../plan/plan";
import { two } from "./sourceFit";
import { usePlanRound } from "./useSourceChecks";
import "./sources.css";

interface PickGroup {
  pick: VolumePick;
  volumes: number[];
}

function pickGroups(picks: Record<string, VolumePick>): PickGroup[] {
  const groups = new Map<string, PickGroup>();
  for (const [n, pick] of Object.entries(picks)) {
    const key = `${pick.sourceId}:${pick.mangaId}`;
    const g = groups.get(key) ?? { pick, volumes: [] };
    g.volumes.push(Number(n));
    groups.set(key, g);
  }
  return [...groups.values()].map((g) => ({ ...g, volumes: g.volumes.sort((a, b) => a - b) }));
}

export function PlanChanges({ seriesId, title }: { seriesId: string; title?: string }) {
  usePlanRound();
  const override = planOverride(seriesId);
  const picks = volumeSources(seriesId);
  const groups = pickGroups(picks);
  const hasOverride = overrideCount(override) > 0;
  if (!hasOverride && groups.length === 0) return null;
  const added = Object.entries(override?.add ?? {}).sort(([a], [b]) => Number(a) - Number(b));
  const dropped = override?.drop ?? [];

  const resetAll = () => {
    clearPlanOverride(seriesId);
    setVolumeSources(seriesId, Object.keys(picks), null);
  };
  const undoDropped = () => {
    const o = planOverride(seriesId);
    if (o) setPlanOverride(seriesId, { add: o.add, drop: [] });
  };

  return (
    <div className="src-changes">
      <div className="src-changes-head">
        <span>Your changes for {title || "this series"}</span>
        <button type="button" className="kav-link" onClick={resetAll}>
          Reset all
        </button>
      </div>
      <ul className="src-changes-list">
        {added.map(([chapter, volume]) => (
          <li key={`a${chapter}`}>
            <span>
              ch. {chapterKey(chapter)} added to Vol. {two(volume)}
            </span>
            <button type="button" className="kav-link" onClick={() => undoChapterOverride(seriesId, chapter)}>
              Undo
            </button>
          </li>
        ))}
        {dropped.length > 0 && (
          <li>
            <span>Ignoring ch. {formatChapterRangesDisplay(dropped)}</span>
            <button type="button" className="kav-link" onClick={undoDropped}>
              Undo
            </button>
          </li>
        )}
        {groups.map((g) => (
          <li key={`p${g.pick.sourceId}:${g.pick.mangaId}`}>
            <span>
              Vol. {g.volumes.map(two).join(", ")} from {g.pick.sourceName || "another source"}
            </span>
            <button
              type="button"
              className="kav-link"
              onClick={() => setVolumeSources(seriesId, g.volumes, null)}
            >
              Undo
            </button>
          </li>
        ))}
      </ul>
      <p className="src-changes-foot">
        {hasOverride ? "Plan changes sync with your settings. " : ""}
        {groups.length > 0 ? "Source choices stay on this device. " : ""}
        They apply to the next downloads; volumes you already have keep their contents.
      </p>
    </div>
  );
}
