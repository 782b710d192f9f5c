// The Together panel: starting or joining a room, and once in one the room, its readers, the
// page-turning rules, the chat and Up next. Everything it shows from the room is text; avatars
// are https pictures only.
import { useEffect, useRef, useState } from "react";

import type { RoomClient } from "../../app/together/room";
import type { RoomState, QueueItem } from "../../app/together/roomRecords";
import { LOBBY_KEY, NAME_KEY } from "../../app/together/room";
import { readFlagOn, readString, writeFlag } from "../../app/bridge/storage";
import { titleKey } from "../../app/catalog/match";
import {
  copyLabel,
  copySummary,
  duration,
  GETTING,
  hostName,
  LAYOUTS,
  MODES,
  secsText,
  TIMED_SECS,
} from "./words";

export interface PanelContext {
  client: RoomClient;
  state: RoomState;
  seriesTitle: string;
  position: { chapter: number; label: string; page: number } | null;
  /** Chapters and volumes of my series, for the Up next chips. */
  chapters: { index: number; label: string }[];
  volumes: { n: number; startIndex: number }[];
  libraryTitles: string[];
  signedIn: boolean;
  openSignIn(): void;
  openProfile(user: string): void;
  onClose(): void;
  /** The cover of a series of my library by its title ("" when I have none). */
  coverOf(series: string): string;
  sharing: boolean;
  viewing: "" | "connecting" | "live" | "ended" | "failed";
  watchers: number;
  viewPages(on: boolean): void;
  drawing: boolean;
  setDrawing(on: boolean): void;
}

/** An Up next cover; an empty tile when the series has none here. */
function ItemCover({ src }: { src: string }) {
  return src ? (
    <img className="rt-item-cover" src={src} alt="" loading="lazy" />
  ) : (
    <span className="rt-item-cover" aria-hidden />
  );
}

/** The time, refreshed every `ms` while mounted. */
export function useNow(ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(t);
  }, [ms]);
  return now;
}

export function Avatar({ src, name, size = 24 }: { src: string; name: string; size?: number }) {
  const safe = /^https:\/\//i.test(src) ? src : "";
  return safe ? (
    <img className="rt-avatar" src={safe} alt="" width={size} height={size} referrerPolicy="no-referrer" />
  ) : (
    <span className="rt-avatar rt-avatar-letter" style={{ width: size, height: size }} aria-hidden>
      {(name.trim()[0] ?? "?").toUpperCase()}
    </span>
  );
}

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

function NotInRoom({ ctx }: { ctx: PanelContext }) {
  const { client, state: s } = ctx;
  const seat = client.savedSeat();
  const [name, setName] = useState(() => readString(NAME_KEY, ""));
  const [lobby, setLobby] = useState(() => readFlagOn(LOBBY_KEY));
  const [isPublic, setPublic] = useState(false);
  const [password, setPassword] = useState("");
  const [code, setCode] = useState(s.needPassword || "");
  const [roomPassword, setRoomPassword] = useState("");
  const keepName = () => !ctx.signedIn && client.saveName(name);
  const start = () => {
    keepName();
    writeFlag(LOBBY_KEY, lobby);
    void client.create({ password, lobby, isPublic: isPublic && !password });
  };
  const join = () => {
    if (!code.trim()) return;
    keepName();
    void client.join(code, s.needPassword === code ? roomPassword : "");
  };
  const connecting = s.status === "connecting";
  return (
    <div className="rt-start">
      {seat && (
        <div className="rt-seat">
          <p>You were in room {seat.code}. Your seat is kept while the room is open.</p>
          <div className="rt-row">
            <button type="button" className="kav-btn accent-solid" onClick={() => void client.rejoin()}>
              Rejoin
            </button>
            <button type="button" className="kav-btn" onClick={client.forget}>
              Forget
            </button>
          </div>
        </div>
      )}
      <p className="rt-lead">
        Read this volume with friends. Everyone opens it from their own library; the host turns the pages for
        the whole room.
      </p>
      {!ctx.signedIn && (
        <label className="rt-field">
          <span>Your name</span>
          <input
            className="kav-input"
            maxLength={32}
            placeholder="How friends see you"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
      )}
      <h3 className="rt-h">Start a room</h3>
      <Switch
        label="Wait in a lobby"
        note="The pages stay put until everyone's here and you start."
        on={lobby}
        set={setLobby}
      />
      <Switch
        label="Public room"
        note={password ? "Not with a password." : "Anyone can find it in Social and join."}
        on={isPublic && !password}
        set={setPublic}
        disabled={!!password}
      />
      <label className="rt-field">
        <span>Password (optional)</span>
        <input
          className="kav-input"
          type="password"
          maxLength={64}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      {ctx.signedIn ? (
        <button type="button" className="kav-btn accent-solid rt-wide" disabled={connecting} onClick={start}>
          Start a room
        </button>
      ) : (
        <button type="button" className="kav-btn accent-solid rt-wide" onClick={ctx.openSignIn}>
          Sign in to start a room
        </button>
      )}
      <div className="rt-or">or</div>
      <h3 className="rt-h">Join with a code</h3>
      <form
        className="rt-row"
        onSubmit={(e) => {
          e.preventDefault();
          join();
        }}
      >
        <input
          className="kav-input rt-code"
          aria-label="Room code"
          maxLength={8}
          placeholder="ABC123"
          value={code}
          onChange={(e) => setCode(e.target.value.toUpperCase())}
        />
        <button type="submit" className="kav-btn" disabled={connecting || !code.trim()}>
          Join
        </button>
      </form>
      {s.needPassword && s.needPassword === code.replace(/[^A-Z0-9]/g, "") && (
        <label className="rt-field">
          <span>Room password</span>
          <input
            className="kav-input"
            type="password"
            maxLength={64}
            value={roomPassword}
            onChange={(e) => setRoomPassword(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && join()}
          />
        </label>
      )}
      {connecting && <p className="rt-note">Connecting…</p>}
      {s.error && (
        <p className="rt-error" role="alert">
          {s.error}
        </p>
      )}
    </div>
  );
}

function Switch(p: { label: string; note: string; on: boolean; set(on: boolean): void; disabled?: boolean }) {
  return (
    <label className={"rt-switch" + (p.disabled ? " disabled" : "")}>
      <input type="checkbox" checked={p.on} disabled={p.disabled} onChange={(e) => p.set(e.target.checked)} />
      <span className="rt-switch-text">
        <span>{p.label}</span>
        <small>{p.note}</small>
      </span>
    </label>
  );
}

type Derived = ReturnType<RoomClient["derived"]>;

function InRoom({ ctx, d }: { ctx: PanelContext; d: Derived }) {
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

function RoomBox({ ctx, d }: { ctx: PanelContext; d: Derived }) {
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

function LobbyCard({ ctx, d }: { ctx: PanelContext; d: Derived }) {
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

function Readers({ ctx, d }: { ctx: PanelContext; d: Derived }) {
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

const WANT_TEXT: Record<string, (host: string, name: string) => string> = {
  asked: (h) => `Asked ${h}. It comes over Kavrel Share when you're on the same Wi-Fi.`,
  sending: (_h, n) => `${n} is sending it. Accept it when it arrives and you'll jump to their page.`,
  declined: (_h, n) => `${n} can't send it right now.`,
  unreachable: (_h, n) =>
    `${n}'s Kavrel couldn't find this computer. Be on the same Wi-Fi, with Kavrel Share on.`,
  missing: (_h, n) => `${n} isn't reading a file they can send.`,
};

function MissingBox({ ctx, host }: { ctx: PanelContext; host: string }) {
  const { client, state: s } = ctx;
  const Host = hostName(s, true);
  const series = s.hostPos?.series ?? s.missing;
  const want = s.want;
  const wantName = want.name || Host;
  return (
    <div className="rt-box rt-missing">
      <p>
        {Host} is reading {series}, which isn't in your library.{" "}
        {ctx.sharing && s.stream
          ? ctx.viewing
            ? ""
            : `${Host} shares their pages: read them here.`
          : "Each reader reads their own copy — get it and you'll land on their page."}
      </p>
      {ctx.sharing && s.stream ? (
        ctx.viewing ? (
          <div className="rt-row">
            <span className="rt-note">
              {ctx.viewing === "live"
                ? `Reading ${host}'s pages.`
                : ctx.viewing === "connecting"
                  ? "Connecting…"
                  : "Not connected."}
            </span>
            <button type="button" className="kav-btn" onClick={() => ctx.viewPages(false)}>
              Stop
            </button>
          </div>
        ) : (
          <button
            type="button"
            className="kav-btn accent-solid"
            title={`Connects straight to ${host}'s device, so you can each see the other's IP address.`}
            onClick={() => ctx.viewPages(true)}
          >
            Read {host}'s pages
          </button>
        )
      ) : (
        <DownloadControl ctx={ctx} />
      )}
      <div className="rt-row">
        <button
          type="button"
          className="kav-btn"
          disabled={want.status === "asked" || want.status === "sending"}
          onClick={() => void client.askForVolume()}
        >
          Ask {host} to send it
        </button>
        <button type="button" className="kav-btn" title="Look in your library again" onClick={client.follow}>
          Try again
        </button>
      </div>
      {want.status && (
        <p className="rt-note">
          {(WANT_TEXT[want.status] ?? (() => "Kavrel Share couldn't start here. Turn it on in Share."))(
            host,
            wantName,
          )}
        </p>
      )}
    </div>
  );
}

function DownloadControl({ ctx }: { ctx: PanelContext }) {
  const s = ctx.state;
  const target = ctx.client.copyTarget();
  if (!target) return null;
  const label = target.label || target.series;
  if (s.have.state === "downloading")
    return (
      <div className="rt-download">
        <span>
          Downloading {label}… {Math.round((s.have.progress ?? 0) * 100)}%
        </span>
        <span className="rt-bar">
          <span style={{ width: `${Math.round((s.have.progress ?? 0) * 100)}%` }} />
        </span>
      </div>
    );
  return (
    <div className="rt-download">
      <button
        type="button"
        className="kav-btn"
        disabled={s.downloading === "busy"}
        onClick={() => void ctx.client.downloadVolume()}
      >
        {label ? `Download ${label}` : "Download it"}
      </button>
      {s.downloading === "busy" && <span className="rt-note">Starting the download…</span>}
      {s.downloading && s.downloading !== "busy" && <span className="rt-error">{s.downloading}</span>}
    </div>
  );
}

function PositionNote({
  ctx,
  d,
  host,
  others,
}: {
  ctx: PanelContext;
  d: Derived;
  host: string;
  others: number;
}) {
  const { client, state: s } = ctx;
  let note: React.ReactNode;
  if (d.isHost) note = `You turn the pages${others > 0 ? ` for ${others}` : ""}.`;
  else if (s.missing) note = null;
  else if (d.seriesMismatch && s.following) note = `Opening ${s.hostPos!.series}…`;
  else if (d.seriesMismatch)
    note = (
      <>
        {hostName(s, true)} is reading {s.hostPos!.series}.{" "}
        <button type="button" className="rt-link" onClick={client.follow}>
          Follow
        </button>
      </>
    );
  else if (s.following) note = `Following ${host}${s.hostPos ? ` · page ${s.hostPos.page + 1}` : ""}.`;
  else
    note = (
      <>
        You're on your own page.{" "}
        <button type="button" className="rt-link" onClick={client.follow}>
          Follow {host}
        </button>
      </>
    );
  return (
    <>
      {note && (
        <p className="rt-note rt-position" data-testid="rt-position">
          {note}
        </p>
      )}
      {d.meAway && (
        <p className="rt-note">
          The host marked you away, so the room isn't waiting for you. Press next when you're back.
        </p>
      )}
    </>
  );
}

function Rules({ ctx, d }: { ctx: PanelContext; d: Derived }) {
  const { client, state: s } = ctx;
  const guest = d.isHost ? "" : " · the host decides";
  const mode = MODES.find((m) => m[0] === s.mode)!;
  const awayN = (s.room?.members ?? []).filter((m) => s.away.includes(m.id)).length;
  const secs = TIMED_SECS.includes(s.secs) ? TIMED_SECS : [...TIMED_SECS, s.secs].sort((a, b) => a - b);
  const streamBlocked = s.isPublic || !ctx.sharing;
  return (
    <div className="rt-rules">
      <label className="rt-field">
        <span>Turning pages{guest}</span>
        <select
          className="kav-input"
          disabled={!d.isHost}
          value={s.mode}
          onChange={(e) => client.setMode(e.target.value as typeof s.mode)}
        >
          {MODES.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <small className="rt-note">
        {s.mode === "ready"
          ? `${d.readyCount} of ${d.readyTotal} ready${awayN ? ` · ${awayN} away` : ""}.`
          : mode[2]}
      </small>
      {s.mode === "timed" &&
        (d.isHost ? (
          <label className="rt-field">
            <span>Seconds per page</span>
            <select
              className="kav-input"
              value={s.secs}
              onChange={(e) => client.setMode("timed", Number(e.target.value))}
            >
              {secs.map((n) => (
                <option key={n} value={n}>
                  {secsText(n)}
                </option>
              ))}
            </select>
          </label>
        ) : (
          <small className="rt-note">every {s.secs} s</small>
        ))}
      <label className="rt-field">
        <span>Pages{guest}</span>
        <select
          className="kav-input"
          disabled={!d.isHost}
          value={s.layout}
          onChange={(e) => client.setLayout(e.target.value as typeof s.layout)}
        >
          {LAYOUTS.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <small className="rt-note">{LAYOUTS.find((l) => l[0] === s.layout)![2]}</small>
      <label className="rt-field">
        <span>Getting the pages{guest}</span>
        <select
          className="kav-input"
          disabled={!d.isHost}
          value={s.stream ? "stream" : "download"}
          onChange={(e) => client.setStream(e.target.value === "stream")}
        >
          {GETTING.map(([v, label]) => (
            <option key={v} value={v} disabled={v === "stream" && streamBlocked}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <small className="rt-note">
        {GETTING.find((g) => g[0] === (s.stream ? "stream" : "download"))![2]}
        {s.isPublic ? " Public rooms always download." : ""}
        {d.isHost && s.stream ? ` ${ctx.watchers} watching.` : ""}
      </small>
    </div>
  );
}

function Chat({ ctx, d }: { ctx: PanelContext; d: Derived }) {
  const { client, state: s } = ctx;
  const [muted, setMuted] = useState(() => readString("kavrel.together.muted", "") === "1");
  const [text, setText] = useState("");
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.scrollTo({ top: list.current.scrollHeight });
  }, [s.chat.length, muted]);
  const mute = (on: boolean) => {
    setMuted(on);
    writeFlag("kavrel.together.muted", on);
  };
  const me = s.room?.you;
  const page = ctx.position?.page ?? 0;
  const now = useNow(1000);
  const slowed = s.slowUntil > now;
  const send = () => {
    client.say(text);
    setText("");
  };
  return (
    <div className="rt-chat">
      <div className="rt-row">
        {d.isHost && (
          <button
            type="button"
            className="kav-btn"
            title={s.chatOn ? "Turn the chat off for everyone" : "Turn the chat back on"}
            onClick={() => client.setChatOn(!s.chatOn)}
          >
            {s.chatOn ? "Turn off" : "Turn on"}
          </button>
        )}
        <span className="rt-space" />
        <button type="button" className="rt-link" onClick={() => mute(!muted)}>
          {muted ? "Show messages" : "Mute messages (just for you)"}
        </button>
      </div>
      <div className="rt-messages" ref={list} aria-live="polite">
        {muted ? (
          <p className="rt-note">
            Messages are muted for you.{" "}
            <button type="button" className="rt-link" onClick={() => mute(false)}>
              Show messages
            </button>
          </p>
        ) : s.chat.length === 0 ? (
          <p className="rt-note">
            {s.chatOn ? "No messages yet. Say something about this page." : "The host turned the chat off."}
          </p>
        ) : (
          s.chat.map((m, i) => {
            if (m.system)
              return (
                <p key={m.id} className="rt-system">
                  {m.name} {m.text}
                </p>
              );
            const prev = s.chat[i - 1];
            const grouped = prev && !prev.system && prev.from === m.from && prev.page === m.page;
            const mine = m.from === me;
            const member = s.room?.members.find((x) => x.id === m.from);
            return (
              <div key={m.id} className={"rt-msg" + (mine ? " mine" : "") + (grouped ? " grouped" : "")}>
                {!grouped && (
                  <div className="rt-msg-head">
                    {!mine && <Avatar src={member?.avatar ?? ""} name={m.name} size={18} />}
                    <span className="rt-name">{mine ? "You" : m.name}</span>
                    {m.page !== null && <span className="rt-note">p. {m.page + 1}</span>}
                  </div>
                )}
                <div className="rt-msg-text">{m.text}</div>
              </div>
            );
          })
        )}
      </div>
      {d.canChat ? (
        <>
          <div className="rt-row rt-quick">
            {["😂", "😮", "😭", "🔥"].map((e) => (
              <button
                key={e}
                type="button"
                className="rt-icon"
                aria-label={`Send ${e}`}
                onClick={() => client.say(e)}
              >
                {e}
              </button>
            ))}
          </div>
          {slowed && <p className="rt-error">You're sending messages too fast. Wait a few seconds.</p>}
          <form
            className="rt-row"
            onSubmit={(e) => {
              e.preventDefault();
              send();
            }}
          >
            <input
              className="kav-input rt-compose"
              aria-label="Message"
              maxLength={500}
              placeholder={`Message · page ${page + 1}`}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
            <button type="submit" className="kav-btn accent-solid" disabled={!text.trim()}>
              Send
            </button>
          </form>
        </>
      ) : s.chatOn ? (
        <p className="rt-note">The host turned off posting for you. You can still read along.</p>
      ) : (
        <p className="rt-note">
          {d.isHost
            ? "The chat is off for everyone. Turn it back on above."
            : "The host turned the chat off."}
        </p>
      )}
    </div>
  );
}

const sameItem = (a: { series: string; volume?: number; chapter?: number }, b: typeof a) =>
  titleKey(a.series) === titleKey(b.series) && a.volume === b.volume && a.chapter === b.chapter;

function UpNext({ ctx, d }: { ctx: PanelContext; d: Derived }) {
  const { client, state: s } = ctx;
  const [search, setSearch] = useState("");
  const [more, setMore] = useState(false);
  const me = s.room?.you ?? "";
  const series = ctx.seriesTitle;
  const mineWaiting = s.suggestions.filter((x) => x.by === me).length;
  const canSuggest = d.isHost || mineWaiting < 3;
  const lined = [...s.queue, ...s.suggestions];
  const at = ctx.position?.chapter ?? -1;
  const chips: Omit<QueueItem, "id">[] =
    ctx.volumes.length > 0
      ? ctx.volumes
          .filter((v) => v.startIndex > at || v.startIndex < 0)
          .map((v) => ({ series, volume: v.n, label: `Vol. ${v.n}` }))
      : ctx.chapters.filter((c) => c.index > at).map((c) => ({ series, chapter: c.index, label: c.label }));
  const free = chips.filter((c) => !lined.some((l) => sameItem(l, c)));
  const add = (i: Omit<QueueItem, "id">) => (d.isHost ? client.queueAdd(i) : client.suggest(i));
  const others = ctx.libraryTitles.filter((t) => titleKey(t) !== titleKey(series));
  const q = search.trim().toLowerCase();
  const found = q ? others.filter((t) => t.toLowerCase().includes(q)).slice(0, 6) : others.slice(0, 4);
  const sorted = [...s.suggestions].sort((a, b) => b.votes.length - a.votes.length);
  const titleOf = (i: QueueItem) => (titleKey(i.series) === titleKey(series) ? i.label : i.series);
  return (
    <div className="rt-next">
      {s.queue.length === 0 && (
        <p className="rt-note">
          {d.isHost
            ? "Line up what the room reads after this one. Start opens it for everyone at once."
            : "Nothing lined up yet. Suggest what the room reads next; the host picks."}
        </p>
      )}
      <ol className="rt-queue">
        {s.queue.map((i, n) => {
          const other = titleKey(i.series) !== titleKey(series);
          const title = titleOf(i);
          return (
            <li key={i.id} className="rt-item">
              <ItemCover src={ctx.coverOf(i.series)} />
              <span className="rt-pill">{n === 0 ? "Next" : n + 1}</span>
              {other && <span className="rt-note">Other series</span>}
              <span className="rt-item-text">
                <span>{title}</span>
                <small>
                  {other ? (i.label && i.label !== i.series ? i.label : "Whole series") : i.series}
                </small>
              </span>
              {d.isHost && (
                <span className="rt-row">
                  <button
                    type="button"
                    className="rt-icon"
                    aria-label="Move up"
                    disabled={n === 0}
                    onClick={() => client.queueMove(i.id, -1)}
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    className="rt-icon"
                    aria-label="Move down"
                    disabled={n === s.queue.length - 1}
                    onClick={() => client.queueMove(i.id, 1)}
                  >
                    ↓
                  </button>
                  <button
                    type="button"
                    className="rt-icon"
                    aria-label={`Remove ${title} from Up next`}
                    onClick={() => client.queueRemove(i.id)}
                  >
                    ✕
                  </button>
                  <button
                    type="button"
                    className="kav-btn"
                    title="Open it now — the room follows"
                    onClick={() => client.startItem(i)}
                  >
                    {n === 0 ? "Start now" : "Start"}
                  </button>
                </span>
              )}
            </li>
          );
        })}
      </ol>
      {sorted.length > 0 && (
        <>
          <h4 className="rt-h">Suggested{d.isHost ? " · add one to Up next" : ""}</h4>
          <ul className="rt-queue">
            {sorted.map((x) => {
              const voted = x.votes.includes(me);
              const other = titleKey(x.series) !== titleKey(series);
              return (
                <li key={x.id} className="rt-item">
                  <ItemCover src={ctx.coverOf(x.series)} />
                  <span className="rt-item-text">
                    <span>{titleOf(x)}</span>
                    <small>
                      {x.by === me ? "You" : x.name} suggested
                      {other && x.label !== x.series ? ` · ${x.label}` : ""}
                    </small>
                  </span>
                  <button
                    type="button"
                    className={"kav-btn" + (voted ? " accent-solid" : "")}
                    title={voted ? "Take back your vote" : "I'd read this"}
                    onClick={() => client.voteSuggestion(x.id, !voted)}
                  >
                    ▲ {x.votes.length}
                  </button>
                  {d.isHost && (
                    <button
                      type="button"
                      className="kav-btn"
                      title="Add it to Up next"
                      onClick={() => client.acceptSuggestion(x.id)}
                    >
                      Add
                    </button>
                  )}
                  {(d.isHost || x.by === me) && (
                    <button
                      type="button"
                      className="rt-icon"
                      aria-label={d.isHost ? "Dismiss" : "Withdraw it"}
                      title={d.isHost ? "Dismiss" : "Withdraw it"}
                      onClick={() => client.dropSuggestion(x.id)}
                    >
                      ✕
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        </>
      )}
      {!canSuggest ? (
        <p className="rt-note">
          You have {mineWaiting} suggestions waiting. Withdraw one to suggest something else.
        </p>
      ) : (
        <>
          {free.length > 0 && (
            <>
              <h4 className="rt-h">
                {d.isHost ? "Next" : "Suggest next"} in {series || "this series"}
              </h4>
              <div className="rt-chips">
                {free.slice(0, 6).map((c) => (
                  <button
                    key={c.label}
                    type="button"
                    className="kav-btn"
                    aria-label={`${d.isHost ? "Add" : "Suggest"} ${c.label}`}
                    onClick={() => add(c)}
                  >
                    {c.label}
                  </button>
                ))}
                {free.length > 6 && (
                  <button type="button" className="kav-btn" onClick={() => setMore(!more)}>
                    +{free.length - 6} more…
                  </button>
                )}
              </div>
              {more && (
                <ul className="rt-more">
                  {free.slice(6).map((c) => (
                    <li key={c.label}>
                      <button type="button" className="rt-link" onClick={() => add(c)}>
                        {c.label}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </>
          )}
          <h4 className="rt-h">{d.isHost ? "Another series" : "Suggest another series"}</h4>
          <input
            className="kav-input"
            type="search"
            aria-label="Search your library"
            placeholder="Search your library"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {q && found.length === 0 ? (
            <p className="rt-note">Nothing called “{search.trim()}” in your library.</p>
          ) : (
            <ul className="rt-more">
              {found.map((t) => {
                const taken = lined.some((l) => titleKey(l.series) === titleKey(t));
                return (
                  <li key={t}>
                    <button
                      type="button"
                      className="rt-link"
                      disabled={taken}
                      title={taken ? `${t} is already in Up next or suggested` : undefined}
                      onClick={() => add({ series: t, label: t })}
                    >
                      {t}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
      {d.isHost && s.queue.length > 0 && (
        <p className="rt-note">
          Start opens it for you; everyone else's reader opens it from their own library.
        </p>
      )}
    </div>
  );
}
