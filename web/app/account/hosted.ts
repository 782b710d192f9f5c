// The hosted sign-in service: its browser script installs one global sign-in object holding the web
// view's own session. The script runs in the page that holds the command bridge, so it loads only
// at the pinned version with its integrity hash; without them it never loads (linking the desktop
// by code does not need it).
import { deployment } from "../bridge/deployment";

export interface HostedSession {
  getToken(): Promise<string | null>;
}

export interface HostedUser {
  id: string;
  primaryEmail?: string | null;
  emails?: string[];
  firstName?: string | null;
  username?: string | null;
  imageUrl?: string | null;
}

export interface HostedSignIn {
  load(options: Record<string, unknown>): Promise<void>;
  addListener(listener: () => void): (() => void) | void;
  session?: HostedSession | null;
  user?: HostedUser | null;
  openSignIn(options?: Record<string, unknown>): void;
  openSignUp(options?: Record<string, unknown>): void;
  openUserProfile?(options?: Record<string, unknown>): void;
  buildUserProfileUrl?(): string;
  signOut(): Promise<void>;
}

declare global {
  interface Window {
    HostedSignIn?: HostedSignIn;
    signinLoaded?: boolean;
    signinLoadError?: string;
    kavrelSigninAppearance?: Record<string, unknown>;
  }
}

export const hostedSignIn = (): HostedSignIn | undefined =>
  typeof window === "undefined" ? undefined : window.HostedSignIn;

const FONT = '"Inter", system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';

/** The hosted widgets in the app's dark palette. */
export function signinAppearance(): Record<string, unknown> {
  window.kavrelSigninAppearance ??= {
    colors: {
      primary: "#EC5B46",
      danger: "#EC5B46",
      background: "#1b1e26",
      text: "#eceae4",
      textSecondary: "#9aa0ad",
      inputBackground: "#13151a",
      inputText: "#eceae4",
      textOnPrimary: "#ffffff",
      success: "#43C49B",
    },
    radius: "12px",
    font: FONT,
    elements: {
      card: { background: "#1b1e26", border: "#2a2e38" },
      divider: { background: "#2a2e38" },
      field: { background: "#13151a", border: "#2a2e38" },
      footer: { background: "#171a21" },
    },
  };
  return window.kavrelSigninAppearance;
}

const HOST = /^(?=.{1,253}$)[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)+$/i;

/** The host of the service's front-end interface, named by the publishable key; null when it is not one. */
export function signinFrontendHost(key: string): string | null {
  const m = /^pk_(live|test)_(.+)$/.exec(key.trim());
  if (!m) return null;
  let decoded: string;
  try {
    decoded = atob(m[2]!);
  } catch {
    return null;
  }
  const host = decoded.replace(/\$+$/, "");
  return HOST.test(host) ? host : null;
}

const NOT_CONFIGURED = "The sign-in script is not configured for this build (no pinned version and hash).";

function addScript(key: string, host: string, version: string, hash: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const s = document.createElement("script");
    s.async = true;
    s.crossOrigin = "anonymous";
    s.integrity = hash;
    s.setAttribute("data-publishable-key", key);
    s.src = `https://${host}/script/${encodeURIComponent(version)}/signin.js`;
    s.onload = () => resolve();
    s.onerror = () => reject(new Error("The sign-in browser script failed to load."));
    document.head.appendChild(s);
  });
}

let loading: Promise<void> | null = null;

/** Loads the hosted service once; the outcome is in `signinLoaded`/`signinLoadError` and an event. */
export function loadHostedSignIn(): Promise<void> {
  loading ??= load();
  return loading;
}

async function load(): Promise<void> {
  try {
    if (!hostedSignIn()) {
      const { signInKey, signInScriptVersion, signInScriptHash } = deployment();
      if (!signInKey || !signInScriptVersion || !signInScriptHash) {
        // A build without a pinned script: the desktop link still works, nothing is reported as broken.
        settle(false, NOT_CONFIGURED);
        return;
      }
      const host = signinFrontendHost(signInKey);
      if (!host)
        throw new Error("Could not derive the sign-in front-end interface from the publishable key.");
      await addScript(signInKey, host, signInScriptVersion, signInScriptHash);
    }
    const signin = hostedSignIn();
    if (!signin) throw new Error("The sign-in browser script failed to load.");
    await signin.load({ afterSignOutUrl: "/", appearance: signinAppearance() });
    settle(true, "");
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    console.error("The sign-in service failed to load:", e);
    settle(false, message);
  }
}

function settle(loaded: boolean, error: string): void {
  window.signinLoaded = loaded;
  window.signinLoadError = error;
  window.dispatchEvent(new Event(loaded ? "signin:loaded" : "signin:error"));
}

export function resetHostedForTests(): void {
  loading = null;
  delete window.HostedSignIn;
  delete window.signinLoaded;
  delete window.signinLoadError;
}
