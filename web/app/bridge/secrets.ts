// Sign-in secrets (service passwords, account and tracker tokens, room passwords) go to the
// protected store, never to local storage. Outside the shell they live in memory for the run.
import { inDesktop } from "./bridge";
import { deleteSecret, getSecret, setSecret } from "../plugins/secrets";

const memory = new Map<string, string>();

/** The stored secret, or null when there is none (or the store cannot be read). */
export async function readSecret(name: string): Promise<string | null> {
  if (!inDesktop()) return memory.get(name) ?? null;
  try {
    const value = await getSecret(name);
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

/** Stores the secret; an empty value removes it. Fails with the store's message. */
export async function writeSecret(name: string, value: string): Promise<void> {
  if (value === "") return removeSecret(name);
  if (!inDesktop()) {
    memory.set(name, value);
    return;
  }
  await setSecret(name, value);
}

export async function removeSecret(name: string): Promise<void> {
  if (!inDesktop()) {
    memory.delete(name);
    return;
  }
  await deleteSecret(name);
}
