// The Flows page: the flow list and templates, the canvas where nodes are placed and wired, the
// inspector and the current run. Every change is written to storage at once.
import {
  Controls,
  ReactFlow,
  ReactFlowProvider,
  useReactFlow,
  type Edge,
  type EdgeChange,
  type Node,
  type NodeChange,
  type Connection,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { useFrame } from "../../app/Frame";
import {
  BLOCKS,
  START_ID,
  TEMPLATES,
  edgeId,
  loadFlows,
  newFlow,
  newNode,
  saveFlows,
  type Flow,
  type FlowEdge,
  type FlowGraph,
  type FlowNode,
} from "../../app/flows/model";
import { runBusy, useFlowRun } from "../../app/flows/useFlowRun";
import { useOrganize } from "../../app/model/organize";
import { PageHeader } from "../../app/pieces/pieces";
import { push } from "../../app/pieces/toasts";
import { NODE_TYPES } from "./FlowNodeView";
import {
  addAfter,
  edgeLabel,
  flowLine,
  inside,
  NODE_SIZE,
  nodeLabel,
  placement,
  removeNode,
  type Box,
} from "./graph";
import { FlowSettings, NodeInspector } from "./Inspector";
import { RunPanel } from "./RunPanel";
import "./flows.css";

const SUBTITLE =
  "Wire up Action, Condition and Control nodes from Start, pick series and a trigger. Flows keep running while Kavrel is minimized to the tray.";

const GROUPS: [string, string][] = [
  ["action", "Actions"],
  ["condition", "Conditions"],
  ["control", "Controls"],
];

export default function FlowsPage() {
  const frame = useFrame();
  const engine = frame.flows;
  const run = useFlowRun(engine);
  const busy = runBusy(run);
  const org = useOrganize();
  const [flows, setFlows] = useState<Flow[]>(() => loadFlows());
  const [selectedId, setSelectedId] = useState<string | null>(() => flows[0]?.id ?? null);
  const [nodeId, setNodeId] = useState<string | null>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const flowsRef = useRef(flows);

  const commit = useCallback((next: Flow[]) => {
    flowsRef.current = next;
    setFlows(next);
    saveFlows(next);
  }, []);
  const updateFlow = useCallback(
    (id: string, change: (f: Flow) => Flow) =>
      commit(flowsRef.current.map((f) => (f.id === id ? change(f) : f))),
    [commit],
  );

  const flow = flows.find((f) => f.id === selectedId) ?? null;
  const select = (id: string | null) => {
    setSelectedId(id);
    setNodeId(null);
    setPaletteOpen(false);
    setPickerOpen(false);
  };
  const append = (f: Flow) => {
    commit([...flowsRef.current, f]);
    select(f.id);
  };

  const deleteFlow = async (f: Flow) => {
    const ok = await frame.askConfirm({
      title: `Delete “${f.name}”?`,
      body: "The flow, its nodes, series and triggers are removed. This can't be undone.",
      okLabel: "Delete flow",
      cancelLabel: "Cancel",
      danger: true,
    });
    if (ok !== true) return;
    const rest = flowsRef.current.filter((x) => x.id !== f.id);
    commit(rest);
    if (selectedId === f.id) select(rest[0]?.id ?? null);
  };

  const header = (
    <PageHeader
      title={
        <span className="fl-title">
          Flows
          <span className="fl-badge" title="Still being refined — behaviour may change.">
            Experimental
          </span>
        </span>
      }
      subtitle={SUBTITLE}
    />
  );

  if (flows.length === 0) {
    return (
      <div className="fl-page fl-empty-page">
        {header}
        <div className="fl-empty">
          <h2 className="fl-empty-title">Automate your library</h2>
          <p className="fl-empty-body">
            Chain downloads, optimizing, de-duplicating and organizing into one flow, then let it run on the
            series you pick.
          </p>
          <button
            type="button"
            className="kav-btn accent-solid"
            onClick={() => append(newFlow(`Flow ${flows.length + 1}`))}
          >
            New flow
          </button>
          <h3 className="fl-h3 fl-or">Or start from a template</h3>
          <div className="fl-template-cards">
            {TEMPLATES.map((t) => (
              <article key={t.key} className="fl-template-card">
                <h4>{t.name}</h4>
                <p className="fl-template-desc">{t.description}</p>
                <p className="fl-template-steps">{t.steps}</p>
                <button
                  type="button"
                  className="kav-btn"
                  aria-label={`Use this template: ${t.name}`}
                  onClick={() => append(t.build())}
                >
                  Use this template
                </button>
              </article>
            ))}
          </div>
        </div>
        {run && <RunPanel run={run} engine={engine} />}
      </div>
    );
  }

  return (
    <div className="fl-page">
      {header}
      <div className="fl-body">
        <aside className="fl-left" aria-label="Flows">
          <button
            type="button"
            className="kav-btn accent-solid fl-new"
            onClick={() => append(newFlow(`Flow ${flows.length + 1}`))}
          >
            New flow
          </button>
          <h3 className="fl-h3">Your flows</h3>
          <ul className="fl-list">
            {flows.map((f) => (
              <li key={f.id}>
                <button
                  type="button"
                  className={"fl-list-row" + (f.id === selectedId ? " selected" : "")}
                  aria-current={f.id === selectedId ? "true" : undefined}
                  onClick={() => select(f.id)}
                >
                  <span className="fl-list-name">{f.name || "Untitled flow"}</span>
                  <span className="fl-list-meta">{flowLine(f)}</span>
                </button>
              </li>
            ))}
          </ul>
          <h3 className="fl-h3">Templates</h3>
          <ul className="fl-list">
            {TEMPLATES.map((t) => (
              <li key={t.key}>
                <button
                  type="button"
                  className="fl-list-row"
                  title={t.description}
                  onClick={() => append(t.build())}
                >
                  <span className="fl-list-name">{t.name}</span>
                  <span className="fl-list-meta">{t.steps}</span>
                </button>
              </li>
            ))}
          </ul>
        </aside>
        {flow ? (
          <>
            <section className="fl-middle">
              <div className="fl-toolbar">
                <input
                  className="fl-name"
                  type="text"
                  aria-label="Flow name"
                  value={flow.name}
                  onChange={(e) => updateFlow(flow.id, (f) => ({ ...f, name: e.target.value }))}
                />
                <button
                  type="button"
                  className="kav-btn"
                  onClick={() =>
                    append({
                      ...structuredClone(flow),
                      id: `flow_${Date.now()}`,
                      name: `${flow.name} (copy)`,
                    })
                  }
                >
                  Duplicate flow
                </button>
                <button type="button" className="kav-btn" onClick={() => void deleteFlow(flow)}>
                  Delete flow
                </button>
              </div>
              <ReactFlowProvider>
                <Canvas
                  key={flow.id}
                  flow={flow}
                  nodeId={nodeId}
                  paletteOpen={paletteOpen}
                  setPaletteOpen={setPaletteOpen}
                  inspect={(id) => {
                    setNodeId(id === START_ID ? null : id);
                    setPaletteOpen(false);
                  }}
                  onGraph={(graph) => updateFlow(flow.id, (f) => ({ ...f, graph }))}
                />
              </ReactFlowProvider>
              {run && <RunPanel run={run} engine={engine} />}
            </section>
            <aside className="fl-right">
              {(() => {
                const node = nodeId ? flow.graph.nodes.find((n) => n.id === nodeId) : undefined;
                if (node)
                  return (
                    <NodeInspector
                      flow={flow}
                      node={node}
                      orgTemplate={org.orgNameTemplate}
                      onBack={() => setNodeId(null)}
                      onParams={(p) =>
                        updateFlow(flow.id, (f) => ({
                          ...f,
                          graph: {
                            ...f.graph,
                            nodes: f.graph.nodes.map((n) =>
                              n.id === node.id
                                ? { ...n, data: { ...n.data, params: { ...n.data.params, ...p } } }
                                : n,
                            ),
                          },
                        }))
                      }
                      onGraph={(graph) => updateFlow(flow.id, (f) => ({ ...f, graph }))}
                      onDelete={() => {
                        const before = flow.graph;
                        const id = flow.id;
                        updateFlow(id, (f) => ({ ...f, graph: removeNode(f.graph, node.id) }));
                        setNodeId(null);
                        push(`Deleted “${nodeLabel(node)}”.`, {
                          duration: 6000,
                          action: {
                            label: "Undo",
                            onClick: () => updateFlow(id, (f) => ({ ...f, graph: before })),
                          },
                        });
                      }}
                    />
                  );
                return (
                  <FlowSettings
                    flow={flow}
                    flows={flows}
                    sources={{ library: frame.library, catalog: frame.catalog.list }}
                    busy={busy}
                    pickerOpen={pickerOpen}
                    setPickerOpen={setPickerOpen}
                    onFlow={(patch) => updateFlow(flow.id, (f) => ({ ...f, ...patch }))}
                    onRun={(mode) => {
                      const current = flowsRef.current.find((f) => f.id === flow.id) ?? flow;
                      engine.start(
                        current,
                        mode === "manual" ? current.targets.slice(0, 1) : current.targets,
                        mode,
                      );
                    }}
                  />
                );
              })()}
            </aside>
          </>
        ) : (
          <section className="fl-middle fl-none">
            <p className="fl-note">Select a flow on the left to edit it, or create a new one.</p>
            {run && <RunPanel run={run} engine={engine} />}
          </section>
        )}
      </div>
    </div>
  );
}

function Canvas({
  flow,
  nodeId,
  paletteOpen,
  setPaletteOpen,
  inspect,
  onGraph,
}: {
  flow: Flow;
  nodeId: string | null;
  paletteOpen: boolean;
  setPaletteOpen(open: boolean): void;
  inspect(id: string | null): void;
  onGraph(graph: FlowGraph): void;
}) {
  const graph = flow.graph;
  const graphRef = useRef(graph);
  useLayoutEffect(() => {
    graphRef.current = graph;
  }, [graph]);
  const addButton = useRef<HTMLButtonElement>(null);
  const paletteRef = useRef<HTMLDivElement>(null);
  // The canvas measures its nodes; the sizes are kept here, not in the stored graph.
  const [measured, setMeasured] = useState<Record<string, { width: number; height: number }>>({});
  const [edgeSelection, setEdgeSelection] = useState<ReadonlySet<string>>(new Set());
  const { fitView, getViewport, setCenter } = useReactFlow();
  const canvasRef = useRef<HTMLDivElement>(null);

  const nodes = useMemo<Node[]>(
    () =>
      graph.nodes.map((n) => ({
        id: n.id,
        type: "flowNode",
        position: n.position,
        data: n.data,
        selected: n.id === nodeId,
        deletable: n.id !== START_ID,
        ariaLabel: nodeLabel(n),
        ...(measured[n.id] ? { measured: measured[n.id] } : {}),
      })),
    [graph.nodes, nodeId, measured],
  );
  const edges = useMemo<Edge[]>(
    () =>
      graph.edges.map((e) => ({
        id: e.id,
        source: e.source,
        target: e.target,
        sourceHandle: e.sourceHandle ?? null,
        ariaLabel: edgeLabel(e, graph.nodes),
        selected: edgeSelection.has(e.id),
        className: e.sourceHandle ? `fl-edge fl-edge-${e.sourceHandle}` : "fl-edge",
        ...(e.sourceHandle ? { label: e.sourceHandle } : {}),
      })),
    [graph.edges, graph.nodes, edgeSelection],
  );

  const shownOnce = useRef(false);
  useEffect(() => {
    if (shownOnce.current || Object.keys(measured).length < graph.nodes.length) return;
    shownOnce.current = true;
    void fitView({ maxZoom: 1.1, padding: 0.2 });
  }, [measured, graph.nodes.length, fitView]);

  const onNodesChange = (changes: NodeChange[]) => {
    let g = graphRef.current;
    let moved = false;
    const sizes: Record<string, { width: number; height: number }> = {};
    for (const c of changes) {
      if (c.type === "dimensions" && c.dimensions) sizes[c.id] = c.dimensions;
      else if (c.type === "position" && c.position) {
        const pos = c.position;
        g = {
          ...g,
          nodes: g.nodes.map((n) => (n.id === c.id ? { ...n, position: { x: pos.x, y: pos.y } } : n)),
        };
        moved = true;
      } else if (c.type === "remove") {
        if (c.id === START_ID) continue;
        g = removeNode(g, c.id);
        moved = true;
        if (c.id === nodeId) inspect(null);
      } else if (c.type === "select" && c.selected) inspect(c.id);
    }
    if (Object.keys(sizes).length > 0) setMeasured((m) => ({ ...m, ...sizes }));
    if (moved) {
      graphRef.current = g;
      onGraph(g);
    }
  };

  const onEdgesChange = (changes: EdgeChange[]) => {
    let g = graphRef.current;
    let changed = false;
    const sel = new Set(edgeSelection);
    for (const c of changes) {
      if (c.type === "remove") {
        g = { ...g, edges: g.edges.filter((e) => e.id !== c.id) };
        changed = true;
      } else if (c.type === "select") {
        if (c.selected) sel.add(c.id);
        else sel.delete(c.id);
      }
    }
    setEdgeSelection(sel);
    if (changed) {
      graphRef.current = g;
      onGraph(g);
    }
  };

  const onConnect = (c: Connection) => {
    if (!c.source || !c.target || c.source === c.target) return;
    const edge: FlowEdge = { id: edgeId(), source: c.source, target: c.target };
    if (c.sourceHandle) edge.sourceHandle = c.sourceHandle;
    const g = graphRef.current;
    onGraph({ ...g, edges: [...g.edges, edge] });
  };

  const closePalette = () => {
    setPaletteOpen(false);
    addButton.current?.focus();
  };
  const pick = (type: string) => {
    const g = graphRef.current;
    const boxOf = (n: FlowNode): Box => ({ ...n.position, ...(measured[n.id] ?? NODE_SIZE) });
    // After the inspected node, else after the last one added; in the part of the canvas shown.
    const after = g.nodes.find((n) => n.id === nodeId) ?? g.nodes[g.nodes.length - 1] ?? null;
    const el = canvasRef.current;
    const vp = getViewport();
    const view =
      el && el.clientWidth > 0
        ? {
            x: -vp.x / vp.zoom,
            y: -vp.y / vp.zoom,
            width: el.clientWidth / vp.zoom,
            height: el.clientHeight / vp.zoom,
          }
        : null;
    const position = placement(g.nodes.map(boxOf), after ? boxOf(after) : null, view);
    const node = newNode(type, position);
    onGraph(addAfter(g, node, after));
    if (view && !inside({ ...position, ...NODE_SIZE }, view))
      void setCenter(position.x + NODE_SIZE.width / 2, position.y + NODE_SIZE.height / 2, { zoom: vp.zoom });
    closePalette();
    inspect(node.id);
  };

  useEffect(() => {
    if (paletteOpen) paletteRef.current?.querySelector("button")?.focus();
  }, [paletteOpen]);

  return (
    <div className="fl-canvas-wrap">
      <div className="fl-canvas" ref={canvasRef}>
        <ReactFlow
          nodes={nodes}
          edges={edges}
          nodeTypes={NODE_TYPES}
          onNodesChange={onNodesChange}
          onEdgesChange={onEdgesChange}
          onConnect={onConnect}
          onNodeClick={(_e, n) => inspect(n.id)}
          onPaneClick={() => inspect(null)}
          deleteKeyCode={["Backspace", "Delete"]}
          minZoom={0.2}
          fitView
          fitViewOptions={{ maxZoom: 1.1, padding: 0.2 }}
          proOptions={{ hideAttribution: true }}
        >
          <Controls showInteractive={false} />
        </ReactFlow>
        <div className="fl-canvas-tools">
          <button
            type="button"
            ref={addButton}
            className="kav-btn accent-solid fl-add"
            aria-expanded={paletteOpen}
            onClick={() => setPaletteOpen(!paletteOpen)}
          >
            + Add node
          </button>
        </div>
        {paletteOpen && (
          <div
            className="fl-palette"
            ref={paletteRef}
            role="dialog"
            aria-label="Add a node"
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.stopPropagation();
                closePalette();
              }
            }}
          >
            <div className="fl-palette-head">
              <h3>Add a node</h3>
              <button type="button" className="kav-btn small" onClick={closePalette}>
                Close
              </button>
            </div>
            {GROUPS.map(([group, title]) => (
              <div key={group} className="fl-palette-group">
                <h4>{title}</h4>
                {BLOCKS.filter((b) => b.group === group).map((b) => (
                  <button
                    key={b.type}
                    type="button"
                    className={`fl-palette-item fl-kind-${group}`}
                    title={b.description}
                    onClick={() => pick(b.type)}
                  >
                    {b.label}
                  </button>
                ))}
              </div>
            ))}
          </div>
        )}
      </div>
      <p className="fl-legend">
        Drag from a node's bottom dot to another node's top to connect, or pick the next step in a node's
        options.
        <span className="fl-key fl-key-true">true / done</span>
        <span className="fl-key fl-key-false">false</span>
        <span className="fl-key fl-key-loop">loop</span>
      </p>
    </div>
  );
}
