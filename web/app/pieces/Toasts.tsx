// Draws the toast service's messages in their two corners, errors above the others.
import { useSyncExternalStore } from "react";

import { currentToasts, dismiss, pause, resume, subscribeToasts, TOAST_MARKS, type Toast } from "./toasts";

function ToastItem({ toast }: { toast: Toast }) {
  return (
    <div
      className={`kav-toast ${toast.kind}`}
      role={toast.kind === "error" ? "alert" : "status"}
      onClick={() => dismiss(toast.id)}
      onPointerEnter={() => pause(toast.id)}
      onPointerLeave={() => resume(toast.id)}
    >
      <span className="kav-toast-mark" aria-hidden="true">
        {TOAST_MARKS[toast.kind]}
      </span>
      <span className="kav-toast-message">{toast.message}</span>
      {toast.action && (
        <button
          type="button"
          className="kav-toast-action"
          onClick={(e) => {
            e.stopPropagation();
            toast.action!.onClick();
            dismiss(toast.id);
          }}
        >
          {toast.action.label || "View"}
        </button>
      )}
    </div>
  );
}

function Corner({ position, list }: { position: "br" | "tc"; list: Toast[] }) {
  const here = list.filter((t) => t.position === position);
  const errors = here.filter((t) => t.kind === "error");
  const others = here.filter((t) => t.kind !== "error");
  return (
    <div className={`kav-toasts ${position}`}>
      <div aria-live="assertive">
        {errors.map((t) => (
          <ToastItem key={t.id} toast={t} />
        ))}
      </div>
      <div aria-live="polite">
        {others.map((t) => (
          <ToastItem key={t.id} toast={t} />
        ))}
      </div>
    </div>
  );
}

export function Toasts() {
  const list = useSyncExternalStore(subscribeToasts, currentToasts);
  return (
    <>
      <Corner position="tc" list={list} />
      <Corner position="br" list={list} />
    </>
  );
}
