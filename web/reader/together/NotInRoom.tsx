// The Together panel before a room: starting one, joining one by code, or taking a saved seat back.
import { useState } from "react";
import { LOBBY_KEY, NAME_KEY } from "../../app/together/room";
import { readFlagOn, readString, writeFlag } from "../../app/bridge/storage";
import type { PanelContext } from "./panelContext";
import { Switch } from "./PanelPieces";

export function NotInRoom({ ctx }: { ctx: PanelContext }) {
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
