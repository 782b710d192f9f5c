// When to check for a new version, the pending update, and the offer that drives the update
// dialog. The updater plug-in does the network work, the signature check and the install.
import { inDesktop, invoke } from "../bridge/bridge";
import { deployment } from "../bridge/deployment";
import type { DownloadEvent, Update } from "../plugins/updater";

export type UpdateCheck =
  | { status: "preview" }
  | { status: "current" }
  | { status: "available"; update: Update }
  | { status: "error"; message: string };

export type InstallResult = { status: "installed" } | { status: "error"; message: string };

export interface UpdateProgress {
  downloaded: number;
  total: number;
  finished: boolean;
}

export interface NoteLine {
  lead: string;
  text: string;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function checkForUpdate(): Promise<UpdateCheck> {
  if (!inDesktop()) return { status: "preview" };
  try {
    const { check } = await import("../plugins/updater");
    const update = await check();
    return update ? { status: "available", update } : { status: "current" };
  } catch (e) {
    return { status: "error", message: messageOf(e) };
  }
}

/** How the shell ends the text of a package it refused after it came whole. */
const REFUSED_PACKAGE = /: the package was refused$/;

export async function installUpdate(
  update: Update | null,
  onProgress: (p: UpdateProgress) => void,
): Promise<InstallResult> {
  if (!update) return { status: "error", message: "No update is ready to install." };
  let downloaded = 0;
  let total = 0;
  let arrived = false;
  try {
    await update.downloadAndInstall((event: DownloadEvent) => {
      if (event.event === "Started") total = event.data?.contentLength ?? 0;
      else if (event.event === "Progress") downloaded += event.data?.chunkLength ?? 0;
      else if (event.event === "Finished") {
        arrived = true;
        if (total > 0) downloaded = total;
      }
      onProgress({ downloaded, total, finished: event.event === "Finished" });
    });
    await update.close().catch(() => {});
    return { status: "installed" };
  } catch (e) {
    // The whole package came and was still refused (its signature, or the install itself). The
    // shell's refusals say so themselves: its last progress event can reach the page after the
    // command's answer, so that answer alone tells too.
    if (arrived || REFUSED_PACKAGE.test(messageOf(e))) {
      refused.add(update);
      changed();
    }
    return { status: "error", message: messageOf(e) };
  }
}

export async function restartApp(): Promise<void> {
  if (!inDesktop()) return;
  // The program ends while answering; nothing waits for the answer.
  void invoke("restart_app").catch(() => {});
}

/** Release notes as lines; "Lead: text" lines keep their lead apart. */
export function parseNotes(text: string): NoteLine[] {
  const out: NoteLine[] = [];
  for (const raw of text.split(/\r?\n|\r/)) {
    const line = raw.trim().replace(/^[•\-*]\s*/, "");
    if (!line) continue;
    const m = /^([^:]{2,60}):\s+(\S.*)$/.exec(line);
    out.push(m ? { lead: m[1]!, text: m[2]! } : { lead: "", text: line });
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The pending update and the open offer

type Listener = () => void;
const listeners = new Set<Listener>();
const changed = () => listeners.forEach((l) => l());

let pending: Update | null = null;
// Updates whose package arrived and was refused: the banner no longer offers them (a new check in
// Settings brings a fresh offer). Nothing but a verified, installed package is ever "ready".
const refused = new WeakSet<Update>();

export const pendingUpdate = (): Update | null => pending;

/** The pending update while the banner may offer to install it: not one whose package was refused. */
export const installableUpdate = (): Update | null => (pending && !refused.has(pending) ? pending : null);

export function setPendingUpdate(update: Update | null): void {
  pending = update;
  changed();
}

export type OfferResult = "installed" | "failed" | "later";

export interface Offer {
  update: Update;
  notes: string;
  close(result: OfferResult): void;
}

let offer: Offer | null = null;
export const currentOffer = (): Offer | null => offer;

export function subscribeUpdates(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Opens the update dialog and waits for it to close; answers what to tell the user. */
export function offerUpdate(update: Update): Promise<string> {
  offer?.close("later");
  return new Promise((resolve) => {
    const mine: Offer = {
      update,
      notes: update.body.trim(),
      close(result) {
        if (offer !== mine) return;
        offer = null;
        changed();
        if (result === "installed") {
          if (pending === update) setPendingUpdate(null);
          resolve(`Kavrel ${update.version} is installed — it opens the next time you launch Kavrel.`);
        } else if (result === "failed") {
          resolve(
            refused.has(update)
              ? `Kavrel ${update.version} didn't install. Check for updates in Settings to try again.`
              : `Kavrel ${update.version} didn't install. Try again from the banner or here.`,
          );
        } else {
          // Nothing was downloaded: the update is on offer, not ready.
          resolve(`Kavrel ${update.version} is available — install it anytime from the banner or Settings.`);
        }
      },
    };
    offer = mine;
    changed();
  });
}

/** The Settings page's "check for updates". */
export async function checkForUpdatesNow(): Promise<string> {
  const r = await checkForUpdate();
  switch (r.status) {
    case "preview":
      return "Updates are available in the installed desktop app.";
    case "current":
      return "Kavrel is up to date.";
    case "error":
      return `Could not check for updates: ${r.message}`;
    case "available":
      setPendingUpdate(r.update);
      return offerUpdate(r.update);
  }
}

/**
 * The start-up check: a found update is offered at once; errors and "current" stay silent, and a
 * build without a feed or key does not ask (the manual check still reports why).
 */
export async function startupUpdateCheck(stillWanted: () => boolean): Promise<string | null> {
  if (inDesktop() && !deployment().updaterConfigured) return null;
  const r = await checkForUpdate();
  if (r.status !== "available" || !stillWanted()) return null;
  setPendingUpdate(r.update);
  return offerUpdate(r.update);
}

export function resetUpdatesForTests(): void {
  pending = null;
  offer = null;
  listeners.clear();
}
