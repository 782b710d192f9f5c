// Pieces the Share page's tabs share: series covers, the map of devices, the progress bar.
import { useMemo } from "react";
import type { ShareDevice, SharePeer } from "../../app/bridge/shareCommands";
import { useLocalCovers } from "../../app/model/covers";
import { platformWord, ringPositions } from "../../app/share/words";

export const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
export type CoverLookup = (series: string) => string;

export function useCoverLookup(
  library: readonly { title: string; path?: string; cover?: string; coverImage?: unknown }[],
): CoverLookup {
  const local = useLocalCovers(library);
  return useMemo(() => {
    const map = new Map<string, string>();
    for (const s of library) {
      const c =
        (typeof s.coverImage === "string" && s.coverImage) || s.cover || local.get(s.path ?? "") || "";
      if (c) map.set(s.title.toLowerCase(), c);
    }
    return (series: string) => map.get(series.toLowerCase()) ?? "";
  }, [library, local]);
}

export function Covers({ series, covers, max = 3 }: { series: string[]; covers: CoverLookup; max?: number }) {
  const names = [...new Set(series)].slice(0, max);
  return (
    <span className="shr-covers" aria-hidden="true">
      {names.map((n) => {
        const src = covers(n);
        return (
          <span key={n} className="shr-cover">
            {src ? <img src={src} alt="" /> : <span>{(n.trim()[0] ?? "?").toUpperCase()}</span>}
          </span>
        );
      })}
    </span>
  );
}

// The platform's initial stands for its icon: no emoji font can be counted on.
const platformIcon = (platform: string | undefined) => platformWord(platform).slice(0, 1);

export function DeviceMap({
  device,
  peers,
  small,
  busyPeers,
  onPick,
  pickLabel,
}: {
  device: ShareDevice;
  peers: SharePeer[];
  small?: boolean;
  busyPeers?: ReadonlySet<string>;
  onPick?: (p: SharePeer) => void;
  pickLabel?: (p: SharePeer) => string;
}) {
  const spots = ringPositions(peers.length);
  return (
    <div className={"shr-map" + (small ? " small" : "")}>
      <span className="shr-ring" aria-hidden="true" />
      <div className="shr-me">
        <span className="shr-icon" aria-hidden="true">
          {platformIcon(device.platform)}
        </span>
        <span className="shr-me-name">{device.name || "This device"}</span>
      </div>
      {peers.map((p, i) => {
        const spot = spots[i]!;
        const style = { left: `${50 + spot.x * 100}%`, top: `${50 + spot.y * 100}%` };
        const body = (
          <>
            <span className="shr-icon" aria-hidden="true">
              {platformIcon(p.platform)}
            </span>
            <span className="shr-peer-name">{p.name || "Kavrel"}</span>
            <small>
              {platformWord(p.platform)}
              {p.secure ? " · Encrypted" : ""}
            </small>
            {busyPeers?.has(p.id) && <span className="shr-busy" aria-label="Sending" />}
          </>
        );
        return onPick ? (
          <button
            key={p.id}
            type="button"
            className="shr-peer"
            style={style}
            aria-label={pickLabel?.(p)}
            title={pickLabel?.(p)}
            onClick={() => onPick(p)}
          >
            {body}
          </button>
        ) : (
          <div key={p.id} className="shr-peer" style={style}>
            {body}
          </div>
        );
      })}
    </div>
  );
}

export function Bar({ value, total }: { value: number; total: number }) {
  const pct = total > 0 ? Math.min(100, (value / total) * 100) : 0;
  return (
    <span
      className="shr-bar"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(pct)}
    >
      <span style={{ width: `${pct}%` }} />
    </span>
  );
}
