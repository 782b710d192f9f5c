// The current window ("main"): the actions of the front end's own title bar and its queries.
import { invoke, listen } from "../bridge/bridge";

export const WINDOW_LABEL = "main";
const call = <T>(command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${command}`, { label: WINDOW_LABEL, ...args });

export const minimize = () => call<void>("minimize");
export const toggleMaximize = () => call<void>("toggle_maximize");
export const close = () => call<void>("close");
export const startDragging = () => call<void>("start_dragging");
export const isFullscreen = () => call<boolean>("is_fullscreen");
export const setFullscreen = (value: boolean) => call<void>("set_fullscreen", { value });
export const isMaximized = () => call<boolean>("is_maximized");
export const isVisible = () => call<boolean>("is_visible");

export interface WindowSize {
  width: number;
  height: number;
}

/** Called after every resize of the window with its new inner size. */
export function onResized(handler: (size: WindowSize) => void): Promise<() => void> {
  return listen<WindowSize>("window:resized", handler);
}
