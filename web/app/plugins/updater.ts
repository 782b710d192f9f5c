// The updater plug-in: checks the signed update feed and installs an update.
import { invoke, listen } from "../bridge/bridge";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  /** The whole feed, as the Plug-ins page reads its notes for each plug-in. */
  rawJson?: Record<string, unknown>;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  readonly body: string;
  readonly rawJson: Record<string, unknown>;

  constructor(record: UpdateRecord) {
    this.rid = record.rid;
    this.currentVersion = record.currentVersion;
    this.version = record.version;
    this.date = record.date;
    this.body = record.body ?? "";
    this.rawJson = record.rawJson ?? {};
  }

  /** Downloads, verifies and installs; progress arrives as "updater:download" events of this update. */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const stop = await listen<DownloadEvent & { rid: number }>("updater:download", (e) => {
      if (e.rid === this.rid) onEvent?.(e);
    });
    try {
      await invoke<void>("plugin:updater|download_and_install", { rid: this.rid });
    } finally {
      stop();
    }
  }

  /** Releases the update held by the shell. */
  close(): Promise<void> {
    return invoke<void>("plugin:resources|close", { rid: this.rid });
  }
}

/** The available update, or null when this version is current. */
export async function check(): Promise<Update | null> {
  const record = await invoke<UpdateRecord | null>("plugin:updater|check");
  return record ? new Update(record) : null;
}
