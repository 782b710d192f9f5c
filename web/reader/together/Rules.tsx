// The room's page-turning rules.
import { GETTING, LAYOUTS, MODES, secsText, TIMED_SECS } from "./words";
import type { Derived, PanelContext } from "./panelContext";

export function Rules({ ctx, d }: { ctx: PanelContext; d: Derived }) {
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
