// What the command wrappers share: argument clean-up and the one-file chooser.
import { inDesktop } from "./bridge";
import { open as openDialog, type OpenDialogOptions } from "../plugins/dialog";

export const nonEmpty = (list: readonly (string | null | undefined)[] | null | undefined): string[] =>
  (list ?? []).filter((s): s is string => typeof s === "string" && s !== "");

export const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

export const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

/** One path from a chooser of the dialog plug-in; the empty text when cancelled or outside the shell. */
export async function chooseOne(options: OpenDialogOptions): Promise<string> {
  if (!inDesktop()) return "";
  try {
    const picked = await openDialog({ ...options, multiple: false });
    return typeof picked === "string" ? picked : "";
  } catch {
    return "";
  }
}
