// The "Manage Suwayomi" dialog: the server's state, its set-up, updates and sources.
import { useEffect, useState } from "react";

import { useModalDialog } from "../../app/pieces/dialogs";
import { countOf } from "../../app/pieces/format";
import { InfoTip } from "../../app/pieces/Tooltip";
import {
  MANAGED_DEFAULT_URL,
  autoOffMinutes,
  installSuwayomiSource,
  isIdleStopped,
  openWebPage,
  pingSuwayomi,
  saveSuwayomiConnection,
  stopManaged,
  suwayomiFailure,
  suwayomiConnection,
  uninstallManaged,
  type ManagedStatus,
  type PingResult,
  type UpdateInfo,
} from "../../app/sources/suwayomi";
import { StateBadge } from "./PluginCard";
import {
  WEEB_CENTRAL_FAILED,
  installFailureText,
  installedText,
  setupPercent,
  suwayomiPhase,
  testConnectionText,
  type SetupState,
} from "./suwayomiCard";

import { SUWAYOMI_LINKS, messageOf, type Busy, type Message } from "./suwayomiCard";
import { ProgressBar } from "./SuwayomiProgressBar";
import { SourceList } from "./SuwayomiSources";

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

export function ManageDialog(p: ManageProps) {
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
