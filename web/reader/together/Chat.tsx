// The room's chat.
import { useEffect, useRef, useState } from "react";
import { readString, writeFlag } from "../../app/bridge/storage";
import type { Derived, PanelContext } from "./panelContext";
import { Avatar, useNow } from "./PanelPieces";

export function Chat({ ctx, d }: { ctx: PanelContext; d: Derived }) {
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
