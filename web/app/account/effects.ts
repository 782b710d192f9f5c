// What signing in and out switch on and off elsewhere. The frame runs these when the account
// user's id changes; the sync modules add their own steps with `onAccountChange`.
import { ignore, swallow } from "../call";
import { removeKey } from "../storage";
import type { AccountUser } from "./client";
import { clearQuillbrook, defaultQuillbrookOn } from "./quillbrook";

export interface AccountEffect {
  /** A user appeared (sign-in, or a stored link at start). */
  signedIn?(user: AccountUser): void;
  /** The user went away. */
  signedOut?(): void;
  /** The user signed out on purpose ("kavrel:signout"). */
  signout?(): void;
}

const effects = new Set<AccountEffect>();

export function onAccountChange(effect: AccountEffect): () => void {
  effects.add(effect);
  return () => effects.delete(effect);
}

interface ManagedStatus {
  installed?: boolean;
  running?: boolean;
}

async function startManagedServer(): Promise<void> {
  const status = await swallow<ManagedStatus | null>("suwayomi_managed_status", undefined, null);
  if (status?.installed && !status.running) await ignore("suwayomi_install_and_start");
}

export function accountSignedIn(user: AccountUser): void {
  defaultQuillbrookOn();
  void startManagedServer();
  for (const e of effects) e.signedIn?.(user);
}

export function accountSignedOut(): void {
  for (const e of effects) e.signedOut?.();
}

export function accountSignout(): void {
  removeKey("kavrel.discover.follows");
  clearQuillbrook();
  void ignore("suwayomi_managed_stop");
  for (const e of effects) e.signout?.();
}
