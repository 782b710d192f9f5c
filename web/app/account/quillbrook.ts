// The switch of the catalogue-updates plug-in: "1" on, "0" off, absent while never decided. A
// sign-in switches it on when it was never set; a sign-out forgets the choice.
import { dispatchAppEvent } from "../bridge/appEvents";
import { hasKey, readText, removeKey, writeText } from "../bridge/storage";

const KEY = "kavrel.plugin.quillbrook";

export const quillbrookOn = (): boolean => readText(KEY) === "1";

export function setQuillbrookOn(on: boolean): void {
  writeText(KEY, on ? "1" : "0");
  dispatchAppEvent("kavrel:quillbrook");
}

export function defaultQuillbrookOn(): void {
  if (!hasKey(KEY)) setQuillbrookOn(true);
}

export function clearQuillbrook(): void {
  removeKey(KEY);
  dispatchAppEvent("kavrel:quillbrook");
}
