// A pane of the window: its title bar and the view it shows; a view left for another stays mounted
// when it is the one kept alive.
import { type ComponentType } from "react";
import { PLACEHOLDER, viewTitle, type Side, type ViewId } from "./panes";
import { EAGER_VIEWS, FRAME_SLOTS, ViewPane, VIEWS } from "../views";
import { useFrame } from "./frameContext";

export function TitleBar({ title }: { title: string }) {
  const slots = FRAME_SLOTS.titlebar;
  if (slots.length > 0)
    return (
      <>
        {slots.map((Bar: ComponentType, i) => (
          <Bar key={i} />
        ))}
      </>
    );
  return (
    <header className="kav-titlebar">
      <span className="kav-titlebar-brand">Kavrel</span>
      <span className="kav-titlebar-title">{title}</span>
    </header>
  );
}

function PaneView({ view, title }: { view: ViewId; title: string }) {
  if (view === PLACEHOLDER) return <div className="kav-pane-empty" />;
  const Eager = EAGER_VIEWS[view];
  if (Eager) return <Eager />;
  const lazy = VIEWS[view];
  if (lazy) return <ViewPane view={lazy} />;
  return (
    <div className="kav-pane-empty">
      <h1 className="kav-page-title">{title}</h1>
    </div>
  );
}

export const KEPT_VIEW = "discover";

export function Pane({
  side,
  view,
  title,
  share,
  bar,
  focused,
  keepDiscover,
}: {
  side: Side;
  view: ViewId;
  title: string;
  share: number | null;
  bar: boolean;
  focused: boolean;
  keepDiscover: boolean;
}) {
  const frame = useFrame();
  return (
    <section
      className={"kav-pane" + (focused ? " focused" : "")}
      data-pane={side}
      data-view={view}
      style={share === null ? undefined : { flexBasis: `${share * 100}%` }}
      onPointerDownCapture={() => frame.focusPane(side)}
      onFocusCapture={() => frame.focusPane(side)}
      aria-label={title || undefined}
    >
      {bar && (
        <div className="split-bar">
          <span className="split-title">{title}</span>
          <button
            type="button"
            className="kav-icon-btn"
            title="Swap halves"
            aria-label="Swap halves"
            onClick={frame.swapPanes}
          >
            ⇄
          </button>
          <button
            type="button"
            className="kav-icon-btn"
            title={`Close ${title}`}
            aria-label={`Close ${title}`}
            onClick={() => frame.closePane(side)}
          >
            ×
          </button>
        </div>
      )}
      <div className="kav-pane-body" data-gamepad-main={frame.panes.focus === side ? "" : undefined}>
        {keepDiscover && (
          <div className="kav-kept" hidden={view !== KEPT_VIEW}>
            <PaneView view={KEPT_VIEW} title={viewTitle(KEPT_VIEW)} />
          </div>
        )}
        {!(keepDiscover && view === KEPT_VIEW) && <PaneView view={view} title={title} />}
      </div>
    </section>
  );
}
