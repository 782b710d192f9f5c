// The Review tab: the queue of contributions a reviewer accepts or rejects.
import { useEffect, useMemo, useState } from "react";
import {
  formatCreated,
  loadReviewQueue,
  reviewContribution,
  sanitizeText,
  type Contribution,
} from "../../app/account/contrib";
import { useFrame } from "../../app/Frame";
import { push } from "../../app/pieces/toasts";
import { FieldEditor } from "./FieldEditor";
import { contributedFields, valuesFromFields, type FormValues } from "./form";
import { knownGenres } from "./formCatalog";
import { messageOf } from "./requestsFailure";
import { FieldsTable, seriesOf } from "./FieldsTable";

export function ReviewTab({ onReviewed }: { onReviewed(): void }) {
  const [items, setItems] = useState<Contribution[] | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    let wanted = true;
    loadReviewQueue().then(
      (list) => wanted && setItems(list),
      (e) => {
        if (!wanted) return;
        setError(messageOf(e, "Could not load the queue."));
        setItems([]);
      },
    );
    return () => {
      wanted = false;
    };
  }, []);
  if (items === null) return <p className="rq-empty">Loading…</p>;
  return (
    <div className="rq-review">
      {error && <p className="rq-error">{error}</p>}
      {items.length === 0 && !error && <p className="rq-empty">Nothing waiting for review.</p>}
      <ul className="rq-contribs">
        {items.map((c) => (
          <ReviewItem
            key={c.id}
            item={c}
            onDone={() => {
              setItems((l) => (l ?? []).filter((i) => i.id !== c.id));
              onReviewed();
            }}
          />
        ))}
      </ul>
    </div>
  );
}

function ReviewItem({ item, onDone }: { item: Contribution; onDone(): void }) {
  const frame = useFrame();
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState<"" | "approve" | "reject">("");
  const [editing, setEditing] = useState(false);
  const [values, setValues] = useState<FormValues>(() => valuesFromFields(item.fields));
  const [detailsOpen, setDetailsOpen] = useState(true);
  const [planMode, setPlanMode] = useState<"rows" | "text">("rows");
  const current = item.kind === "edit" ? seriesOf(frame.catalog.list, item.series_id) : null;
  const genres = useMemo(() => knownGenres(frame.catalog.list), [frame.catalog.list]);
  const review = async (action: "approve" | "reject") => {
    setBusy(action);
    try {
      await reviewContribution(
        item.id,
        action,
        reason,
        action === "approve" && editing ? contributedFields(values) : undefined,
      );
      onDone();
      void frame.catalog.refreshCatalog();
    } catch (e) {
      push(messageOf(e, "Could not save the review."), { kind: "error" });
      setBusy("");
    }
  };
  return (
    <li className="rq-contrib rq-review-item">
      <div className="rq-contrib-head">
        <span className="rq-kind">{item.kind === "edit" ? "Correction" : "New series"}</span>
        {item.contributor && <span className="rq-by">by {item.contributor}</span>}
        <span className="rq-date">{formatCreated(item.created)}</span>
      </div>
      <strong className="rq-contrib-title">{item.series_title}</strong>
      {editing ? (
        <FieldEditor
          kind={item.kind}
          values={values}
          onChange={setValues}
          base={null}
          source={null}
          onLiftSource={() => {}}
          errors={{}}
          knownGenres={genres}
          planMode={planMode}
          onPlanMode={setPlanMode}
          detailsOpen={detailsOpen}
          onDetailsOpen={setDetailsOpen}
          fieldRef={() => () => {}}
          newSeries={false}
          idPrefix={`rv-${item.id}`}
        />
      ) : (
        <FieldsTable item={item} current={current} />
      )}
      {item.link && <p className="rq-source">Source: {item.link}</p>}
      {item.note && <p className="rq-note">Note: {item.note}</p>}
      <textarea
        className="kav-input"
        rows={2}
        aria-label="Reason"
        placeholder="Reason (shown to the contributor if declined)"
        value={reason}
        onChange={(e) => setReason(sanitizeText(e.target.value, true).slice(0, 300))}
      />
      <div className="rq-card-actions">
        <button
          type="button"
          className="kav-btn accent-solid"
          disabled={!!busy}
          onClick={() => void review("approve")}
        >
          Approve
        </button>
        <button type="button" className="kav-btn" disabled={!!busy} onClick={() => void review("reject")}>
          {busy === "reject" ? "Declining…" : "Decline"}
        </button>
        <button
          type="button"
          className="kav-btn"
          onClick={() => {
            if (editing) setValues(valuesFromFields(item.fields));
            setEditing((e) => !e);
          }}
        >
          {editing ? "Cancel edits" : "Edit before approving"}
        </button>
      </div>
    </li>
  );
}
