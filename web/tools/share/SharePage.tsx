// The Share page: offers waiting for an answer and what arrives (Receive), picking volumes and
// chapters and a device to send them to (Send), and the history of both.
import { useEffect, useRef, useState } from "react";
import type { ShareDevice, ShareOffer, SharePeer, ShareTransfer } from "../../app/bridge/shareCommands";
import { useFrame } from "../../app/Frame";
import { PageHeader } from "../../app/pieces/pieces";
import {
  listenShare,
  onShareHistory,
  onShareRunning,
  shareHistory,
  shareIncoming,
  sharePeers,
  shareRunning,
  shareStatus,
  shareTransfers,
  startShare,
  stopShare,
  storedShareName,
  trustedDevices,
  SHARE_KEYS,
  type HistoryRecord,
} from "../../app/share/client";
import { takeShareSeed, type ShareSeed } from "../../app/share/frame";
import { isInFlight, itemsText } from "../../app/share/words";
import { readText, writeText } from "../../app/bridge/storage";
import { push, toastError } from "../../app/pieces/toasts";
import { HistoryView } from "./HistoryView";
import { ReceiveTab } from "./ReceiveTab";
import { SendTab } from "./SendTab";
import { messageOf, useCoverLookup } from "./SharePieces";
import "./share.css";

type Tab = "receive" | "send";

function useRunning(): boolean {
  const [on, setOn] = useState(shareRunning);
  useEffect(() => onShareRunning(setOn), []);
  return on;
}

export default function SharePage() {
  const frame = useFrame();
  const [seed] = useState<ShareSeed | null>(() => takeShareSeed());
  const [tab, setTabState] = useState<Tab>(() =>
    seed ? "send" : readText(SHARE_KEYS.tab) === "send" ? "send" : "receive",
  );
  const [showHistory, setShowHistory] = useState(false);
  const running = useRunning();
  const [device, setDevice] = useState<ShareDevice>(() => ({
    running: shareRunning(),
    name: storedShareName(),
  }));
  const [peers, setPeers] = useState<SharePeer[]>([]);
  const [offers, setOffers] = useState<ShareOffer[]>([]);
  const [transfers, setTransfers] = useState<ShareTransfer[]>([]);
  const [history, setHistory] = useState<HistoryRecord[]>(shareHistory);
  const [spoken, setSpoken] = useState("");
  const [busy, setBusy] = useState(false);
  const tabRef = useRef(tab);
  useEffect(() => {
    tabRef.current = tab;
  }, [tab]);

  const setTab = (t: Tab) => {
    setTabState(t);
    writeText(SHARE_KEYS.tab, t);
  };

  useEffect(() => onShareHistory(setHistory), []);
  useEffect(() => {
    shareStatus().then(
      (s) => setDevice((d) => ({ ...d, ...s })),
      () => {},
    );
  }, [running]);

  useEffect(() => {
    if (!running) return;
    let live = true;
    const askPeers = () =>
      void sharePeers().then(
        (p) => live && setPeers(Array.isArray(p) ? p : []),
        () => {},
      );
    askPeers();
    const timer = setInterval(askPeers, 3000);
    void shareIncoming().then(
      (o) => live && setOffers(o),
      () => {},
    );
    void shareTransfers().then(
      (t) => live && setTransfers(t),
      () => {},
    );
    const stop = listenShare({
      peers: askPeers,
      offer: (o) => {
        setOffers((list) => [o, ...list.filter((x) => x.id !== o.id)]);
        if (o.from?.id && o.from.id in trustedDevices()) return;
        const text = `${o.from?.name || "another device"} wants to send you ${itemsText(o.items ?? [])}.`;
        setSpoken(text);
        if (tabRef.current !== "receive")
          push(text, { duration: 12000, action: { label: "Review", onClick: () => setTab("receive") } });
      },
      incoming: (o) => setOffers((list) => list.map((x) => (x.id === o.id ? o : x))),
      transfer: (t) =>
        setTransfers((list) =>
          [t, ...list.filter((x) => x.id !== t.id)].sort((a, b) => b.created - a.created),
        ),
    });
    return () => {
      live = false;
      clearInterval(timer);
      stop();
    };
  }, [running]);

  const turn = async (on: boolean, name = device.name ?? "") => {
    setBusy(true);
    try {
      const s = on ? await startShare(name.trim()) : await stopShare();
      setDevice((d) => ({ ...d, ...s }));
    } catch (e) {
      toastError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  // With Share off the peer list is empty.
  const shownPeers = running ? peers : [];
  const pending = offers.filter((o) => o.status === "pending");
  const sending = transfers.filter((t) => isInFlight(t.status));
  const covers = useCoverLookup(frame.library);

  if (showHistory)
    return (
      <div className="kav-page shr-page" data-testid="share-page">
        <button type="button" className="shr-back" onClick={() => setShowHistory(false)}>
          ‹ Back to Share
        </button>
        <PageHeader title="History" />
        <p className="shr-sub">Everything you've sent and received with Kavrel Share.</p>
        <HistoryView history={history} covers={covers} />
      </div>
    );

  return (
    <div className="kav-page shr-page" data-testid="share-page">
      <PageHeader
        title="Share"
        subtitle="Pass volumes and chapters to your other computers and to the Kavrel app on your phone, over your Wi‑Fi. Nothing goes through the internet, and nothing arrives without your OK."
      >
        <span className="shr-new">New</span>
      </PageHeader>
      <div className="shr-tabs" role="tablist" aria-label="Share">
        {(["receive", "send"] as const).map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className={"shr-tab" + (tab === t ? " on" : "")}
            onClick={() => setTab(t)}
          >
            {t === "receive" ? "Receive" : "Send"}
            {t === "receive" && pending.length > 0 && (
              <span className="shr-badge">{pending.length} waiting</span>
            )}
            {t === "send" && sending.length > 0 && (
              <span className="shr-badge">{sending.length} sending</span>
            )}
          </button>
        ))}
        <button type="button" className="shr-tab" onClick={() => setShowHistory(true)}>
          History <span className="shr-count">{history.length}</span>
        </button>
      </div>
      <p className="kav-sr-only" role="status" aria-live="polite">
        {spoken}
      </p>
      {tab === "receive" ? (
        <ReceiveTab
          running={running}
          busy={busy}
          device={device}
          peers={shownPeers}
          offers={offers}
          transfers={transfers}
          covers={covers}
          onTurn={turn}
          onRename={(name) => {
            if (running) void turn(true, name);
            else {
              writeText(SHARE_KEYS.name, name);
              setDevice((d) => ({ ...d, name }));
            }
          }}
          onAnswered={(o) => setOffers((list) => list.map((x) => (x.id === o.id ? o : x)))}
        />
      ) : (
        <SendTab
          seed={seed}
          running={running}
          busy={busy}
          device={device}
          peers={shownPeers}
          transfers={transfers}
          covers={covers}
          onTurn={turn}
        />
      )}
    </div>
  );
}
