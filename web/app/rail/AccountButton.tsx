// The account button at the bottom of the rail: "Sign in" while nobody is signed in, else the
// avatar opening the account menu. Its rows open through the frame's operations.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";

import { useFrame } from "../Frame";

function Avatar({ name, imageUrl }: { name: string; imageUrl: string }) {
  if (imageUrl) return <img className="acct-avatar" src={imageUrl} alt="" />;
  return (
    <span className="acct-avatar" aria-hidden="true">
      {(name.trim()[0] ?? "?").toUpperCase()}
    </span>
  );
}

/** The index a menu key moves to: arrows wrap, Home and End jump; null for other keys. */
export function menuStep(key: string, at: number, count: number): number | null {
  if (key === "ArrowDown") return (at + 1) % count;
  if (key === "ArrowUp") return (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

export function AccountButton({ expanded }: { expanded: boolean }) {
  const frame = useFrame();
  const user = frame.accountState.user;
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: 0, bottom: 0 });

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };
  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const r = button.current.getBoundingClientRect();
    setPlace({ left: r.right + 10, bottom: Math.max(8, window.innerHeight - r.bottom) });
    menu.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [open]);

  if (!user) {
    return (
      <button
        type="button"
        className="rail-btn acct-signin"
        title="Sign in"
        aria-label="Sign in"
        onClick={frame.openSignIn}
      >
        <span className="acct-avatar empty" aria-hidden="true">
          ⇥
        </span>
        {expanded && <span className="rail-label">Sign in</span>}
      </button>
    );
  }

  const name = user.name || "Kavrel account";
  const handle = typeof user.username === "string" && user.username ? `@${user.username}` : user.email;
  const pick = (run: () => void) => () => {
    setOpen(false);
    run();
  };
  const rows: [string, () => void][] = [
    ["Rankings", frame.goRankings],
    ["Account settings", frame.goAccountSettings],
    ["Manage account", () => frame.account.manageAccount() || frame.goAccountSettings()],
    ["Sign out", () => void frame.account.signOut()],
  ];
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      return close(true);
    }
    const items = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const next = menuStep(e.key, items.indexOf(document.activeElement as HTMLElement), items.length);
    if (next === null) return;
    e.preventDefault();
    items[next]?.focus();
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className={"rail-btn acct-btn" + (open ? " active" : "")}
        title={name}
        aria-label={`Account: ${name}`}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Avatar name={name} imageUrl={user.imageUrl} />
        {expanded && <span className="rail-label">{name}</span>}
      </button>
      {open &&
        createPortal(
          <div
            ref={menu}
            className="acct-menu kav-pop"
            data-state="open"
            role="menu"
            aria-label="Account"
            style={{ left: place.left, bottom: place.bottom }}
            onKeyDown={onKey}
          >
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="acct-head"
              onClick={pick(frame.goProfile)}
            >
              <Avatar name={name} imageUrl={user.imageUrl} />
              <span className="acct-who">
                <span className="acct-name">{name}</span>
                {handle && <span className="acct-handle">{handle}</span>}
              </span>
            </button>
            <div className="acct-sep" aria-hidden="true" />
            {rows.map(([label, run]) => (
              <button
                key={label}
                type="button"
                role="menuitem"
                tabIndex={-1}
                className={"acct-row" + (label === "Sign out" ? " danger" : "")}
                onClick={pick(run)}
              >
                {label}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
