// Events of the back end and the shell.
export { listenEvent as listen, type BridgeEvent } from "../bridge/bridge";

/** Stops listening (the operation `listen` yielded). */
export function unlisten(stop: () => void): void {
  stop();
}
