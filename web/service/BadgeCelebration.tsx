// The celebration of newly earned badges: one badge at a time with its chime, moving on after 8 s
// unless the pointer or the focus rests on it; Escape closes it with every badge left.
import { useEffect, useState, type CSSProperties } from "react";

import { useEscapeClose, useModalDialog } from "../app/pieces/dialogs";
import {
  ADVANCE_MS,
  badgeSoundMuted,
  badgeTone,
  confetti,
  LEAVE_MS,
  playChime,
  setBadgeSoundMuted,
  type EarnedBadge,
} from "./badges";
import { Medal } from "./ProfileCard";
import "./profile.css";

export function BadgeCelebration({
  badges,
  onSeeBadges,
  onClose,
}: {
  badges: EarnedBadge[];
  onSeeBadges(): void;
  onClose(): void;
}) {
  const [list, setList] = useState(badges);
  const [at, setAt] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const [held, setHeld] = useState({ hover: false, focus: false });
  const [muted, setMuted] = useState(badgeSoundMuted);
  // A new list starts again at its first badge.
  if (list !== badges) {
    setList(badges);
    setAt(0);
    setLeaving(false);
  }
  const badge = list[at];
  const last = at >= list.length - 1;
  const paused = held.hover || held.focus;
  const { headingId, props } = useModalDialog();

  useEffect(() => {
    if (badge) playChime(badge.gold === true);
  }, [badge]);

  const advance = () => {
    if (last) onClose();
    else setAt((i) => i + 1);
  };
  useEffect(() => {
    if (paused || leaving || !badge) return;
    const t = setTimeout(() => setLeaving(true), ADVANCE_MS);
    return () => clearTimeout(t);
  }, [paused, leaving, badge]);
  useEffect(() => {
    if (!leaving) return;
    const t = setTimeout(() => {
      setLeaving(false);
      if (last) onClose();
      else setAt((i) => i + 1);
    }, LEAVE_MS);
    return () => clearTimeout(t);
  }, [leaving, last, onClose]);
  useEscapeClose(onClose);

  if (!badge) return null;
  const tone = badgeTone(badge);
  return (
    <div className="bc-dim">
      <div
        {...props}
        className={"bc-box" + (leaving ? " leaving" : "")}
        style={{ "--bc-ring": tone.ring } as CSSProperties}
        onPointerEnter={() => setHeld((h) => ({ ...h, hover: true }))}
        onPointerLeave={() => setHeld((h) => ({ ...h, hover: false }))}
        // The box itself takes the focus when it opens; only the focus on one of its buttons holds it.
        onFocus={(e) => setHeld((h) => ({ ...h, focus: e.target !== e.currentTarget }))}
        onBlur={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null))
            setHeld((h) => ({ ...h, focus: false }));
        }}
      >
        <button
          type="button"
          className="kav-icon-btn bc-mute"
          aria-label={muted ? "Turn on badge sounds" : "Mute badge sounds"}
          title={muted ? "Turn on badge sounds" : "Mute badge sounds"}
          onClick={() => {
            setBadgeSoundMuted(!muted);
            setMuted(!muted);
          }}
        >
          {muted ? "🔇" : "🔊"}
        </button>
        <div className="bc-stage" key={badge.id} aria-hidden="true">
          <span className="bc-rays" />
          <span className="bc-ring one" />
          <span className="bc-ring two" />
          {confetti(badge).map((b, k) => (
            <span
              key={k}
              className={`bc-bit ${b.shape}`}
              style={
                {
                  background: b.colour,
                  animationDelay: `${b.delay}s`,
                  "--x": `${b.x.toFixed(1)}px`,
                  "--y": `${b.y.toFixed(1)}px`,
                  "--r": `${b.rotate}deg`,
                } as CSSProperties
              }
            />
          ))}
          <Medal badge={badge} size={92} />
        </div>
        <span className="bc-eyebrow">
          {"New badge" + (list.length > 1 ? ` · ${at + 1} of ${list.length}` : "")}
        </span>
        <h2 className="bc-name" id={headingId} style={{ color: tone.text }}>
          {badge.name}
        </h2>
        <p className="bc-how">{badge.how}</p>
        <div className="bc-buttons">
          <button
            type="button"
            className="kav-btn"
            onClick={() => {
              onSeeBadges();
              onClose();
            }}
          >
            See badges
          </button>
          <button type="button" className="kav-btn accent-solid" onClick={advance}>
            {last ? "Close" : "Next"}
          </button>
        </div>
        <span className="bc-sr-only" role="status">{`New badge: ${badge.name}. ${badge.how}`}</span>
      </div>
    </div>
  );
}
