// The application plug-in.
import { invoke } from "../bridge/bridge";

/** The version the shell reports for itself. */
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
