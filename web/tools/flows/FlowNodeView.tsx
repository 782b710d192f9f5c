// One node on the canvas: its kind's colour and icon, label and summary, the input at the top
// (all but the start) and its named outputs at the bottom.
import { Handle, Position, type NodeProps } from "@xyflow/react";

import type { FlowNode } from "../../app/flows/model";
import { kindOf, nodeLabel, outputsOf, summaryOf, type Kind } from "./graph";

const ICONS: Record<Kind, string> = {
  // play
  start: "M7 5v14l11-7z",
  // lightning
  action: "M13 2 4 14h7l-1 8 9-12h-7z",
  // diamond
  condition: "M12 2 22 12 12 22 2 12z",
  // loop arrows
  loop: "M17 2l4 4-4 4M3 11V9a3 3 0 0 1 3-3h15M7 22l-4-4 4-4M21 13v2a3 3 0 0 1-3 3H3",
  // clock
  control: "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM12 6v6l4 2",
};

export function KindIcon({ kind }: { kind: Kind }) {
  const filled = kind === "start" || kind === "action" || kind === "condition";
  return (
    <svg
      className="fl-node-icon-svg"
      viewBox="0 0 24 24"
      width="14"
      height="14"
      aria-hidden="true"
      fill={filled ? "currentColor" : "none"}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d={ICONS[kind]} />
    </svg>
  );
}

export function FlowNodeView({ data, id, selected }: NodeProps) {
  const node = { id, type: "flowNode", position: { x: 0, y: 0 }, data } as unknown as FlowNode;
  const kind = kindOf(node);
  const outputs = outputsOf(node);
  const summary = kind === "start" ? "Runs from here" : summaryOf(node);
  return (
    <div className={`fl-node fl-node-${kind}` + (selected ? " selected" : "")} data-node-id={id}>
      {kind !== "start" && (
        <Handle type="target" position={Position.Top} className="fl-handle fl-handle-in" />
      )}
      <span className="fl-node-icon">
        <KindIcon kind={kind} />
      </span>
      <span className="fl-node-text">
        <span className="fl-node-label">{nodeLabel(node)}</span>
        {summary && <span className="fl-node-summary">{summary}</span>}
      </span>
      {outputs.length === 1 ? (
        <Handle type="source" position={Position.Bottom} className="fl-handle fl-handle-out" />
      ) : (
        outputs.map((o, i) => (
          <Handle
            key={o.handle}
            id={o.handle!}
            type="source"
            position={Position.Bottom}
            className={`fl-handle fl-handle-out fl-handle-${o.handle}`}
            style={{ left: `${30 + i * 40}%` }}
          >
            <span className="fl-handle-label">{o.handle}</span>
          </Handle>
        ))
      )}
    </div>
  );
}

export const NODE_TYPES = { flowNode: FlowNodeView };
