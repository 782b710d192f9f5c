// The Share page's Receive tab: offers waiting for an answer and what is arriving.
import { useRef, useState } from "react";
import type { ShareDevice, ShareOffer, SharePeer, ShareTransfer } from "../../app/bridge/shareCommands";
import { formatSize } from "../../app/pieces/format";
import {
  answerOffer,
  cancelShare,
  setTrusted,
  storedShareName,
  trustedDevices,
} from "../../app/share/client";
import { isInFlight, itemsText, platformWord, seriesText, statusWord } from "../../app/share/words";
import { toastError } from "../../app/pieces/toasts";
import { Bar, type CoverLookup, Covers, DeviceMap, messageOf } from "./SharePieces";

export function ReceiveTab({
  running,
  busy,
  device,
  peers,
  offers,
  transfers,
  covers,
  onTurn,
  onRename,
  onAnswered,
}: {
  running: boolean;
  busy: boolean;
  device: ShareDevice;
  peers: SharePeer[];
  offers: ShareOffer[];
  transfers: ShareTransfer[];
  covers: CoverLookup;
  onTurn(on: boolean): void;
  onRename(name: string): void;
  onAnswered(o: ShareOffer): void;
}) {
  const [trusted, setTrustedMap] = useState(trustedDevices);
  const [always, setAlways] = useState<Record<string, boolean>>({});
  const [renaming, setRenaming] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const pending = offers.filter((o) => o.status === "pending").sort((a, b) => b.created - a.created);
  const receiving = offers.filter((o) => o.status === "accepted");
  const name = device.name || storedShareName();
  const busyPeers = new Set(transfers.filter((t) => isInFlight(t.status)).map((t) => t.peer));

  const answer = async (o: ShareOffer, accept: boolean, index: number) => {
    try {
      if (accept && always[o.id]) setTrustedMap(setTrusted(o.from.id, o.from.name, true));
      const updated = await answerOffer(o.id, accept);
      if (updated) onAnswered(updated);
      requestAnimationFrame(() => {
        const next = list.current?.querySelectorAll<HTMLElement>(".shr-offer")[index];
        (next?.querySelector("button") ?? heading.current)?.focus();
      });
    } catch (e) {
      toastError(messageOf(e));
    }
  };

  const nameLine = (prefix: string) =>
    renaming !== null ? (
      <input
        className="shr-rename"
        aria-label="Device name"
        maxLength={60}
        autoFocus
        value={renaming}
        onChange={(e) => setRenaming(e.target.value)}
        onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
        onBlur={() => {
          const next = renaming.trim();
          setRenaming(null);
          if (next && next !== name) onRename(next);
        }}
      />
    ) : (
      <p className="shr-name-line">
        {prefix} <strong>{name || "This device"}</strong>{" "}
        <button type="button" className="shr-link" onClick={() => setRenaming(name)}>
          Rename
        </button>
      </p>
    );

  return (
    <div className="shr-tab-body">
      {running ? (
        <section className="shr-card shr-hero">
          <DeviceMap device={device} peers={peers} busyPeers={busyPeers} />
          {nameLine("Visible as")}
          <p className="shr-dim">
            {peers.length > 0
              ? `${peers.length} ${peers.length === 1 ? "device" : "devices"} nearby. Keep this open, or work elsewhere: you'll be asked before anything arrives.`
              : "Looking for other Kavrel devices on this Wi‑Fi…"}
          </p>
          <button type="button" className="kav-btn" disabled={busy} onClick={() => onTurn(false)}>
            {busy ? "Turning off…" : "Turn off Share"}
          </button>
          {device.discovery === false && (
            <p className="shr-warn">
              Couldn't start device discovery, so other computers won't find this one. Turn Share off and on.
              The phone app can still reach it.
            </p>
          )}
        </section>
      ) : (
        <section className="shr-card shr-hero">
          <DeviceMap device={device} peers={[]} small />
          <h2>Get volumes from your other devices</h2>
          <p className="shr-dim">
            Turn Share on and your other computers, and Kavrel on your phone, can find this one on your Wi‑Fi.
            Nothing arrives without your OK.
          </p>
          <button type="button" className="kav-btn primary" disabled={busy} onClick={() => onTurn(true)}>
            {busy ? "Turning on…" : "Turn on Share"}
          </button>
          {nameLine("Will appear as")}
        </section>
      )}

      <section className="shr-card">
        <h2 ref={heading} tabIndex={-1}>
          Waiting for your answer
        </h2>
        {pending.length === 0 ? (
          <div className="shr-empty">
            <strong>Nothing waiting</strong>
            <p>When another device sends you something, it shows up here first.</p>
          </div>
        ) : (
          <div ref={list}>
            {pending.map((o, i) => {
              const from = o.from?.name || "another device";
              return (
                <article key={o.id} className="shr-offer">
                  <Covers series={o.items.map((x) => x.series)} covers={covers} />
                  <div className="shr-offer-body">
                    <strong>
                      {from} wants to send you {itemsText(o.items)}
                    </strong>
                    <span className="shr-dim">
                      {[seriesText(o.items), formatSize(o.total)].filter(Boolean).join(" · ")}
                    </span>
                    <small>{platformWord(o.from?.platform)}</small>
                    <details>
                      <summary>See what's included</summary>
                      <ul>
                        {o.items.map((x, k) => (
                          <li key={k}>
                            {x.name} <span className="shr-dim">{formatSize(x.size)}</span>
                          </li>
                        ))}
                      </ul>
                    </details>
                    <label className="shr-check">
                      <input
                        type="checkbox"
                        checked={!!always[o.id]}
                        onChange={(e) => setAlways((a) => ({ ...a, [o.id]: e.target.checked }))}
                      />
                      Always accept from {from}
                    </label>
                  </div>
                  <div className="shr-offer-actions">
                    <button type="button" className="kav-btn primary" onClick={() => void answer(o, true, i)}>
                      Accept
                    </button>
                    <button type="button" className="kav-btn" onClick={() => void answer(o, false, i)}>
                      Decline
                    </button>
                  </div>
                </article>
              );
            })}
          </div>
        )}
      </section>

      {receiving.length > 0 && (
        <section className="shr-card">
          <h2>Receiving</h2>
          {receiving.map((o) => {
            const wanted = o.items.length - o.skipped.length;
            return (
              <div key={o.id} className="shr-row">
                <div className="shr-row-main">
                  <strong>From {o.from?.name || "another device"}</strong>
                  <span className="shr-dim">
                    {statusWord(o.status)} · {o.received.length} of {wanted}
                    {o.total > 0 ? ` · ${formatSize(o.bytes)} of ${formatSize(o.total)}` : ""}
                  </span>
                  <Bar value={o.bytes} total={o.total} />
                </div>
                <button
                  type="button"
                  className="kav-btn"
                  onClick={() => void cancelShare(o.id).catch((e) => toastError(messageOf(e)))}
                >
                  Cancel
                </button>
              </div>
            );
          })}
        </section>
      )}

      {Object.keys(trusted).length > 0 && (
        <section className="shr-card">
          <h2>Always accepted from</h2>
          <ul className="shr-trusted">
            {Object.entries(trusted).map(([id, n]) => (
              <li key={id}>
                {n}
                <button
                  type="button"
                  className="kav-icon-btn"
                  aria-label={`Stop auto-accepting from ${n}`}
                  title={`Stop auto-accepting from ${n}`}
                  onClick={() => setTrustedMap(setTrusted(id, n, false))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
