// The desktop sign-in panel: a link code the user approves on the maker's web site, polled until
// the service answers "approved". Opened by every "Sign in" of the front end; the frame closes it
// once a user appears.
import { useCallback, useEffect, useRef, useState } from "react";

import { useFrame } from "../app/Frame";
import { formatLinkCode } from "../app/account/linkCode";
import { LinkFailure, linkPageUrl, openExternal, type LinkCode } from "../app/account/service";
import "./signin.css";

const POLL_MS = 2500;
const WAITING = "Waiting for approval in browser…";

export function SignInOverlay() {
  const frame = useFrame();
  if (!frame.signInOpen || frame.accountState.user) return null;
  return <SignInView />;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The status line; a failure keeps the system's own words apart, for the details line. */
interface StatusLine {
  text: string;
  failed: boolean;
  detail: string;
}
const line = (text: string): StatusLine => ({ text, failed: false, detail: "" });
const failureLine = (e: unknown): StatusLine => ({
  text: messageOf(e),
  failed: true,
  detail: e instanceof LinkFailure ? e.detail : "",
});

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // the clipboard interface is refused here: the older way below
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}

function SignInView() {
  const frame = useFrame();
  const { account } = frame;
  const [link, setLink] = useState<LinkCode | null>(null);
  const [status, setStatus] = useState<StatusLine>(line("Creating link code…"));
  const [busy, setBusy] = useState(true);
  const [copied, setCopied] = useState(false);
  const linkRef = useRef<LinkCode | null>(null);
  const signup = useRef(false);
  // One approval links once, however many polls answer "approved".
  const linked = useRef(false);
  const pageOpened = useRef(false);
  const alive = useRef(true);
  const frameRef = useRef(frame);
  useEffect(() => {
    frameRef.current = frame;
  });

  const poll = useCallback(
    async (code: LinkCode) => {
      try {
        const answer = await account.pollDesktopLink(code);
        if (answer.status === "approved") {
          if (linked.current) return;
          linked.current = true;
          frameRef.current.accountLinked(signup.current);
          return;
        }
        if (alive.current && linkRef.current === code) setStatus(line(WAITING));
      } catch (e) {
        if (alive.current && linkRef.current === code && !linked.current) setStatus(failureLine(e));
      }
    },
    [account],
  );

  const openLinkPage = useCallback(
    async (withSignup: boolean) => {
      const code = linkRef.current;
      await openExternal(linkPageUrl(code?.code ? formatLinkCode(code.code) : null, withSignup));
      if (code) void poll(code);
    },
    [poll],
  );

  const start = useCallback(async () => {
    try {
      const code = await account.startDesktopLink();
      if (!alive.current) return;
      linkRef.current = code;
      setLink(code);
      setStatus(line(WAITING));
      if (!pageOpened.current) {
        pageOpened.current = true;
        void openLinkPage(false);
      }
    } catch (e) {
      if (alive.current) setStatus(failureLine(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [account, openLinkPage]);

  useEffect(() => {
    alive.current = true;
    const first = setTimeout(() => void start(), 0);
    return () => {
      clearTimeout(first);
      alive.current = false;
    };
  }, [start]);

  // Polls the code shown: at once, then every 2.5 s, until the panel closes or the code changes.
  useEffect(() => {
    if (!link?.code || !link.secret) return;
    const first = setTimeout(() => void poll(link), 0);
    const timer = setInterval(() => void poll(link), POLL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [link, poll]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1600);
    return () => clearTimeout(t);
  }, [copied]);

  const shown = link?.code ? formatLinkCode(link.code) : "...";
  const copy = async () => {
    if (!link?.code) return;
    await copyText(shown);
    setCopied(true);
  };
  const regenerate = () => {
    setBusy(true);
    setStatus(line("Creating link code…"));
    void start();
  };
  const failing = /invalid|expired|Could not/.test(status.text);
  const noCode = !link?.code;

  return (
    <div className="signin-overlay" role="dialog" aria-modal="true" aria-label="Sign in">
      <button type="button" className="kav-btn signin-close" onClick={frame.closeSignIn}>
        Close ✕
      </button>
      <div className="signin-columns">
        <section className="signin-intro">
          <div className="signin-brand">
            <span className="signin-mark" aria-hidden="true">
              k
            </span>
            <span className="signin-name">kavrel desktop</span>
            <span className="signin-beta">beta</span>
          </div>
          <p className="signin-tagline">Local manga manager</p>
          <h1>Link this desktop app.</h1>
          <p>
            Copy the code, open the kavrel web site and paste it there. Linking syncs your reading progress
            and follows across your devices.
          </p>
          <p className="signin-dim">
            New to kavrel? You can create a free account on that page first, then paste the code to link it
            here.
          </p>
        </section>
        <section className="signin-card" aria-label="Link code">
          <button
            type="button"
            className="signin-code"
            onClick={() => void copy()}
            disabled={noCode}
            aria-label={noCode ? "Link code" : `Link code ${shown}, copy`}
          >
            {shown}
          </button>
          <p className={"signin-status" + (failing ? " error" : "")} role="status">
            {status.text}
          </p>
          {status.detail && <p className="signin-detail">Details: {status.detail}</p>}
          <div className="signin-buttons">
            <button type="button" className="kav-btn" onClick={() => void copy()} disabled={noCode}>
              {copied ? "Code copied" : "Copy code"}
            </button>
            <button
              type="button"
              className="kav-btn accent-solid"
              onClick={() => void openLinkPage(false)}
              disabled={noCode}
            >
              Link account
            </button>
            <button
              type="button"
              className="kav-btn wide"
              onClick={() => {
                signup.current = true;
                void openLinkPage(true);
              }}
              disabled={noCode}
            >
              Create a free account
            </button>
            <button type="button" className="kav-link" onClick={regenerate} disabled={busy}>
              {busy ? "Creating…" : "Generate new code"}
            </button>
          </div>
          {!status.failed && (
            <p className="signin-note">
              The code expires in 10 minutes. Keep this window open while linking.
            </p>
          )}
        </section>
      </div>
    </div>
  );
}
