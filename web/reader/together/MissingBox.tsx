// What a guest without the host's book can do: ask for it over Share or download it.
import { hostName } from "./words";
import type { PanelContext } from "./panelContext";

const WANT_TEXT: Record<string, (host: string, name: string) => string> = {
  asked: (h) => `Asked ${h}. It comes over Kavrel Share when you're on the same Wi-Fi.`,
  sending: (_h, n) => `${n} is sending it. Accept it when it arrives and you'll jump to their page.`,
  declined: (_h, n) => `${n} can't send it right now.`,
  unreachable: (_h, n) =>
    `${n}'s Kavrel couldn't find this computer. Be on the same Wi-Fi, with Kavrel Share on.`,
  missing: (_h, n) => `${n} isn't reading a file they can send.`,
};

export function MissingBox({ ctx, host }: { ctx: PanelContext; host: string }) {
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
