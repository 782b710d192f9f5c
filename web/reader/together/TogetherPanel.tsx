// The Together panel: starting or joining a room, and once in one the room, its readers, the
// page-turning rules, the chat and Up next. Everything it shows from the room is text; avatars
// are https pictures only.
import type { PanelContext } from "./panelContext";
import { NotInRoom } from "./NotInRoom";
import { InRoom } from "./InRoom";

export function TogetherPanel(ctx: PanelContext) {
  const { state: s, client } = ctx;
  const d = client.derived();
  const inRoom = s.status === "live" || (s.status === "connecting" && !!s.room);
  return (
    <div className="rt-panel" role="dialog" aria-label="Read Together" data-testid="rt-panel">
      <PanelHeader {...ctx} />
      <div className="rt-body">{inRoom && s.room ? <InRoom ctx={ctx} d={d} /> : <NotInRoom ctx={ctx} />}</div>
    </div>
  );
}

function PanelHeader(ctx: PanelContext) {
  const s = ctx.state;
  const live = s.status === "live";
  const n = s.room?.members.length ?? 0;
  const eyebrow = live ? `${s.lobby ? "In the lobby" : "Live"} · ${n} reading` : "Read Together";
  const title = ctx.seriesTitle || "Read Together";
  const cover = ctx.seriesTitle ? ctx.coverOf(ctx.seriesTitle) : "";
  const sub = [
    ctx.position && ctx.position.label && ctx.position.label !== ctx.seriesTitle ? ctx.position.label : "",
    ctx.position ? `Page ${ctx.position.page + 1}` : "",
  ]
    .filter(Boolean)
    .join(" · ");
  return (
    <div className="rt-head">
      {cover ? (
        <img className="rt-item-cover" src={cover} alt="" />
      ) : (
        <span className="rt-mark" aria-hidden>
          ◎
        </span>
      )}
      <div className="rt-head-text">
        <div className="rt-eyebrow">{eyebrow}</div>
        <div className="rt-title">{title}</div>
        {sub && <div className="rt-sub">{sub}</div>}
      </div>
      <button type="button" className="rt-icon" aria-label="Close" onClick={ctx.onClose}>
        ✕
      </button>
    </div>
  );
}
