// The room's own box (code, invite, host switches) and the lobby card.
import { useState } from "react";
import { duration, hostName } from "./words";
import type { Derived, PanelContext } from "./panelContext";
import { Switch, useNow } from "./PanelPieces";

export function RoomBox({ ctx, d }: { ctx: PanelContext; d: Derived }) {
  const { client, state: s } = ctx;
  const [copied, setCopied] = useState(false);
  const [settings, setSettings] = useState(false);
  const [pw, setPw] = useState<string | null>(null);
  const [confirmClose, setConfirmClose] = useState(false);
  const now = useNow(30000);
  const code = s.room?.code ?? "";
  return (
    <div className="rt-box">
      <div className="rt-row rt-roomline">
        <span className="rt-label">Room</span>
        {s.locked && (
          <span title="Password protected" aria-label="Password protected">
            🔒
          </span>
        )}
        {s.isPublic && <span className="rt-pill">Public</span>}
        {!s.lobby && s.startedAt > 0 && <span className="rt-note">{duration(now - s.startedAt)}</span>}
        <span className="rt-space" />
        <code className="rt-roomcode" data-testid="rt-code">
          {code}
        </code>
        <button
          type="button"
          className="kav-btn"
          onClick={() => {
            void navigator.clipboard?.writeText(code).catch(() => {});
            setCopied(true);
            setTimeout(() => setCopied(false), 1500);
          }}
        >
          {copied ? "Copied" : "Copy the code"}
        </button>
      </div>
      {d.isHost && (
        <>
          <button
            type="button"
            className="rt-link"
            aria-expanded={settings}
            onClick={() => setSettings(!settings)}
          >
            Room settings
          </button>
          {settings && (
            <div className="rt-settings">
              {!s.locked && (
                <Switch
                  label="Public room"
                  note="Listed in Social: anyone can join."
                  on={s.isPublic}
                  set={client.setPublic}
                />
              )}
              <Switch
                label="Drawing"
                note={
                  s.drawOn
                    ? "Everyone can draw and point on the page."
                    : "Only you can draw. Everyone's drawings stay."
                }
                on={s.drawOn}
                set={client.setDrawOn}
              />
              <div className="rt-row">
                <span className="rt-switch-text">
                  <span>Password</span>
                  <small>{s.locked ? "New readers need it to join." : "No password on the room."}</small>
                </span>
                <button type="button" className="kav-btn" onClick={() => setPw(pw === null ? "" : null)}>
                  {s.locked ? "Change" : "Add"}
                </button>
              </div>
              {pw !== null && (
                <div className="rt-row">
                  <input
                    className="kav-input"
                    type="password"
                    maxLength={64}
                    aria-label={s.locked ? "New password" : "Password"}
                    placeholder={s.locked ? "New password" : "Password"}
                    value={pw}
                    onChange={(e) => setPw(e.target.value)}
                  />
                  <button
                    type="button"
                    className="kav-btn accent-solid"
                    disabled={!pw}
                    onClick={() => {
                      client.setPassword(pw);
                      setPw(null);
                    }}
                  >
                    Save
                  </button>
                  {s.locked && (
                    <button
                      type="button"
                      className="kav-btn"
                      onClick={() => {
                        client.setPassword("");
                        setPw(null);
                      }}
                    >
                      Remove
                    </button>
                  )}
                  <small className="rt-note">Readers already here stay.</small>
                </div>
              )}
              {!s.lobby && !confirmClose && (
                <div className="rt-row">
                  <span className="rt-switch-text">
                    <span>Lobby</span>
                    <small>Pause the pages and wait for someone.</small>
                  </span>
                  <button type="button" className="kav-btn" onClick={() => client.setLobby(true)}>
                    Back to lobby
                  </button>
                </div>
              )}
              {confirmClose ? (
                <div className="rt-row">
                  <span>Close the room for everyone?</span>
                  <button type="button" className="kav-btn" onClick={() => setConfirmClose(false)}>
                    Cancel
                  </button>
                  <button type="button" className="kav-btn danger-solid" onClick={client.closeRoom}>
                    Close room
                  </button>
                </div>
              ) : (
                <button type="button" className="kav-btn" onClick={() => setConfirmClose(true)}>
                  Close the room for everyone
                </button>
              )}
            </div>
          )}
        </>
      )}
    </div>
  );
}

export function LobbyCard({ ctx, d }: { ctx: PanelContext; d: Derived }) {
  const s = ctx.state;
  const n = s.room?.members.length ?? 0;
  return (
    <div className="rt-box rt-lobby">
      <div className="rt-label">Lobby · {n} here</div>
      {d.isHost ? (
        <>
          <p>
            {n > 1
              ? "Everyone in? Start when you're ready — their readers jump to your page."
              : "Share the code and wait for your friends. The pages stay put until you start."}
          </p>
          <button type="button" className="kav-btn accent-solid" onClick={() => ctx.client.setLobby(false)}>
            Start reading
          </button>
        </>
      ) : (
        <p>Waiting for {hostName(s)} to start reading. Say hi in the chat meanwhile.</p>
      )}
    </div>
  );
}
