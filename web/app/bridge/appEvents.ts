// The front end's parts tell each other about changes through named events on the window.

export const APP_EVENTS = [
  "kavrel:progress-changed",
  "kavrel:progress-synced",
  "kavrel:settings-synced",
  "kavrel:reading-logged",
  "kavrel:downloads-logged",
  "kavrel:usage-changed",
  "kavrel:signout",
  "kavrel:discord-changed",
  "kavrel:music-dock-changed",
  "kavrel:sys-meter-changed",
  "kavrel:rail-layout",
  "kavrel:rail-customize",
  "kavrel:rail-toggle",
  "kavrel:rail-state",
  "kavrel:news",
  "kavrel:notifications",
  "kavrel:catalog-plans",
  "kavrel:cover-colours",
  "kavrel:planoverride",
  "kavrel:sourcepin",
  "kavrel:quillbrook",
] as const;

export type AppEvent = (typeof APP_EVENTS)[number];

export function dispatchAppEvent(name: AppEvent, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

/** Listens to one of the window events; yields the operation that stops listening. */
export function onAppEvent<T = unknown>(name: AppEvent, handler: (detail: T) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent<T>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
