// The Suwayomi card of the Plug-ins page and its install prompt.
// Everything goes through the gateway in web/app/sources/suwayomi.ts.
import { useCallback, useEffect, useRef, useState } from "react";

import { useModalDialog } from "../../app/pieces/dialogs";
import {
  MANAGED_DEFAULT_URL,
  autoOffMinutes,
  checkManagedUpdate,
  installAndStartManaged,
  isIdleStopped,
  managedStatus,
  openWebPage,
  pingSuwayomi,
  saveSuwayomiConnection,
  suwayomiAddress,
  updateManaged,
  type ManagedStatus,
  type PingResult,
  type UpdateInfo,
} from "../../app/sources/suwayomi";
import { PluginCard } from "./PluginCard";
import { ACTION_LABELS, statusLine, suwayomiPhase, type SetupState, type StatusAction } from "./suwayomiCard";

import { SUWAYOMI_LINKS, messageOf, type Busy, type Message } from "./suwayomiCard";
import { ManageDialog } from "./SuwayomiManageDialog";
import { ProgressBar } from "./SuwayomiProgressBar";

const POLL_MS = 3500;

export interface SuwayomiCardProps {
  oneClick: boolean;
  promptInstall: boolean;
  focusSources: boolean;
  onPromptHandled(): void;
  onFocusHandled(): void;
}

export function SuwayomiCard({
  oneClick,
  promptInstall,
  focusSources,
  onPromptHandled,
  onFocusHandled,
}: SuwayomiCardProps) {
  const [ping, setPing] = useState<PingResult | null>(null);
  const [status, setStatus] = useState<ManagedStatus | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [setup, setSetup] = useState<SetupState | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [dialog, setDialog] = useState(false);
  const [prompt, setPrompt] = useState(false);
  const [flashSources, setFlashSources] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const [address, setAddress] = useState(suwayomiAddress);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const refresh = useCallback(async (wake = false) => {
    const [p, s] = await Promise.all([pingSuwayomi(undefined, { wake }), managedStatus()]);
    if (!alive.current) return p;
    setPing(p);
    setStatus(s);
    setAddress(suwayomiAddress());
    return p;
  }, []);

  // The first look, then again every few seconds until the server answers.
  const connected = !!ping?.connected;
  useEffect(() => {
    void refresh();
  }, [refresh]);
  useEffect(() => {
    if (connected) return;
    const timer = setInterval(() => void refresh(), POLL_MS);
    return () => clearInterval(timer);
  }, [connected, refresh]);
  const running = !!status?.running;
  useEffect(() => {
    if (!oneClick || !running) return;
    let wanted = true;
    void checkManagedUpdate().then((u) => wanted && setUpdate(u));
    return () => {
      wanted = false;
    };
  }, [oneClick, running]);

  // Requests from other views, passed on by the page: taken while drawing, acknowledged after.
  const [seenRequest, setSeenRequest] = useState({ prompt: false, focus: false });
  if (seenRequest.prompt !== promptInstall || seenRequest.focus !== focusSources) {
    setSeenRequest({ prompt: promptInstall, focus: focusSources });
    if (promptInstall && !seenRequest.prompt) setPrompt(true);
    if (focusSources && !seenRequest.focus) {
      setDialog(true);
      setFlashSources(true);
    }
  }
  useEffect(() => {
    if (promptInstall) onPromptHandled();
  }, [promptInstall, onPromptHandled]);
  useEffect(() => {
    if (focusSources) onFocusHandled();
  }, [focusSources, onFocusHandled]);
  useEffect(() => {
    if (!flashSources) return;
    const timer = setTimeout(() => setFlashSources(false), 6000);
    return () => clearTimeout(timer);
  }, [flashSources]);

  const act = async (name: Busy, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(name);
    try {
      await work();
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const runSetup = (kind: "start" | "install") =>
    act(kind, async () => {
      setMessage(null);
      setSetup({
        phase: kind === "start" ? "start" : "download",
        done: 0,
        total: 0,
        label: kind === "start" ? "Starting…" : "Preparing…",
      });
      try {
        await installAndStartManaged((p) => alive.current && setSetup(p));
        await saveSuwayomiConnection({ url: MANAGED_DEFAULT_URL });
        await refresh();
        setSetup(null);
      } catch (e) {
        setSetup({ phase: "error", done: 0, total: 0, label: messageOf(e) });
      }
    });

  const runUpdate = () =>
    act("update", async () => {
      setMessage(null);
      setSetup({ phase: "download", done: 0, total: 0, label: "Preparing update…" });
      try {
        await updateManaged((p) => alive.current && setSetup(p));
        await saveSuwayomiConnection({ url: MANAGED_DEFAULT_URL });
        await refresh();
        const u = await checkManagedUpdate();
        setUpdate(u);
        setSetup(null);
        setMessage({ text: `Updated to ${u.current ?? "the latest version"}.`, kind: "ok" });
      } catch (e) {
        setSetup({ phase: "error", done: 0, total: 0, label: messageOf(e) });
      }
    });

  const onAction = (action: StatusAction) => {
    if (action === "details" || action === "add-source") setDialog(true);
    else if (action === "update") void runUpdate();
    else if (action === "open") void openWebPage(address);
    else if (action === "start" || action === "start-now") void runSetup("start");
    else if (action === "install") setPrompt(true);
    else if (action === "get") void openWebPage(SUWAYOMI_LINKS.releases);
  };

  // Escape closes the prompt first, then the dialog.
  useEffect(() => {
    if (!dialog && !prompt) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      if (prompt) setPrompt(false);
      else setDialog(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dialog, prompt]);

  const idle = isIdleStopped();
  const phase = suwayomiPhase(ping, status, idle);
  const line = statusLine({
    setup,
    ping,
    status,
    idleStopped: idle,
    oneClick,
    update,
    autoOffMinutes: autoOffMinutes(),
  });
  const actionBusy: Partial<Record<StatusAction, Busy>> = {
    update: "update",
    start: "start",
    "start-now": "start",
    install: "install",
  };
  const labels = line.action ? ACTION_LABELS[line.action] : null;

  return (
    <>
      <PluginCard
        id="suwayomi"
        icon={<SuwayomiGlyph />}
        name="Suwayomi"
        description="A free, separate app that fetches manga from online sources. Kavrel connects to it so Discover can offer series you don't own yet — it is not bundled with Kavrel."
        state={phase}
        tagline="Source server"
        version={connected ? ping?.version : null}
        features={[
          { text: "Browse online sources for series you don't own yet" },
          { text: "Download chapters straight into your library" },
          {
            text: oneClick
              ? "Kavrel installs, runs and updates it for you"
              : "Connects to a Suwayomi you run yourself",
          },
        ]}
        note={
          <>
            <p className="plg-lead">
              A free, separate app that fetches manga from online sources. Kavrel connects to it so Discover
              can offer series you don't own yet — it is not bundled with Kavrel.
            </p>
            <div className="plg-status" role="status">
              <span>{line.text}</span>
              {line.bar !== undefined && <ProgressBar percent={line.bar} />}
            </div>
          </>
        }
        actions={
          <>
            <button type="button" className="kav-btn" data-manage="suwayomi" onClick={() => setDialog(true)}>
              Manage
            </button>
            {line.action && labels && (
              <button
                type="button"
                className="kav-btn accent-solid"
                disabled={busy !== null}
                onClick={() => onAction(line.action!)}
              >
                {busy !== null && busy === actionBusy[line.action] && labels[1] ? labels[1] : labels[0]}
              </button>
            )}
          </>
        }
      />
      {dialog && (
        <ManageDialog
          oneClick={oneClick}
          ping={ping}
          status={status}
          update={update}
          setup={setup}
          busy={busy}
          message={message}
          address={address}
          flashSources={flashSources}
          onClose={() => setDialog(false)}
          onMessage={setMessage}
          onPing={setPing}
          onStatus={setStatus}
          act={act}
          refresh={refresh}
          onSetup={runSetup}
          onUpdate={runUpdate}
          onInstallPrompt={() => setPrompt(true)}
        />
      )}
      {prompt && (
        <InstallPrompt
          onCancel={() => setPrompt(false)}
          onInstall={() => {
            setPrompt(false);
            void runSetup("install");
          }}
        />
      )}
    </>
  );
}

function SuwayomiGlyph() {
  return (
    <svg
      viewBox="0 0 24 24"
      width="22"
      height="22"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
    >
      <rect x="3" y="4" width="18" height="7" rx="2" />
      <rect x="3" y="13" width="18" height="7" rx="2" />
      <path d="M7 7.5h.01M7 16.5h.01M11 7.5h6M11 16.5h6" />
    </svg>
  );
}

function InstallPrompt({ onCancel, onInstall }: { onCancel(): void; onInstall(): void }) {
  const { headingId, props } = useModalDialog();
  return (
    <div className="kav-dim plg-prompt-dim" onPointerDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div {...props} className="kav-confirm">
        <h2 id={headingId} className="kav-confirm-title">
          Install Suwayomi?
        </h2>
        <p className="kav-confirm-body">
          Suwayomi is a free, <b>open-source</b> manga server made by a separate project —{" "}
          <b>not by Kavrel</b>. Kavrel downloads it (~330 MB, once) and runs it in the background as the
          engine that fetches chapters. You can read more about it before continuing.
        </p>
        <button
          type="button"
          className="kav-link plg-read"
          onClick={() => void openWebPage(SUWAYOMI_LINKS.project)}
        >
          Read about Suwayomi ↗
        </button>
        <div className="kav-confirm-buttons">
          <button type="button" className="kav-btn" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="kav-btn accent-solid" autoFocus onClick={onInstall}>
            Download &amp; install
          </button>
        </div>
      </div>
    </div>
  );
}
