// The plan editor: one row of chapter ranges per volume. "Save for me" keeps the edit as the
// user's override of the catalogue plan; "Save & suggest" also sends it to the maker for review.
import { Fragment, useLayoutEffect, useMemo, useRef, useState } from "react";

import { submitContribution, type ContributionDraft } from "../account/contrib";
import { countOf } from "../pieces/format";
import {
  beyondPlan,
  formatChapterRangesDisplay,
  overrideFromEdit,
  planSeriesId,
  type PlanSeries,
} from "./plan";
import {
  catalogPlanOf,
  correctionFields,
  MAX_NOTE,
  MAX_ROW_TEXT,
  planTexts,
  reviewRows,
  rowsChanged,
  rowsDiffer,
  rowsOf,
  rowsPlan,
  volumeLabel,
  type EditorRow,
} from "./editorRows";
import { PlanPopover } from "./PlanPopover";

/** Sends a correction for review; the account's contribution call unless a test gives another. */
export type SubmitCorrection = (correction: ContributionDraft) => Promise<unknown>;

export interface PlanEditorProps {
  /** The series with its plan in force and, when overridden, the catalogue plan. */
  series: PlanSeries;
  anchor?: HTMLElement | null;
  centered?: boolean;
  /** The volume whose row gets the focus. */
  focusVolume?: number;
  newChapters?: readonly number[];
  submitCorrection?: SubmitCorrection;
  onClose: () => void;
}

const SEND_FAILED = "Couldn't send it. Try again.";

export function PlanEditor({
  series,
  anchor,
  centered,
  focusVolume,
  newChapters,
  submitCorrection = submitContribution,
  onClose,
}: PlanEditorProps) {
  const catalogPlan = useMemo(() => catalogPlanOf(series), [series]);
  const catalogTexts = useMemo(() => planTexts(catalogPlan), [catalogPlan]);
  const beyond = useMemo(() => beyondPlan(series, newChapters), [series, newChapters]);
  const [opening] = useState<EditorRow[]>(() => rowsOf(series.volumePlan ?? [], series, newChapters));
  const [rows, setRows] = useState<EditorRow[]>(opening);
  const [note, setNote] = useState("");
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState("");
  const [sent, setSent] = useState(false);
  const inputs = useRef(new Map<number, HTMLInputElement>());
  // The row to focus once the next render is on screen.
  const focusNext = useRef<number | null>(focusVolume ?? null);

  const lastNew = beyond.chapters.length > 0 ? beyond.chapters[beyond.chapters.length - 1]! : null;
  const review = reviewRows(rows, catalogTexts, lastNew);
  const changed = rowsChanged(review.rows, opening);
  const differs = rowsDiffer(review.rows, catalogTexts);
  const outside = [...beyond.tail, ...beyond.chapters];

  useLayoutEffect(() => {
    if (focusNext.current === null) return;
    inputs.current.get(focusNext.current)?.focus();
    focusNext.current = null;
  });

  const edit = (n: number, text: string) => {
    setSendError("");
    setRows((list) => list.map((r) => (r.n === n ? { ...r, text: text.slice(0, MAX_ROW_TEXT) } : r)));
  };
  const addVolume = () => {
    const n = rows.reduce((m, r) => Math.max(m, r.n), 0) + 1;
    setRows((list) => [...list, { n, text: "", pending: false }]);
    focusNext.current = n;
  };
  const removeLast = () => setRows((list) => list.slice(0, -1));
  const resetToCatalog = () => {
    setSendError("");
    setRows(rowsOf(catalogPlan, series, newChapters));
  };
  const saveForMe = () => {
    overrideFromEdit(planSeriesId(series), catalogPlan, rowsPlan(review.rows));
    onClose();
  };
  const saveAndSuggest = async () => {
    setSending(true);
    setSendError("");
    try {
      await submitCorrection({
        kind: "edit",
        series_id: planSeriesId(series),
        series_title: series.title ?? "",
        fields: correctionFields(review.rows, catalogTexts),
        link: null,
        note: note.trim() || null,
      });
      overrideFromEdit(planSeriesId(series), catalogPlan, rowsPlan(review.rows));
      setSent(true);
    } catch (e) {
      setSendError(e instanceof Error && e.message ? e.message : SEND_FAILED);
    } finally {
      setSending(false);
    }
  };

  const last = review.rows[review.rows.length - 1];
  const removable = review.rows.length > 1 && last && !last.pending;

  return (
    <PlanPopover
      icon="order"
      eyebrow="Edit volume plan"
      title={series.title || "This series"}
      subtitle={`${countOf(review.volumes, "volume")} · ${countOf(review.chapters, "chapter")}`}
      anchor={anchor}
      centered={centered}
      onClose={onClose}
      width={560}
      actions={
        sent ? undefined : (
          <>
            {review.duplicate && (
              <p className="plan-ed-alert" role="alert">
                {review.duplicate}
              </p>
            )}
            {sendError && (
              <p className="plan-ed-alert" role="alert">
                {sendError}
              </p>
            )}
            <div className="plan-ed-buttons">
              {differs && (
                <button type="button" className="kav-link plan-ed-reset" onClick={resetToCatalog}>
                  Back to the catalog plan
                </button>
              )}
              <button
                type="button"
                className="kav-btn"
                disabled={!review.valid || !changed}
                onClick={saveForMe}
              >
                Save for me
              </button>
              <button
                type="button"
                className="kav-btn accent-solid"
                disabled={!review.valid || !differs || sending}
                onClick={() => void saveAndSuggest()}
              >
                {sending ? "Sending…" : "Save & suggest"}
              </button>
            </div>
          </>
        )
      }
    >
      {sent ? (
        <div className="plan-ed-sent" role="status">
          <p>Sent for review. +3 pts if it&apos;s approved.</p>
          <button type="button" className="kav-btn accent-solid" onClick={onClose}>
            Done
          </button>
        </div>
      ) : (
        <>
          <p className="plan-ed-intro">
            {series.unverified ? "These ranges haven't been checked yet. " : ""}
            {beyond.volumes.length > 0
              ? "Fill in the chapters of the new volumes, or fix any chapter that's in the wrong volume. "
              : "Fix any chapter that's in the wrong volume. "}
            <b>Save for me</b> keeps it for your downloads; <b>Save &amp; suggest</b> also sends it to Kavrel
            to review.
          </p>
          {outside.length > 0 && (
            <p className="plan-ed-outside">Not in a volume yet: Ch. {formatChapterRangesDisplay(outside)}</p>
          )}
          <div className="plan-ed-rows">
            {review.rows.map((r) => {
              const label = `Vol. ${volumeLabel(r.n)}`;
              return (
                <Fragment key={r.n}>
                  <label className="plan-ed-vol" htmlFor={`plan-ed-${r.n}`}>
                    {label}
                  </label>
                  <div className="plan-ed-cell">
                    <div className="plan-ed-line">
                      <input
                        id={`plan-ed-${r.n}`}
                        ref={(el) => {
                          if (el) inputs.current.set(r.n, el);
                          else inputs.current.delete(r.n);
                        }}
                        className="kav-input plan-ed-input"
                        value={r.text}
                        placeholder={r.placeholder}
                        maxLength={MAX_ROW_TEXT}
                        aria-invalid={r.error ? true : undefined}
                        onChange={(e) => edit(r.n, e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key !== "Enter") return;
                          e.preventDefault();
                          const at = review.rows.findIndex((x) => x.n === r.n);
                          const next = review.rows[at + 1];
                          if (next) inputs.current.get(next.n)?.focus();
                        }}
                      />
                      {removable && r === last && (
                        <button
                          type="button"
                          className="kav-icon-btn plan-ed-remove"
                          title="Remove this volume"
                          aria-label={`Remove ${label}`}
                          onClick={removeLast}
                        >
                          ×
                        </button>
                      )}
                    </div>
                    {r.suggestion && (
                      <div className="plan-ed-suggest">
                        <span>Suggested from the volumes before it.</span>
                        <button
                          type="button"
                          className="kav-link"
                          onClick={() => {
                            edit(r.n, `${r.suggestion!.start}-${r.suggestion!.end}`);
                            focusNext.current = r.n;
                          }}
                        >
                          Use {r.suggestion.start}-{r.suggestion.end}
                        </button>
                      </div>
                    )}
                    {r.note && <div className={"plan-ed-note" + (r.error ? " error" : "")}>{r.note}</div>}
                  </div>
                </Fragment>
              );
            })}
          </div>
          <button type="button" className="kav-btn plan-ed-add" onClick={addVolume}>
            Add volume
          </button>
          <label className="plan-ed-note-label" htmlFor="plan-ed-note">
            Note for the reviewers (optional, sent with Save &amp; suggest)
          </label>
          <textarea
            id="plan-ed-note"
            className="kav-input plan-ed-textarea"
            value={note}
            maxLength={MAX_NOTE}
            rows={2}
            placeholder="Where you checked it, e.g. the volume's table of contents"
            onChange={(e) => setNote(e.target.value.slice(0, MAX_NOTE))}
          />
        </>
      )}
    </PlanPopover>
  );
}
