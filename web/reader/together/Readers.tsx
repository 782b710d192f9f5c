// The room's readers, with the host's per-reader switches.
import { useState } from "react";
import { copyLabel, duration } from "./words";
import type { Derived, PanelContext } from "./panelContext";
import { Avatar, Switch, useNow } from "./PanelPieces";

export function Readers({ ctx, d }: { ctx: PanelContext; d: Derived }) {
  const { client, state: s } = ctx;
  const [menu, setMenu] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const now = useNow(30000);
  const target = client.copyTarget();
  return (
    <ul className="rt-readers" aria-label="Readers">
      {(s.room?.members ?? []).map((m) => {
        const you = m.id === s.room?.you;
        const isHost = m.id === s.room?.host;
        const away = s.away.includes(m.id);
        const ready = s.ready.includes(m.id);
        const title =
          (isHost
            ? `${m.name} turns the pages`
            : away
              ? `${m.name} is away — the room doesn't wait for them`
              : m.name) + ` · here ${duration(now - m.joined)}`;
        return (
          <li key={m.id} className="rt-reader" title={title}>
            <span className="rt-face">
              <Avatar src={m.avatar} name={m.name} />
              {s.mode === "ready" && !away && (
                <span
                  className={"rt-ready-mark" + (ready ? " on" : "")}
                  aria-label={ready ? "Ready" : "Reading"}
                >
                  {ready ? "✓" : "…"}
                </span>
              )}
            </span>
            {m.user ? (
              <button
                type="button"
                className="rt-link"
                title={you ? "Open your profile" : `Open ${m.user}'s profile`}
                onClick={() => ctx.openProfile(m.user!)}
              >
                {m.name}
              </button>
            ) : (
              <span className="rt-name">{m.name}</span>
            )}
            {you && <span className="rt-note"> (you)</span>}
            {isHost && <span className="rt-pill">Host</span>}
            {away && <span className="rt-pill">Away</span>}
            {target && m.have && <span className="rt-note">{copyLabel(m.have)}</span>}
            {s.noChat.includes(m.id) && <span className="rt-note">Can't chat</span>}
            {s.noDraw.includes(m.id) && <span className="rt-note">Can't draw</span>}
            <span className="rt-space" />
            {d.isHost && s.mode === "ready" && !isHost && (
              <button
                type="button"
                className="kav-btn"
                title={
                  away
                    ? `${m.name} is back: wait for them again`
                    : `Mark ${m.name} away so the room doesn't wait for them`
                }
                onClick={() => client.markAway(m.id, !away)}
              >
                {away ? "Back" : "Away"}
              </button>
            )}
            {d.isHost && !isHost && m.id !== s.owner && (
              <span className="rt-menu-wrap">
                <button
                  type="button"
                  className="rt-icon"
                  aria-label={`What ${m.name} can do`}
                  aria-expanded={menu === m.id}
                  onClick={() => setMenu(menu === m.id ? null : m.id)}
                >
                  ⋯
                </button>
                {menu === m.id && (
                  <div className="rt-menu" role="menu" aria-label={`What ${m.name} can do`}>
                    <Switch
                      label="Chat"
                      note={
                        s.noChat.includes(m.id)
                          ? `${m.name} can read the chat, not post.`
                          : `${m.name} can post in the chat.`
                      }
                      on={!s.noChat.includes(m.id)}
                      set={(on) => client.restrict(m.id, !on, s.noDraw.includes(m.id))}
                    />
                    <Switch
                      label="Draw"
                      note={
                        !s.drawOn
                          ? "Drawing is off for the room."
                          : s.noDraw.includes(m.id)
                            ? `${m.name} can see drawings, not add any.`
                            : `${m.name} can draw and point.`
                      }
                      on={!s.noDraw.includes(m.id)}
                      set={(on) => client.restrict(m.id, s.noChat.includes(m.id), !on)}
                    />
                    {removing === m.id ? (
                      <button
                        type="button"
                        className="kav-btn danger-solid"
                        onMouseLeave={() => setRemoving(null)}
                        onClick={() => {
                          client.kick(m.id);
                          setMenu(null);
                        }}
                      >
                        Remove {m.name}
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="kav-btn"
                        title="They can't come back to it."
                        onClick={() => setRemoving(m.id)}
                      >
                        Remove from the room
                      </button>
                    )}
                  </div>
                )}
              </span>
            )}
          </li>
        );
      })}
    </ul>
  );
}
