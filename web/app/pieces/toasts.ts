// The toast service every view reports through: short messages in the bottom-right or top-centre
// corner that go away after their time unless the pointer rests on them.

export type ToastKind = "info" | "success" | "error";
export type ToastPosition = "br" | "tc";

export interface ToastAction {
  label?: string;
  onClick: () => void;
}

export interface Toast {
  id: number;
  message: string;
  kind: ToastKind;
  duration: number;
  action?: ToastAction;
  position: ToastPosition;
}

interface Timer {
  handle: ReturnType<typeof setTimeout> | null;
  remaining: number;
  startedAt: number;
}

let toasts: Toast[] = [];
let nextId = 1;
const timers = new Map<number, Timer>();
const listeners = new Set<(list: Toast[]) => void>();

function changed(): void {
  for (const l of listeners) l(toasts);
}

function arm(id: number): void {
  const t = timers.get(id);
  if (!t || t.handle !== null) return;
  t.startedAt = Date.now();
  t.handle = setTimeout(() => dismiss(id), t.remaining);
}

export interface PushOptions {
  kind?: ToastKind;
  duration?: number;
  action?: ToastAction;
  position?: ToastPosition;
}

/** Shows a toast (4.2 s by default; 0 keeps it until dismissed) and yields its id. */
export function push(message: string, options: PushOptions = {}): number {
  const id = nextId++;
  const toast: Toast = {
    id,
    message,
    kind: options.kind ?? "info",
    duration: options.duration ?? 4200,
    position: options.position ?? "br",
    ...(options.action ? { action: options.action } : {}),
  };
  toasts = [...toasts, toast];
  if (toast.duration > 0) {
    timers.set(id, { handle: null, remaining: toast.duration, startedAt: 0 });
    arm(id);
  }
  changed();
  return id;
}

export function dismiss(id: number): void {
  const t = timers.get(id);
  if (t?.handle) clearTimeout(t.handle);
  timers.delete(id);
  const before = toasts.length;
  toasts = toasts.filter((x) => x.id !== id);
  if (toasts.length !== before) changed();
}

/** Stops the toast's timer, keeping the time left. */
export function pause(id: number): void {
  const t = timers.get(id);
  if (!t || t.handle === null) return;
  clearTimeout(t.handle);
  t.handle = null;
  t.remaining = Math.max(0, t.remaining - (Date.now() - t.startedAt));
}

export function resume(id: number): void {
  arm(id);
}

export const toastError = (message: string) => push(message, { kind: "error" });
export const toastSuccess = (message: string) => push(message, { kind: "success" });

export function currentToasts(): Toast[] {
  return toasts;
}

export function subscribeToasts(listener: (list: Toast[]) => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

export const TOAST_MARKS: Record<ToastKind, string> = { success: "✓", error: "!", info: "•" };
