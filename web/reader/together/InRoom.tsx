// The Together panel inside a room: its sections, the host's share requests and the Chat / Up next tabs.
import { useState } from "react";
import { copySummary, hostName } from "./words";
import type { Derived, PanelContext } from "./panelContext";
import { LobbyCard, RoomBox } from "./RoomBox";
import { Readers } from "./Readers";
import { MissingBox } from "./MissingBox";
import { PositionNote } from "./PositionNote";
import { Rules } from "./Rules";
import { Chat } from "./Chat";
import { UpNext } from "./UpNext";

export function InRoom({ ctx, d }: { ctx: PanelContext; d: Derived }) {
  const { client, state: s } = ctx;
  const [tab, setTab] = useState<"chat" | "next">("chat");
  const host = hostName(s);
  const Host = hostName(s, true);
  const others = (s.room?.members.length ?? 1) - 1;
  const target = client.copyTarget();
  const summary = copySummary(s);
  return (
    <div className="rt-room">
      <RoomBox ctx={ctx} d={d} />
      {s.lobby && <LobbyCard ctx={ctx} d={d} />}
      <Readers ctx={ctx} d={d} />
      {target && summary && (
        <p className="rt-note rt-copy">
          {target.label || target.series}: {summary}
        </p>
      )}
      {d.isHost &&
        s.wants.map((w) => (
          <div key={w.from + w.id} className="rt-want">
            <p>
              {w.name} doesn't have {w.item.label} and asks you to send it with Kavrel Share (you need to be
              on the same Wi-Fi).
            </p>
            <div className="rt-row">
              <button
                type="button"
                className="kav-btn accent-solid"
                onClick={() => void client.answerWant(w)}
              >
                Send it
              </button>
              <button type="button" className="kav-btn" onClick={() => client.replyWant(w, "declined")}>
                Not now
              </button>
            </div>
          </div>
        ))}
      {!d.isHost && s.missing && !s.lobby && <MissingBox ctx={ctx} host={host} />}
      {!d.isHost && s.lobby && s.have.state !== "ready" && target && (
        <p className="rt-note">
          {ctx.sharing && s.stream
            ? `You don't have ${target.label || target.series}, and you don't need it: ${Host} shares their pages, and you can read them when reading starts.`
            : `You don't have ${target.label || target.series} yet. Get it now and you'll be on ${host}'s page when reading starts.`}
        </p>
      )}
      <PositionNote ctx={ctx} d={d} host={host} others={others} />
      <Rules ctx={ctx} d={d} />
      <div className="rt-row rt-actions">
        {d.canDraw ? (
          <button type="button" className="kav-btn" onClick={() => ctx.setDrawing(!ctx.drawing)}>
            {ctx.drawing ? "Stop drawing" : "Draw on the page"}
          </button>
        ) : (
          <button
            type="button"
            className="kav-btn"
            disabled
            title={s.drawOn ? "The host turned drawing off for you" : "The host turned drawing off"}
          >
            Drawing is off
          </button>
        )}
        <button type="button" className="kav-btn" onClick={client.leave}>
          Leave
        </button>
      </div>
      {s.status === "connecting" && <p className="rt-note">Reconnecting…</p>}
      <div className="rt-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "chat"} onClick={() => setTab("chat")}>
          {s.chatOn ? "Chat" : "Chat · off"}
        </button>
        <button type="button" role="tab" aria-selected={tab === "next"} onClick={() => setTab("next")}>
          Up next
          {s.queue.length + s.suggestions.length > 0 ? ` · ${s.queue.length + s.suggestions.length}` : ""}
        </button>
      </div>
      {tab === "chat" ? <Chat ctx={ctx} d={d} /> : <UpNext ctx={ctx} d={d} />}
    </div>
  );
}
