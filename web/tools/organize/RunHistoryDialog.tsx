// The run-history dialog the Organize and Optimize pages share: one row per run with "Undo", which
// asks again inline before it runs the caller's undo.
import { useEffect, useState, type KeyboardEvent } from "react";

import { useModalDialog } from "../../app/pieces/dialogs";
import { dateTime } from "./logic";
import { InlineConfirm } from "./pieces";

export interface HistoryRow {
  id: string;
  title: string;
  at: number;
}

export function RunHistoryDialog<T extends HistoryRow>({
  entries,
  heading,
  note,
  emptyText,
  meta = (e) => dateTime(e.at),
  confirmText = () => "Undo this run?",
  onUndo,
  onClose,
}: {
  entries: readonly T[];
  heading: string;
  note: string;
  emptyText?: string;
  meta?: (entry: T) => string;
  confirmText?: (entry: T) => string;
  onUndo: (entry: T) => Promise<unknown>;
  onClose: () => void;
}) {
  const { headingId, props } = useModalDialog();
  const [asking, setAsking] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Without an empty text, the dialog goes once its last run is undone.
  const gone = entries.length === 0 && emptyText === undefined;
  useEffect(() => {
    if (gone) onClose();
  }, [gone, onClose]);
  // Leaving the question keeps focus inside the dialog, so Escape still reaches it.
  const leave = () => {
    setAsking(null);
    props.ref.current?.focus();
  };
  const undo = async (entry: T) => {
    setBusy(true);
    try {
      await onUndo(entry);
    } finally {
      setBusy(false);
      leave();
    }
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    if (asking) leave();
    else onClose();
  };
  if (gone) return null;
  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div {...props} className="kav-confirm kav-pop tool-history" data-state="open" onKeyDown={onKeyDown}>
        <div className="kav-confirm-eyebrow">History · {entries.length}</div>
        <h2 id={headingId} className="kav-confirm-title">
          {heading}
        </h2>
        <p className="kav-confirm-body">{note}</p>
        {entries.length === 0 ? (
          <p className="tool-dim">{emptyText}</p>
        ) : (
          <ul className="tool-plain-list tool-history-list">
            {entries.map((e) => (
              <li key={e.id} className="tool-history-row">
                {asking === e.id ? (
                  <InlineConfirm
                    text={confirmText(e)}
                    okLabel="Yes, undo"
                    busy={busy}
                    onCancel={leave}
                    onConfirm={() => void undo(e)}
                  />
                ) : (
                  <>
                    <div className="tool-history-text">
                      <strong>{e.title}</strong>
                      <span className="tool-dim">{meta(e)}</span>
                    </div>
                    <button type="button" className="kav-btn" onClick={() => setAsking(e.id)}>
                      Undo
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
        <div className="kav-confirm-buttons">
          <button type="button" className="kav-btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
