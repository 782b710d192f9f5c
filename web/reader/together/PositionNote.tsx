// Where I am against the host's page.
import { hostName } from "./words";
import type { Derived, PanelContext } from "./panelContext";

export function PositionNote({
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
