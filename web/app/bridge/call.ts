// The wrapper pattern every back-end command follows: outside the desktop shell nothing is sent
// and the command's neutral value comes back; inside it, a failure either reaches the caller with
// the back end's message, or is swallowed into a fixed value.
import { inDesktop, invoke } from "./bridge";

/** Sends the command; the caller receives the back end's message on failure. */
export function propagate<T>(cmd: string, args: Record<string, unknown> | undefined, neutral: T): Promise<T> {
  if (!inDesktop()) return Promise.resolve(neutral);
  return invoke<T>(cmd, args);
}

/** Sends the command; a failure answers `fallback` (the neutral value unless given). */
export async function swallow<T>(
  cmd: string,
  args: Record<string, unknown> | undefined,
  neutral: T,
  fallback: T = neutral,
): Promise<T> {
  if (!inDesktop()) return neutral;
  try {
    return await invoke<T>(cmd, args);
  } catch {
    return fallback;
  }
}

/** Sends the command for its effect alone; never fails. */
export async function ignore(cmd: string, args?: Record<string, unknown>): Promise<void> {
  await swallow<unknown>(cmd, args, undefined);
}
