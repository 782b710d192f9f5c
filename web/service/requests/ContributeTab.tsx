// The Contribute tab: the form to add or edit a series, and one's contributions with what became of them.
import { useEffect, useRef, useState } from "react";
import {
  CONTRIB_POINTS,
  CONTRIB_STATUS,
  formatCreated,
  withdrawContribution,
  type ContribSummary,
  type Contribution,
} from "../../app/account/contrib";
import { useFrame, type RequestsSeed } from "../../app/Frame";
import { push } from "../../app/pieces/toasts";
import { contributionSummary, listHeaderCount, pendingCount } from "./board";
import { ContributionForm } from "./ContributionForm";
import { messageOf } from "./requestsFailure";
import { FieldsTable, seriesOf } from "./FieldsTable";

export function ContributeTab({
  summary,
  setSummary,
  seed,
}: {
  summary: ContribSummary;
  setSummary(s: ContribSummary): void;
  seed: RequestsSeed | null;
}) {
  const frame = useFrame();
  const [justSent, setJustSent] = useState<string | null>(null);
  const box = (label: string, b: { points: number; rank: number | null }) => (
    <div className="rq-box">
      <span className="rq-box-label">{label}</span>
      <strong>
        {b.points} pts{b.rank ? ` · #${b.rank}` : ""}
      </strong>
    </div>
  );
  const onSent = (c: Contribution) => {
    setSummary({ ...summary, items: [c, ...summary.items.filter((i) => i.id !== c.id)] });
    setJustSent(c.id);
    push(`Sent “${c.series_title}” for review. +${CONTRIB_POINTS[c.kind]} pts if it's approved.`, {
      kind: "success",
    });
  };
  return (
    <div className="rq-columns contribute">
      <section className="rq-form-col" aria-label="Contribution form">
        <ContributionForm
          seed={seed}
          catalog={frame.catalog}
          pending={pendingCount(summary.items)}
          max={summary.max_pending}
          onSent={onSent}
        />
      </section>
      <section className="rq-mine" aria-label="Your contributions">
        <div className="rq-boxes">
          {box("This month", summary.month)}
          {box("All time", summary.all)}
        </div>
        <button type="button" className="kav-link rq-rankings" onClick={() => frame.openRankings("points")}>
          See the contributors' rankings
        </button>
        <div className="rq-list-head">
          <h3>Your contributions</h3>
          <span>{listHeaderCount(summary.items, summary.max_pending)}</span>
        </div>
        {summary.items.length === 0 ? (
          <p className="rq-empty">
            Nothing sent yet. Paste a link to add a series the catalog is missing, or fix one that's wrong.
            Approved contributions earn points in the rankings.
          </p>
        ) : (
          <ul className="rq-contribs">
            {summary.items.map((c) => (
              <ContributionItem
                key={c.id}
                item={c}
                justSent={c.id === justSent}
                onWithdrawn={() =>
                  setSummary({ ...summary, items: summary.items.filter((i) => i.id !== c.id) })
                }
              />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

function ContributionItem({
  item,
  justSent,
  onWithdrawn,
}: {
  item: Contribution;
  justSent: boolean;
  onWithdrawn(): void;
}) {
  const frame = useFrame();
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const row = useRef<HTMLLIElement>(null);
  const withdrawButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (justSent) row.current?.scrollIntoView({ block: "nearest" });
  }, [justSent]);
  const keep = () => {
    setAsking(false);
    requestAnimationFrame(() => withdrawButton.current?.focus());
  };
  const status = CONTRIB_STATUS[item.status];
  const current = seriesOf(frame.catalog.list, item.series_id);
  const withdraw = async () => {
    setBusy(true);
    try {
      await withdrawContribution(item.id);
      onWithdrawn();
    } catch (e) {
      push(messageOf(e, "Could not withdraw it."), { kind: "error" });
      setBusy(false);
    }
  };
  return (
    <li ref={row} className={"rq-contrib tone-" + status.tone}>
      <div className="rq-contrib-head">
        <span className="rq-kind">{item.kind === "edit" ? "Correction" : "New series"}</span>
        <span className={"rq-tone " + status.tone}>{status.label}</span>
        {item.points > 0 && <span className="rq-points">+{item.points}</span>}
        <span className="rq-date">{justSent ? "Just now" : formatCreated(item.created)}</span>
      </div>
      <strong className="rq-contrib-title">{item.series_title}</strong>
      <button type="button" className="rq-expander" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {contributionSummary(item.fields)}
      </button>
      {open && (
        <FieldsTable
          item={item}
          current={item.kind === "edit" && item.status !== "approved" ? current : null}
        />
      )}
      {item.status === "rejected" && item.reason && <p className="rq-reason">Reviewer: {item.reason}</p>}
      <div className="rq-card-actions">
        {item.status === "approved" && current && (
          <button type="button" className="kav-link" onClick={frame.goDiscover}>
            Open in Discover
          </button>
        )}
        {item.status === "pending" && !asking && (
          <button ref={withdrawButton} type="button" className="kav-link" onClick={() => setAsking(true)}>
            Withdraw
          </button>
        )}
      </div>
      {asking && (
        <div
          className="rq-confirm"
          role="group"
          aria-label="Withdraw"
          onKeyDown={(e) => {
            if (e.key !== "Escape" || busy) return;
            e.stopPropagation();
            keep();
          }}
        >
          <span>Withdraw it? It leaves the review queue.</span>
          <button
            type="button"
            className="kav-btn danger-solid"
            autoFocus
            disabled={busy}
            onClick={() => void withdraw()}
          >
            {busy ? "Withdrawing…" : "Yes, withdraw"}
          </button>
          <button type="button" className="kav-btn" disabled={busy} onClick={keep}>
            Keep it
          </button>
        </div>
      )}
    </li>
  );
}
