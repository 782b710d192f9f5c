// The Suwayomi card of the Plug-ins page, its "Manage Suwayomi" dialog and the install prompt.
// Everything goes through the gateway in web/app/suwayomi.ts.
import { useCallback, useEffect, useRef, useState } from "react";

import { useModalDialog } from "../../app/pieces/dialogs";
import { countOf } from "../../app/pieces/format";
import { InfoTip } from "../../app/pieces/Tooltip";
import {
  MANAGED_DEFAULT_URL,
  autoOffMinutes,
  checkManagedUpdate,
  installAndStartManaged,
  installSuwayomiSource,
  isIdleStopped,
  listSources,
  managedStatus,
  openWebPage,
  pingSuwayomi,
  saveSuwayomiConnection,
  sourceIconData,
  stopManaged,
  suwayomiAddress,
  suwayomiFailure,
  suwayomiConnection,
  uninstallManaged,
  updateManaged,
  type ManagedStatus,
  type PingResult,
  type SuwayomiSource,
  type UpdateInfo,
} from "../../app/sources/suwayomi";
import { PluginCard, StateBadge } from "./PluginCard";
import {
  ACTION_LABELS,
  WEEB_CENTRAL_FAILED,
  groupSources,
  installFailureText,
  installedText,
  langsText,
  setupPercent,
  statusLine,
  suwayomiPhase,
  testConnectionText,
  type SetupState,
  type StatusAction,
} from "./suwayomiCard";

// Pages of the server's own project that the card opens in the browser.
export const SUWAYOMI_LINKS = {
  releases: "https://github.com/Suwayomi/Suwayomi-Server/releases/latest",
  project: "https://github.com/Suwayomi/Suwayomi-Server",
  manual: "https://github.com/Suwayomi/Suwayomi-Server/releases",
};

type Busy = "test" | "start" | "install" | "stop" | "uninstall" | "update" | "source" | "recheck" | null;
type Message = { text: string; kind: "ok" | "error"; detail?: string } | null;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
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

function ProgressBar({ percent }: { percent: number | null }) {
  return (
    <div
      className={"plg-bar" + (percent === null ? " indeterminate" : "")}
      role="progressbar"
      aria-valuenow={percent ?? undefined}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <span style={percent === null ? undefined : { width: `${Math.max(percent, 2)}%` }} />
    </div>
  );
}

interface ManageProps {
  oneClick: boolean;
  ping: PingResult | null;
  status: ManagedStatus | null;
  update: UpdateInfo | null;
  setup: SetupState | null;
  busy: Busy;
  message: Message;
  address: string;
  flashSources: boolean;
  onClose(): void;
  onMessage(m: Message): void;
  onPing(p: PingResult): void;
  onStatus(s: ManagedStatus): void;
  act(name: Busy, work: () => Promise<void>): Promise<void>;
  refresh(wake?: boolean): Promise<PingResult>;
  onSetup(kind: "start" | "install"): Promise<void>;
  onUpdate(): Promise<void>;
  onInstallPrompt(): void;
}

function ManageDialog(p: ManageProps) {
  const { headingId, props } = useModalDialog();
  const [url, setUrl] = useState(p.address === MANAGED_DEFAULT_URL ? "" : p.address);
  const [user, setUser] = useState("");
  // The stored password never enters the page: the field starts empty and replaces it once edited.
  const [pass, setPass] = useState<string | null>(null);
  const [hasPass, setHasPass] = useState(false);
  const [confirmUninstall, setConfirmUninstall] = useState(false);
  const [sourcesKey, setSourcesKey] = useState(0);
  useEffect(() => {
    let wanted = true;
    void suwayomiConnection().then((c) => {
      if (!wanted) return;
      setUser(c.username);
      setHasPass(c.password !== "");
    });
    return () => {
      wanted = false;
    };
  }, []);

  const connected = !!p.ping?.connected;
  const idle = isIdleStopped();
  const phase = suwayomiPhase(p.ping, p.status, idle);
  const installed = !!p.status?.installed;
  const running = !!p.status?.running;
  const upToDate = p.oneClick && running && p.update?.current && !p.update.update_available;
  const busyAny = p.busy !== null;
  const minutes = autoOffMinutes();

  const test = () =>
    p.act("test", async () => {
      p.onMessage(null);
      const address = url.trim() || MANAGED_DEFAULT_URL;
      await saveSuwayomiConnection({ url: address, username: user.trim(), password: pass });
      if (pass !== null) setHasPass(pass !== "");
      try {
        const answer = await pingSuwayomi(undefined, { wake: true });
        await p.refresh();
        p.onMessage({ ...testConnectionText(answer, address), kind: answer.connected ? "ok" : "error" });
        setSourcesKey((k) => k + 1);
      } catch (e) {
        const f = suwayomiFailure(e, address);
        p.onMessage({ text: f.text, detail: f.detail, kind: "error" });
      }
    });

  const stop = () =>
    p.act("stop", async () => {
      await stopManaged();
      p.onPing({ connected: false, version: null, sources: 0, message: "Stopped" });
      await new Promise((r) => setTimeout(r, 1200));
      await p.refresh();
      p.onMessage({ text: "Server stopped.", kind: "ok" });
    });

  const uninstall = () =>
    p.act("uninstall", async () => {
      try {
        const answer = await uninstallManaged();
        const after = await pingSuwayomi(undefined, { wake: false });
        p.onPing(after.connected ? after : { ...after, message: "Uninstalled" });
        p.onStatus(answer ?? { installed: false, running: false });
        setConfirmUninstall(false);
        p.onMessage({ text: "Managed Suwayomi uninstalled.", kind: "ok" });
      } catch (e) {
        p.onMessage({ text: messageOf(e), kind: "error" });
      }
    });

  const installWeebCentral = async () => {
    try {
      const r = await installSuwayomiSource(null);
      if (r.installed) {
        await p.refresh();
        setSourcesKey((k) => k + 1);
        p.onMessage({ text: installedText(r.name), kind: "ok" });
      } else p.onMessage({ text: WEEB_CENTRAL_FAILED, kind: "error" });
    } catch (e) {
      p.onMessage({ text: installFailureText(messageOf(e)), kind: "error" });
    }
  };

  const recheck = () =>
    p.act("recheck", async () => {
      p.onMessage(null);
      const answer = await pingSuwayomi();
      p.onPing(answer);
      if (!answer.connected) {
        p.onMessage({ ...testConnectionText(answer, p.address), kind: "error" });
        return;
      }
      if (answer.sources > 0) {
        setSourcesKey((k) => k + 1);
        p.onMessage({
          text: `Found ${countOf(answer.sources, "source")} — you're ready to download.`,
          kind: "ok",
        });
        return;
      }
      await installWeebCentral();
    });

  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div {...props} className="kav-confirm plg-dialog kav-pop" data-state="open">
        <button
          type="button"
          className="plg-x kav-icon-btn"
          aria-label="Close (Esc)"
          title="Close (Esc)"
          onClick={p.onClose}
        >
          ×
        </button>
        <header className="plg-dialog-head">
          <h2 id={headingId}>Manage Suwayomi</h2>
          <StateBadge state={phase} />
          {connected && p.ping?.version && <span className="plg-version">v{p.ping.version}</span>}
          {upToDate && <span className="plg-uptodate">up to date</span>}
        </header>
        {p.oneClick && running && p.update?.update_available && (
          <div className="plg-update-banner">
            <span>Update available{p.update.latest ? ` · ${p.update.latest}` : ""}.</span>
            <button
              type="button"
              className="kav-btn accent-solid plg-small"
              disabled={busyAny}
              onClick={() => void p.onUpdate()}
            >
              {p.busy === "update" ? "Updating…" : "Update"}
            </button>
          </div>
        )}
        <div className="plg-dialog-buttons">
          {connected && (
            <button type="button" className="kav-btn" onClick={() => void openWebPage(p.address)}>
              Open Suwayomi
            </button>
          )}
          {p.oneClick && (phase === "stopped" || phase === "paused") && (
            <button
              type="button"
              className="kav-btn accent-solid"
              disabled={busyAny}
              onClick={() => void p.onSetup("start")}
            >
              {p.busy === "start" ? "Starting…" : phase === "paused" ? "Start now" : "Start server"}
            </button>
          )}
          {p.oneClick && phase === "absent" && (
            <>
              <button
                type="button"
                className="kav-btn accent-solid"
                disabled={busyAny}
                onClick={p.onInstallPrompt}
              >
                {p.busy === "install" ? "Installing…" : "Install automatically"}
              </button>
              <button
                type="button"
                className="kav-btn"
                onClick={() => void openWebPage(SUWAYOMI_LINKS.manual)}
              >
                Download manually
              </button>
            </>
          )}
          {!p.oneClick && !connected && (
            <>
              <button
                type="button"
                className="kav-btn accent-solid"
                onClick={() => void openWebPage(SUWAYOMI_LINKS.releases)}
              >
                Get Suwayomi
              </button>
              <button
                type="button"
                className="kav-btn"
                onClick={() => void openWebPage(SUWAYOMI_LINKS.project)}
              >
                Learn more
              </button>
            </>
          )}
          <button type="button" className="kav-btn" disabled={busyAny} onClick={() => void test()}>
            {p.busy === "test" ? "Testing…" : "Test connection"}
          </button>
        </div>
        {p.setup && (
          <div className={"plg-progress" + (p.setup.phase === "error" ? " error" : "")} role="status">
            <span>{p.setup.label}</span>
            {p.setup.phase !== "error" && <ProgressBar percent={setupPercent(p.setup)} />}
          </div>
        )}
        {p.message && (
          <p
            className={"plg-message " + p.message.kind}
            role={p.message.kind === "error" ? "alert" : "status"}
          >
            <span>{p.message.text}</span>
            {p.message.detail && <span className="plg-message-detail">Details: {p.message.detail}</span>}
          </p>
        )}
        {p.oneClick && phase === "absent" && (
          <p className="plg-hint">
            {p.busy === "install"
              ? "This downloads ~330 MB once. Keep this window open."
              : "Auto-detecting a running Suwayomi…"}
          </p>
        )}
        {!p.oneClick && !connected && (
          <ol className="plg-steps">
            <li>Download &amp; install Suwayomi for your OS.</li>
            <li>
              Open it — it runs at <code>127.0.0.1:4567</code>.
            </li>
            <li>Come back here — Kavrel connects automatically.</li>
          </ol>
        )}
        {connected &&
          (p.ping!.sources > 0 ? (
            <SourceList key={`${p.address}|${sourcesKey}`} address={p.address} flash={p.flashSources} />
          ) : (
            <section className={"plg-empty-sources" + (p.flashSources ? " flash" : "")} data-sources="">
              <h3>Almost there — add a source</h3>
              <h4>1. Add an extension repository in Suwayomi</h4>
              <p>
                In Suwayomi go to{" "}
                <b>Browse → Extension → Settings → Extension Repositories → Add repository</b>, then in{" "}
                <b>Extensions</b> install an English source (e.g. Weeb Central).
              </p>
              <h4>2. Install Weeb Central from here</h4>
              <div className="plg-dialog-buttons">
                <button
                  type="button"
                  className="kav-btn accent-solid"
                  disabled={busyAny}
                  onClick={() =>
                    void p.act("source", async () => {
                      p.onMessage(null);
                      await installWeebCentral();
                    })
                  }
                >
                  {p.busy === "source" ? "Installing…" : "Install Weeb Central"}
                </button>
                <button type="button" className="kav-btn" disabled={busyAny} onClick={() => void recheck()}>
                  {p.busy === "recheck" ? "Checking…" : "I added a repository — check again"}
                </button>
              </div>
            </section>
          ))}
        <details className="plg-details">
          <summary>Connection details</summary>
          <div className="plg-field">
            <span>
              <label htmlFor={`${headingId}-url`}>Server URL</label>{" "}
              <InfoTip
                label="About the server URL"
                body={`Leave it at ${MANAGED_DEFAULT_URL} for the managed server. Point it elsewhere to connect to a Suwayomi running in Docker or on another machine.`}
              />
            </span>
            <input
              id={`${headingId}-url`}
              type="url"
              value={url}
              placeholder={MANAGED_DEFAULT_URL}
              spellCheck={false}
              onChange={(e) => setUrl(e.target.value)}
            />
          </div>
          <label className="plg-field">
            <span>
              Username <i>(optional)</i>
            </span>
            <input
              type="text"
              value={user}
              autoComplete="off"
              spellCheck={false}
              onChange={(e) => setUser(e.target.value)}
            />
          </label>
          <label className="plg-field">
            <span>
              Password <i>(optional)</i>
            </span>
            <input
              type="password"
              value={pass ?? ""}
              placeholder={hasPass && pass === null ? "Saved — type to replace" : ""}
              autoComplete="new-password"
              onChange={(e) => setPass(e.target.value)}
            />
          </label>
        </details>
        <details className="plg-details">
          <summary>How Suwayomi works &amp; how to set it up</summary>
          <p>
            Suwayomi is a manga server that runs on your computer (or another machine) and reads online
            sources through extensions. Kavrel asks it for series and chapters and saves the downloads into
            your library as volumes. Install a source extension in Suwayomi, then search and download from
            Discover.
          </p>
        </details>
        {p.oneClick && (installed || running) && (
          <section className="plg-local">
            <h3>Server on this computer</h3>
            <p>
              {running ? "Kavrel runs and updates it for you." : "Installed, not running."}
              {minutes > 0 && ` Turns off after ${minutes} min unused (Settings › Downloads).`}
            </p>
            <div className="plg-dialog-buttons">
              {connected && running && (
                <button type="button" className="kav-btn" disabled={busyAny} onClick={() => void stop()}>
                  {p.busy === "stop" ? "Stopping…" : "Stop server"}
                </button>
              )}
              {!confirmUninstall ? (
                <button
                  type="button"
                  className="kav-btn"
                  disabled={busyAny}
                  onClick={() => setConfirmUninstall(true)}
                >
                  Delete the server
                </button>
              ) : (
                <div className="plg-confirm">
                  <p>
                    This removes the managed Suwayomi server and its sources and settings from this device.
                    Your downloaded manga stay in your library. You can reinstall it any time with “Install
                    automatically”.
                  </p>
                  <button type="button" className="kav-btn" onClick={() => setConfirmUninstall(false)}>
                    Cancel
                  </button>
                  <button
                    type="button"
                    className="kav-btn danger-solid"
                    disabled={busyAny}
                    onClick={() => void uninstall()}
                  >
                    {p.busy === "uninstall" ? "Uninstalling…" : "Uninstall"}
                  </button>
                </div>
              )}
            </div>
          </section>
        )}
      </div>
    </div>
  );
}

function SourceList({ address, flash }: { address: string; flash: boolean }) {
  const [state, setState] = useState<{ loading: boolean; list: SuwayomiSource[] | null }>({
    loading: true,
    list: null,
  });
  const [round, setRound] = useState(0);
  const box = useRef<HTMLElement>(null);
  useEffect(() => {
    let wanted = true;
    listSources().then(
      (list) => wanted && setState({ loading: false, list: list.length > 0 ? list : null }),
      () => wanted && setState({ loading: false, list: null }),
    );
    return () => {
      wanted = false;
    };
  }, [round, address]);
  useEffect(() => {
    if (!flash) return;
    const reduced =
      document.documentElement.classList.contains("reduce-motion") ||
      matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    box.current?.scrollIntoView({ behavior: reduced ? "auto" : "smooth", block: "nearest" });
  }, [flash]);
  const groups = state.list ? groupSources(state.list) : [];
  return (
    <section ref={box} className={"plg-sources" + (flash ? " flash" : "")} data-sources="">
      <div className="plg-sources-head">
        <h3>Your sources{groups.length > 0 ? ` · ${groups.length}` : ""}</h3>
        <button
          type="button"
          className="kav-link"
          onClick={() => {
            setState((s) => ({ ...s, loading: true }));
            setRound((r) => r + 1);
          }}
        >
          Refresh
        </button>
        <button
          type="button"
          className="kav-link"
          onClick={() => void openWebPage(`${address.replace(/\/+$/, "")}/browse?tab=extensions`)}
        >
          Add more sources ↗
        </button>
      </div>
      {state.loading && !state.list ? (
        <p className="plg-hint">Loading your sources…</p>
      ) : !state.list ? (
        <p className="plg-hint">Couldn't read the source list from Suwayomi.</p>
      ) : (
        <ul className="plg-chips">
          {groups.map((g) => (
            <li key={g.name} className="plg-chip" title={`${g.name} (${g.langs.join(", ")})`}>
              <SourceIcon path={g.icon} />
              <span className="plg-chip-name">{g.name}</span>
              {g.langs.length > 0 && <span className="plg-chip-langs">{langsText(g.langs)}</span>}
            </li>
          ))}
        </ul>
      )}
      <p className="plg-hint">
        Add more opens Suwayomi's Extensions page in your browser. Install one there, then press Refresh here.
        Compare what each source has for a series in Discover › Sources.
      </p>
    </section>
  );
}

/** A source's icon, fetched by the back end (the server may ask for a sign-in the page must not hold). */
function SourceIcon({ path }: { path: string }) {
  const [src, setSrc] = useState("");
  useEffect(() => {
    let wanted = true;
    void sourceIconData(path).then((data) => wanted && setSrc(data));
    return () => {
      wanted = false;
    };
  }, [path]);
  return src ? (
    <img className="plg-chip-icon" src={src} alt="" width={20} height={20} />
  ) : (
    <span className="plg-chip-icon empty" aria-hidden="true" />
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
