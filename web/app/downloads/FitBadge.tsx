// A source's fit to the volume plan as a small badge.
import type { PlanVolume } from "../bridge/toolCommands";
import { fitText, type SourceCheck } from "./sourceFit";
import "./sources.css";

export function FitBadge({ check, plan }: { check: SourceCheck; plan: readonly PlanVolume[] }) {
  const fit = fitText(check, plan);
  if (!fit) return null;
  return (
    <span
      className="src-fit"
      data-tone={fit.tone}
      title={check.state === "failed" ? check.message : undefined}
    >
      {fit.text}
    </span>
  );
}
