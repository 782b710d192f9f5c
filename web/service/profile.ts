// The profile service object that lives with the frame: the reader's own profile, its calls
// (name, avatar, mascot, banner, settings), and when the reading snapshot is published.
import { authedRequest, deviceId } from "../app/account/client";
import type { CatalogRecord } from "../app/catalog/match";
import type { CollectionsDoc } from "../app/model/collections";
import { readingLog, recentlyRead } from "../app/model/progress";
import { push } from "../app/pieces/toasts";
import { type JpegEncoder, prepareAvatar, prepareBanner } from "./profilePictures";
import {
  type OwnProfile,
  type ProfileSettings,
  type Snapshot,
  profileErrorMessage,
  readOwnProfile,
} from "./profileRecords";
import { type ProfileRequest, json } from "./profileRequest";
import { buildSnapshot } from "./profileSnapshot";

export const PUBLISH_AFTER_READING_MS = 45_000;
export const PUBLISH_AFTER_LOAD_MS = 3000;
export const PUBLISH_AFTER_COLLECTIONS_MS = 5000;
export const PUBLISH_AFTER_NAME_MS = 1000;
export const PUBLISH_EVERY_MS = 1_800_000;

export interface ProfileDeps {
  request?: ProfileRequest;
  /** What the snapshot is made of, read at every publish. */
  catalog(): readonly CatalogRecord[];
  collections(): CollectionsDoc;
  /** The application's version as the frame knows it. */
  version(): string;
  now?(): number;
  device?(): Promise<string>;
}

export interface ProfileState {
  me: OwnProfile | null;
  error: string;
  loading: boolean;
}

type Trigger = "load" | "reading" | "collections" | "name";

export class ProfileService {
  private state: ProfileState = { me: null, error: "", loading: false };
  private listeners = new Set<() => void>();
  private user: string | null = null;
  private timers = new Map<Trigger, ReturnType<typeof setTimeout>>();
  private periodic: ReturnType<typeof setInterval> | null = null;
  private loadSeq = 0;

  constructor(private deps: ProfileDeps) {}

  get me(): OwnProfile | null {
    return this.state.me;
  }
  get error(): string {
    return this.state.error;
  }
  snapshot = (): ProfileState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  private set(next: Partial<ProfileState>): void {
    this.state = { ...this.state, ...next };
    this.listeners.forEach((l) => l());
  }

  private request(path: string, init?: RequestInit): Promise<unknown> {
    return (this.deps.request ?? authedRequest)(path, init);
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  /** The signed-in user changed: the profile is dropped, and loaded again for a user. */
  setUser(userId: string | null): void {
    if (userId === this.user) return;
    this.user = userId;
    this.clearTimers();
    this.set({ me: null, error: "", loading: false });
    if (userId === null) return;
    this.periodic = setInterval(() => this.scheduled(), PUBLISH_EVERY_MS);
    void this.reload();
  }

  async reload(fresh = false): Promise<void> {
    if (this.user === null) return;
    const seq = ++this.loadSeq;
    const user = this.user;
    this.set({ loading: true });
    try {
      const body = await this.request("/api/profile/me" + (fresh ? "?fresh=1" : ""));
      if (seq !== this.loadSeq || user !== this.user) return;
      const first = this.state.me === null;
      this.set({ me: readOwnProfile(body), error: "", loading: false });
      if (first) this.catalogueChanged();
    } catch (e) {
      if (seq !== this.loadSeq || user !== this.user) return;
      this.set({ error: profileErrorMessage(e), loading: false });
    }
  }

  private loadPublishDue = true;

  /** The catalogue's list changed: the publish after loading waits for a non-empty one. */
  catalogueChanged(): void {
    if (!this.loadPublishDue || !this.state.me || this.deps.catalog().length === 0) return;
    this.loadPublishDue = false;
    this.schedule("load");
  }

  private delays: Record<Trigger, number> = {
    load: PUBLISH_AFTER_LOAD_MS,
    reading: PUBLISH_AFTER_READING_MS,
    collections: PUBLISH_AFTER_COLLECTIONS_MS,
    name: PUBLISH_AFTER_NAME_MS,
  };

  /** Publishes after the trigger's delay; a second trigger of the same kind starts it again. */
  schedule(trigger: Trigger): void {
    if (this.user === null) return;
    const old = this.timers.get(trigger);
    if (old) clearTimeout(old);
    this.timers.set(
      trigger,
      setTimeout(() => {
        this.timers.delete(trigger);
        this.scheduled();
      }, this.delays[trigger]),
    );
  }

  private scheduled(): void {
    void this.publishNow().catch(() => {});
  }

  private clearTimers(): void {
    this.timers.forEach((t) => clearTimeout(t));
    this.timers.clear();
    if (this.periodic) clearInterval(this.periodic);
    this.periodic = null;
    this.loadPublishDue = true;
  }

  stop(): void {
    this.clearTimers();
    this.user = null;
  }

  currentSnapshot(): Snapshot {
    return buildSnapshot({
      progress: recentlyRead(),
      catalog: this.deps.catalog(),
      collections: this.deps.collections(),
      log: readingLog(),
      shared: this.state.me?.settings.collections ?? [],
      now: this.now(),
    });
  }

  /** Sends the snapshot (and a settings change); the answer becomes the profile. */
  async publishNow(settings?: Partial<ProfileSettings>): Promise<void> {
    if (this.user === null) return;
    if (!this.state.me && !settings) return;
    const user = this.user;
    const snapshot = this.currentSnapshot();
    const body = {
      ...(settings ? { settings } : {}),
      snapshot,
      activity: { device: await (this.deps.device ?? deviceId)(), days: readingLog() },
      milestones: { chapters: snapshot.stats.chapters, completed: snapshot.stats.completed },
      version: this.deps.version(),
    };
    try {
      const answer = await this.request("/api/profile/me", json("PUT", body));
      if (user === this.user) this.set({ me: readOwnProfile(answer), error: "" });
    } catch (e) {
      if (user === this.user) this.set({ error: profileErrorMessage(e) });
      throw e;
    }
  }

  /** Takes the changes at once and publishes them; a failure shows as an error toast. */
  async updateSettings(changes: Partial<ProfileSettings>): Promise<void> {
    const me = this.state.me;
    if (me) this.set({ me: { ...me, settings: { ...me.settings, ...changes } } });
    try {
      await this.publishNow(changes);
    } catch (e) {
      push(profileErrorMessage(e), { kind: "error" });
    }
  }

  private async call(path: string, init: RequestInit): Promise<OwnProfile> {
    const answer = readOwnProfile(await this.request(path, init));
    this.set({ me: answer, error: "" });
    return answer;
  }

  /** Sets the username; the service's refusal is thrown for the editor to show. */
  async setUsername(username: string): Promise<void> {
    try {
      await this.call("/api/profile/me/username", json("PUT", { username }));
    } catch (e) {
      throw new Error(profileErrorMessage(e), { cause: e });
    }
    this.schedule("name");
  }

  private async withToast(run: () => Promise<unknown>, success: string | (() => string)): Promise<boolean> {
    try {
      await run();
      push(typeof success === "string" ? success : success(), { kind: "success" });
      return true;
    } catch (e) {
      push(profileErrorMessage(e), { kind: "error" });
      return false;
    }
  }

  uploadAvatar(file: Blob & { name?: string }, encode?: JpegEncoder): Promise<boolean> {
    let animated = false;
    return this.withToast(
      async () => {
        const body = await prepareAvatar(file, encode);
        animated = body.still !== undefined;
        await this.call("/api/profile/me/avatar", json("POST", body));
      },
      () => (animated ? "Animated photo is on." : "Photo updated."),
    );
  }

  removeAvatar(): Promise<boolean> {
    return this.withToast(
      () => this.call("/api/profile/me/avatar", json("DELETE")),
      "Photo removed. Your mascot is back.",
    );
  }

  async setMascot(mascot: string | null): Promise<boolean> {
    try {
      await this.call("/api/profile/me/mascot", json("PUT", { mascot }));
      return true;
    } catch (e) {
      push(profileErrorMessage(e), { kind: "error" });
      return false;
    }
  }

  async uploadBanner(file: Blob & { name?: string }, encode?: JpegEncoder): Promise<boolean> {
    const done = await this.withToast(async () => {
      const image = await prepareBanner(file, encode);
      await this.call("/api/profile/me/banner", json("POST", { image }));
    }, "Banner updated.");
    if (done) this.schedule("name");
    return done;
  }

  async removeBanner(): Promise<boolean> {
    try {
      await this.call("/api/profile/me/banner", json("DELETE"));
      this.schedule("name");
      return true;
    } catch (e) {
      push(profileErrorMessage(e), { kind: "error" });
      return false;
    }
  }
}
