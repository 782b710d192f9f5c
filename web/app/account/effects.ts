// What signing in and out switch on and off elsewhere. The frame runs these when the account
// user's id changes; the sync modules add their own steps with `onAccountChange`.
import { removeKey } from "../bridge/storage";
import { startManagedIfInstalled, stopManaged } from "../sources/suwayomi";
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

export function accountSignedIn(user: AccountUser): void {
  defaultQuillbrookOn();
  void startManagedIfInstalled();
  for (const e of effects) e.signedIn?.(user);
}

export function accountSignedOut(): void {
  for (const e of effects) e.signedOut?.();
}

export function accountSignout(): void {
  removeKey("kavrel.discover.follows");
  clearQuillbrook();
  void stopManaged();
  for (const e of effects) e.signout?.();
}
