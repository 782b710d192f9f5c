// The one on/off switch every page uses.
import { useRef, useState } from "react";

/**
 * A switch's state while its action runs. An action that answers a promise makes the switch
 * pending at once: it shows the state asked for, marked busy, and takes no other click until the
 * action settles; then it shows `on` again, the state the owner reports (which the action may not
 * have reached).
 */
export function usePendingSwitch(on: boolean, onChange: (on: boolean) => unknown) {
  const [asked, setAsked] = useState<boolean | null>(null);
  const busy = useRef(false);
  const toggle = (next: boolean) => {
    if (busy.current) return;
    const answer = onChange(next);
    if (!(answer instanceof Promise)) return;
    busy.current = true;
    setAsked(next);
    void answer
      .catch(() => {})
      .finally(() => {
        busy.current = false;
        setAsked(null);
      });
  };
  return { checked: asked ?? on, pending: asked !== null, toggle };
}

/** An on/off switch (a button with the switch role); see usePendingSwitch for async actions. */
export function Switch({
  label,
  on,
  disabled,
  onChange,
}: {
  /** The accessible name, when no label element around the switch gives it one. */
  label?: string;
  on: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => unknown;
}) {
  const { checked, pending, toggle } = usePendingSwitch(on, onChange);
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-busy={pending || undefined}
      aria-label={label}
      title={checked ? "On" : "Off"}
      className={"kav-switch" + (checked ? " on" : "")}
      disabled={disabled}
      onClick={() => toggle(!checked)}
    >
      <span />
    </button>
  );
}
