// The OPDS section of the settings: serving the library to reader apps with a password, remote
// access through the relay, the addresses with a pairing code shown only on request, and the
// devices that use the server.
import { useCallback, useEffect, useRef, useState } from "react";

import { accountToken } from "../account/client";
import type { OpdsClient, TunnelStatus } from "../bridge/shareCommands";
import {
  clientLines,
  lanPayload,
  NO_PASSWORD,
  opdsClients,
  opdsQr,
  opdsSettings,
  opdsStatus,
  portOf,
  portProblem,
  remotePayload,
  remoteStatus,
  saveOpdsSettings,
  startOpds,
  startRemote,
  stopOpds,
  stopRemote,
  type OpdsSettings,
} from "./opds";
import { describeFailure } from "../pieces/failure";
import { Switch } from "../pieces/Switch";
import "./opds.css";

const MESSAGE_MS = 3600;
const POLL_MS = 4000;
const COPIED_MS = 1600;
/** How long the relay may take to take the tunnel before the section says it didn't. */
export const RELAY_WAIT_MS = 30000;
export const RELAY_SILENT =
  "Kavrel's relay didn't answer. Check your internet connection, then turn Remote access off and on again.";

/** A failure in the section's words; the relay's transport texts keep their detail after it. */
function failureMessage(e: unknown): string {
  const f = describeFailure(e, { service: "Kavrel's relay" });
  return f.detail ? `${f.text} Details: ${f.detail}` : f.text;
}

export function OpdsSection() {
  const [settings, setSettings] = useState<OpdsSettings | null>(null);
  const settingsRef = useRef<OpdsSettings | null>(null);
  const [running, setRunning] = useState(false);
  const [urls, setUrls] = useState<string[]>([]);
  const [working, setWorking] = useState(false);
  const [message, setMessageText] = useState<{ text: string; error: boolean }>({ text: "", error: false });
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [tunnel, setTunnel] = useState<TunnelStatus>({ running: false, connected: false });
  const [clients, setClients] = useState<OpdsClient[]>([]);
  const [token, setToken] = useState("");
  const [mode, setMode] = useState<"lan" | "remote">("lan");
  const [showCode, setShowCode] = useState(false);
  const [qr, setQr] = useState({ payload: "", svg: "" });
  const [copied, setCopied] = useState<string | null>(null);
  const [portText, setPortText] = useState("");
  const [relaySilent, setRelaySilent] = useState(false);

  // A report goes after a while; an error stays until the next action replaces it.
  const setMessage = useCallback((text: string, error = false) => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
    setMessageText({ text, error });
    messageTimer.current =
      text && !error ? setTimeout(() => setMessageText({ text: "", error: false }), MESSAGE_MS) : null;
  }, []);
  useEffect(() => () => void (messageTimer.current && clearTimeout(messageTimer.current)), []);

  const update = useCallback((patch: Partial<OpdsSettings>) => {
    const next = { ...(settingsRef.current as OpdsSettings), ...patch };
    settingsRef.current = next;
    setSettings(next);
    return next;
  }, []);

  useEffect(() => {
    let wanted = true;
    void opdsSettings().then((s) => {
      if (!wanted) return;
      settingsRef.current = s;
      setSettings(s);
      setPortText(String(s.port));
    });
    void opdsStatus().then((st) => {
      if (!wanted || !st.running) return;
      setRunning(true);
      setUrls(st.urls ?? []);
    });
    return () => {
      wanted = false;
    };
  }, []);

  /** Turning sharing on (or restarting it) with the settings as they stand. */
  const enable = useCallback(async () => {
    const s = settingsRef.current;
    if (!s) return;
    setWorking(true);
    try {
      await saveOpdsSettings({ ...s, enabled: true });
    } catch (e) {
      setWorking(false);
      setMessage(failureMessage(e), true);
      return;
    }
    if (!s.pass) {
      await saveOpdsSettings({ enabled: false });
      update({ enabled: false });
      setRunning(false);
      setShowCode(false);
      setUrls([]);
      await stopRemote().catch(() => {});
      await stopOpds().catch(() => {});
      setWorking(false);
      setMessage(NO_PASSWORD, true);
      return;
    }
    update({ enabled: true });
    setMessage("");
    try {
      const st = await startOpds(s);
      setRunning(true);
      setUrls(st.urls ?? []);
      setMessage(`Sharing on — port ${st.port}.`);
      if (s.remote) {
        try {
          await startRemote(s);
        } catch (e) {
          await saveOpdsSettings({ remote: false });
          update({ remote: false });
          setMessage(failureMessage(e), true);
        }
      } else await stopRemote().catch(() => {});
    } catch (e) {
      await saveOpdsSettings({ enabled: false });
      update({ enabled: false });
      setRunning(false);
      setShowCode(false);
      setUrls([]);
      setMessage(failureMessage(e), true);
    } finally {
      setWorking(false);
    }
  }, [setMessage, update]);

  const disable = useCallback(async () => {
    setWorking(true);
    await saveOpdsSettings({ enabled: false });
    update({ enabled: false });
    await stopRemote().catch(() => {});
    await stopOpds().catch(() => {});
    setRunning(false);
    setShowCode(false);
    setUrls([]);
    setWorking(false);
    setMessage("Sharing off.");
  }, [setMessage, update]);

  const setRemote = async (on: boolean) => {
    const s = update({ remote: on });
    await saveOpdsSettings({ remote: on });
    if (!running) return;
    try {
      if (on) {
        await startRemote(s);
        setMessage("Remote access on.");
      } else {
        await stopRemote();
        setMessage("Remote access off.");
      }
    } catch (e) {
      await saveOpdsSettings({ remote: false });
      update({ remote: false });
      setMessage(failureMessage(e), true);
    }
  };

  /** Leaving the port or a credential field: saved, and a running server restarts with it. */
  const commit = async () => {
    const s = settingsRef.current;
    if (!s || portProblem(portText)) return;
    await saveOpdsSettings({ port: s.port, user: s.user, pass: s.pass });
    if (running) await enable();
  };

  // Polling while the section is open and the server runs.
  useEffect(() => {
    if (!running) return;
    let wanted = true;
    const poll = () =>
      void opdsClients().then(
        (list) => wanted && setClients(Array.isArray(list) ? list : []),
        () => {},
      );
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      wanted = false;
      clearInterval(timer);
    };
  }, [running]);
  const remoteOn = !!settings?.remote;
  useEffect(() => {
    if (!running || !remoteOn) return;
    let wanted = true;
    const poll = () => void remoteStatus().then((t) => wanted && setTunnel(t));
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      wanted = false;
      clearInterval(timer);
    };
  }, [running, remoteOn]);
  useEffect(() => {
    if (!tunnel.connected || !running || !remoteOn) return;
    let wanted = true;
    void accountToken().then((t) => wanted && setToken(t));
    return () => {
      wanted = false;
    };
  }, [tunnel.connected, running, remoteOn]);

  // A relay that never takes the tunnel: "Connecting…" ends with a message that says so.
  const waitingForRelay = running && remoteOn && !tunnel.connected;
  useEffect(() => {
    if (!waitingForRelay) return;
    const timer = setTimeout(() => {
      setRelaySilent(true);
      setMessage(RELAY_SILENT, true);
    }, RELAY_WAIT_MS);
    return () => {
      clearTimeout(timer);
      setRelaySilent(false);
    };
  }, [waitingForRelay, setMessage]);

  // Without a running server and remote access on, the tunnel counts as down.
  const tunnelShown = running && remoteOn ? tunnel : { running: false, connected: false };
  const remoteReady = remoteOn && tunnelShown.connected && token !== "";
  const payload =
    !running || urls.length === 0 || !settings
      ? ""
      : mode === "remote" && remoteReady
        ? remotePayload(token)
        : lanPayload(urls, settings.user, settings.pass);
  // The code carries the password (or the account token): drawn only on request.
  const codeShown = showCode && running;
  useEffect(() => {
    if (!payload || !codeShown) return;
    let wanted = true;
    void opdsQr(payload).then((svg) => wanted && setQr({ payload, svg }));
    return () => {
      wanted = false;
    };
  }, [payload, codeShown]);
  const qrSvg = codeShown && qr.payload === payload ? qr.svg : "";

  const copy = async (url: string) => {
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      return;
    }
    setCopied(url);
    setTimeout(() => setCopied((c) => (c === url ? null : c)), COPIED_MS);
  };

  if (!settings) return <section className="opds-section" id="opds" aria-busy="true" />;
  const portHint = portProblem(portText);
  const shownRemote = remoteReady && mode === "remote";
  return (
    <section className="opds-section" id="opds" aria-labelledby="opds-title">
      <h2 id="opds-title" className="opds-title">
        OPDS
      </h2>
      <p className="opds-hint">
        Serve your organized library over your local network so OPDS reader apps — Panels, Chunky, KOReader,
        Paperback, Mihon, Librera — can browse and download your volumes.
      </p>

      <div className="opds-row">
        <span className="opds-row-label">Enable sharing</span>
        {/* The server's own state: on while it serves, whatever the stored setting says. */}
        <Switch label="Enable sharing" on={running} onChange={(on) => (on ? enable() : disable())} />
      </div>
      {working && <p className="opds-working">Working…</p>}

      <div className="opds-row">
        <span className="opds-row-label">
          Remote access
          <small>
            Reach your library from anywhere through Kavrel's service, without being on your Wi-Fi or opening
            a port. The phone app connects with your account.
            {running && remoteOn
              ? " " + (tunnelShown.connected ? "Connected ✓" : relaySilent ? "Not connected" : "Connecting…")
              : ""}
          </small>
        </span>
        <Switch label="Remote access" on={remoteOn} onChange={setRemote} />
      </div>

      <label className="opds-row">
        <span className="opds-row-label">Port</span>
        <input
          type="number"
          className="opds-field"
          aria-label="Port"
          min={1024}
          max={65535}
          value={portText}
          aria-invalid={portHint ? true : undefined}
          aria-describedby={portHint ? "opds-port-hint" : undefined}
          onChange={(e) => {
            setPortText(e.target.value);
            if (!portProblem(e.target.value)) update({ port: portOf(e.target.value) });
          }}
          onBlur={() => void commit()}
        />
      </label>
      {portHint && (
        <p className="opds-warn" id="opds-port-hint" role="alert">
          {portHint}
        </p>
      )}

      <div className="opds-row">
        <span className="opds-row-label">Password (required)</span>
        <span className="opds-creds">
          <input
            className="opds-field"
            aria-label="user"
            placeholder="user"
            autoComplete="off"
            value={settings.user}
            onChange={(e) => update({ user: e.target.value })}
            onBlur={() => void commit()}
          />
          <input
            className="opds-field"
            type="password"
            aria-label="password"
            placeholder="password"
            autoComplete="new-password"
            value={settings.pass}
            onChange={(e) => update({ pass: e.target.value })}
            onBlur={() => void commit()}
          />
        </span>
      </div>
      {!settings.pass && (
        <p className="opds-warn">
          Sharing to your network exposes your library to every device on the same Wi-Fi. Set a password to
          turn it on.
        </p>
      )}

      {running && urls.length > 0 && (
        <div className="opds-addresses">
          <p>Point your reader app at:</p>
          <ul>
            {urls.map((u) => (
              <li key={u}>
                <code>{u}</code>
                <button type="button" className="kav-btn" onClick={() => void copy(u)}>
                  {copied === u ? "Copied" : "Copy"}
                </button>
              </li>
            ))}
          </ul>
          {remoteReady && (
            <div className="opds-modes" role="group" aria-label="Pairing">
              <button
                type="button"
                aria-pressed={mode === "lan"}
                className="kav-btn"
                onClick={() => setMode("lan")}
              >
                Same Wi-Fi
              </button>
              <button
                type="button"
                aria-pressed={mode === "remote"}
                className="kav-btn"
                onClick={() => setMode("remote")}
              >
                Remote
              </button>
            </div>
          )}
          {codeShown ? (
            <figure className="opds-qr">
              {qrSvg && (
                <div
                  className="opds-qr-code"
                  role="img"
                  aria-label="Pairing code"
                  dangerouslySetInnerHTML={{ __html: qrSvg }}
                />
              )}
              <figcaption>
                {shownRemote ? "scan to pair over the internet" : "scan in the kavrel app"}
              </figcaption>
              <button type="button" className="kav-btn" onClick={() => setShowCode(false)}>
                Hide code
              </button>
            </figure>
          ) : (
            <button type="button" className="kav-btn" onClick={() => setShowCode(true)}>
              Show code
            </button>
          )}
        </div>
      )}

      <p className="opds-note">
        Only series with packed volume files (.cbz / .cbr / .epub / .pdf) are shared.
      </p>

      {running && (
        <div className="opds-clients">
          <h3>Connected devices · {clients.length}</h3>
          <ul>
            {clients.map((c) => {
              const [first, second] = clientLines(c);
              return (
                <li key={`${c.ip}|${c.name}`}>
                  <span>{first}</span>
                  <small>{second}</small>
                </li>
              );
            })}
          </ul>
        </div>
      )}

      <p
        className={"opds-message" + (message.error ? " error" : "")}
        role={message.error ? "alert" : "status"}
        aria-live="polite"
      >
        {message.text}
      </p>
    </section>
  );
}
