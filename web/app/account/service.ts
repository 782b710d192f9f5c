// The account service: who is signed in (hosted session or linked desktop), the desktop link-code
// calls, and the hosted widgets. One instance, created by the frame.
import { SERVICE_TIMED_OUT } from "../bridge/apiFetch";
import { dispatchAppEvent } from "../bridge/appEvents";
import { inDesktop } from "../bridge/bridge";
import { openUrl } from "../plugins/opener";
import { serviceOrigin } from "../bridge/deployment";
import {
  clearDesktopAuth,
  desktopAuth,
  failureDetail,
  loadDesktopToken,
  saveDesktopAuth,
  serviceFetch,
  type AccountUser,
} from "./client";
import { hostedSignIn, signinAppearance, type HostedUser } from "./hosted";

export interface LinkCode {
  code: string;
  secret: string;
}

export interface PollAnswer {
  status: string;
  token?: string;
  user?: AccountUser;
  [field: string]: unknown;
}

/** The account user of a hosted session. */
export function userFromHosted(u: HostedUser): AccountUser {
  const email = u.primaryEmail || u.emails?.[0] || "";
  const name = u.firstName || u.username || (email ? email.split("@")[0]! : "") || "you";
  return { id: u.id, email, name, imageUrl: u.imageUrl || "" };
}

/** Opens an address in the system browser; a new web-view window when the shell cannot. */
export async function openExternal(url: string): Promise<void> {
  if (inDesktop()) {
    try {
      await openUrl(url);
      return;
    } catch {
      // fall through to a window of our own
    }
  }
  window.open(url, "_blank", "noopener");
}

const postJson = (path: string, body?: unknown) =>
  serviceFetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });

/** A step of the desktop link that failed: the text to show, with what the system said kept apart. */
export class LinkFailure extends Error {
  constructor(
    message: string,
    readonly detail = "",
  ) {
    super(message);
  }
}

/** One step's request. One that gets no answer at all (refused by the shell, no network) fails
 * with the step's own text; the system's words go to the details. A service that never answered
 * keeps the deadline's own words, which already say what happened. */
async function linkStep(path: string, failure: string, body?: unknown): Promise<Response> {
  try {
    return await postJson(path, body);
  } catch (e) {
    if (e instanceof Error && e.message === SERVICE_TIMED_OUT) throw e;
    throw new LinkFailure(failure, e instanceof Error ? e.message : String(e));
  }
}

export interface AccountState {
  user: AccountUser | null;
  ready: boolean;
  error: string;
}

export class AccountService {
  private state: AccountState = { user: null, ready: false, error: "" };
  private listeners = new Set<() => void>();
  private stops: (() => void)[] = [];

  get user(): AccountUser | null {
    return this.state.user;
  }
  get ready(): boolean {
    return this.state.ready;
  }
  get error(): string {
    return this.state.error;
  }
  snapshot = (): AccountState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Starts following the hosted service and the stored record; undone by `stop`. */
  start(): void {
    const reread = () => this.refresh();
    window.addEventListener("signin:loaded", reread);
    window.addEventListener("signin:error", reread);
    this.stops.push(() => {
      window.removeEventListener("signin:loaded", reread);
      window.removeEventListener("signin:error", reread);
    });
    void loadDesktopToken().then(reread);
    reread();
  }

  stop(): void {
    this.stops.forEach((s) => s());
    this.stops = [];
  }

  private listening = false;

  /** Re-reads the account user and the hosted service's state. */
  refresh(): void {
    const signin = hostedSignIn();
    if (signin && window.signinLoaded && !this.listening) {
      this.listening = true;
      const off = signin.addListener(() => this.refresh());
      this.stops.push(() => {
        this.listening = false;
        if (typeof off === "function") off();
      });
    }
    const hostedUser = window.signinLoaded && signin?.user ? userFromHosted(signin.user) : null;
    const user = hostedUser ?? desktopAuth()?.user ?? null;
    this.set({ user, ready: window.signinLoaded === true, error: window.signinLoadError ?? "" });
  }

  private set(next: AccountState): void {
    const s = this.state;
    const sameUser =
      s.user === next.user ||
      (s.user?.id === next.user?.id &&
        s.user?.name === next.user?.name &&
        s.user?.email === next.user?.email &&
        s.user?.imageUrl === next.user?.imageUrl);
    if (sameUser && s.ready === next.ready && s.error === next.error) return;
    this.state = { ...next, user: sameUser ? s.user : next.user };
    this.listeners.forEach((l) => l());
  }

  async startDesktopLink(): Promise<LinkCode> {
    const res = await linkStep("/api/desktop/start", "Could not create desktop link code");
    if (!res.ok) throw new Error(`Could not create desktop link code (${res.status})`);
    return (await res.json()) as LinkCode;
  }

  async pollDesktopLink(link: Partial<LinkCode> | null): Promise<PollAnswer> {
    if (!link?.code || !link.secret) throw new Error("Missing desktop link code.");
    const res = await linkStep("/api/desktop/poll", "Desktop link failed", {
      code: link.code,
      secret: link.secret,
    });
    if (!res.ok) throw new Error(await failureDetail(res, `Desktop link failed (${res.status})`));
    const body = (await res.json()) as PollAnswer;
    if (body?.status === "approved") await this.keepLink(body);
    return body;
  }

  async exchangeDesktopCode(code: string): Promise<{ token: string; user: AccountUser }> {
    const trimmed = code.trim();
    if (!trimmed) throw new Error("Enter the desktop code shown on the kavrel web site.");
    const res = await linkStep("/api/desktop/exchange", "Desktop code failed", { code: trimmed });
    if (!res.ok) throw new Error(await failureDetail(res, `Desktop code failed (${res.status})`));
    const body = (await res.json()) as { token?: string; user?: AccountUser };
    return this.keepLink(body);
  }

  private async keepLink(body: {
    token?: string;
    user?: AccountUser;
  }): Promise<{ token: string; user: AccountUser }> {
    const token = typeof body.token === "string" ? body.token : "";
    const user = body.user;
    if (!token || !user || typeof user.id !== "string")
      throw new Error("The service's answer lacks the account.");
    await saveDesktopAuth(token, user);
    this.refresh();
    return { token, user };
  }

  signIn(mode: "signin" | "signup" = "signin"): boolean {
    const signin = hostedSignIn();
    if (!signin || !window.signinLoaded) return false;
    const options = { appearance: signinAppearance() };
    if (mode === "signup") signin.openSignUp(options);
    else signin.openSignIn(options);
    return true;
  }

  async signOut(): Promise<void> {
    const signin = hostedSignIn();
    if (signin && window.signinLoaded) {
      try {
        await signin.signOut();
      } catch {
        // the hosted session ends with the page at the latest
      }
    }
    await clearDesktopAuth();
    this.set({ ...this.state, user: null });
    dispatchAppEvent("kavrel:signout");
  }

  manageAccount(): boolean {
    const signin = hostedSignIn();
    if (!signin || !window.signinLoaded) return false;
    if (signin.session && signin.openUserProfile) {
      signin.openUserProfile({ appearance: signinAppearance() });
      return true;
    }
    if (signin.buildUserProfileUrl) {
      void openExternal(signin.buildUserProfileUrl());
      return true;
    }
    return false;
  }
}

/** The hosted link page: sign-up mode, else with the code when there is one. */
export function linkPageUrl(code: string | null, signup: boolean): string {
  const base = serviceOrigin() + "/desktop-login.html";
  if (signup) return `${base}?signup=1`;
  return code ? `${base}?code=${encodeURIComponent(code)}` : base;
}
