// The Requests page: ask the maker for a series, a feature or a fix; contribute to the shared
// catalogue and follow what became of it; and, for reviewers, the review queue. Everything other
// users wrote is shown as plain text.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import {
  CONTRIB_POINTS,
  CONTRIB_STATUS,
  EMPTY_SUMMARY,
  FIELD_LABELS,
  REQUEST_STATUS,
  REQUEST_TYPES,
  TITLE_MAX,
  BODY_MAX,
  createRequest,
  formatCreated,
  loadBoard,
  loadContributions,
  loadReviewQueue,
  reviewContribution,
  sanitizeText,
  setRequestPrivacy,
  withdrawContribution,
  type ContribSummary,
  type Contribution,
  type FieldName,
  type RequestRecord,
  type RequestType,
} from "../../app/account/contrib";
import { findByTitle, type CatalogRecord } from "../../app/catalog/match";
import { useFrame, type RequestsSeed } from "../../app/Frame";
import { CoverImage } from "../../app/pieces/CoverImage";
import { Icon } from "../../app/pieces/Icon";
import { PageHeader } from "../../app/pieces/pieces";
import { formatChapterRanges, type Chapter } from "../../app/plan/plan";
import { deployment } from "../../app/bridge/deployment";
import { failureLine, kavrelServiceFailure } from "../../app/pieces/failure";
import { push } from "../../app/pieces/toasts";
import {
  buildBoard,
  contributionSummary,
  fieldText,
  listHeaderCount,
  pendingCount,
  STATUS_FILTERS,
  type StatusFilter,
  type WhoFilter,
} from "./board";
import { Switch } from "../../app/pieces/Switch";
import { ContributionForm } from "./ContributionForm";
import { FieldEditor } from "./FieldEditor";
import { contributedFields, valuesFromFields, valuesFromRecord, type FormValues } from "./form";
import { knownGenres } from "./formCatalog";
import "../../tools/organize/tools.css";
import "./requests.css";

type Tab = "requests" | "contribute" | "review";
// A failure of the service in this page's words; out of reach or a bare status keeps its detail.
const failureOf = (e: unknown, fallback: string) =>
  kavrelServiceFailure(e, fallback, deployment().serviceConfigured);
const messageOf = (e: unknown, fallback: string) => failureLine(failureOf(e, fallback));

// The board last loaded per user: shown at once when the tab opens again, then refreshed.
const boards = new Map<string, RequestRecord[]>();
// The last seed the page has taken: coming back to the page later does not fill it in again.
let takenSeed = 0;
const markSeedTaken = (serial: number) => {
  takenSeed = Math.max(takenSeed, serial);
};

export default function RequestsPage() {
  const frame = useFrame();
  const user = frame.accountState.user;
  const offered = frame.requestsSeed;
  const [seed, setSeed] = useState<RequestsSeed | null>(() =>
    offered && offered.serial > takenSeed ? offered : null,
  );
  if (offered && offered.serial > (seed?.serial ?? takenSeed)) setSeed(offered);
  useEffect(() => {
    if (seed) markSeedTaken(seed.serial);
  }, [seed]);
  const [tab, setTab] = useState<Tab>(seed?.tab ?? "requests");
  const [summary, setSummary] = useState<ContribSummary>(EMPTY_SUMMARY);
  const tabs = useRef(new Map<Tab, HTMLButtonElement>());

  // A newer seed switches the tab.
  const [seenSeed, setSeenSeed] = useState(seed?.serial ?? 0);
  if (seed && seed.serial !== seenSeed) {
    setSeenSeed(seed.serial);
    setTab(seed.tab);
  }

  const reloadSummary = () => loadContributions().then(setSummary, () => setSummary({ ...EMPTY_SUMMARY }));
  useEffect(() => {
    if (!user) return;
    void reloadSummary();
  }, [user]);

  const shownTabs: { id: Tab; label: string }[] = [
    { id: "requests", label: "Requests" },
    { id: "contribute", label: "Contribute" },
    ...(user && summary.admin ? [{ id: "review" as const, label: "Review" }] : []),
  ];
  const current: Tab = shownTabs.some((t) => t.id === tab) ? tab : "requests";
  const onTabKey = (e: KeyboardEvent) => {
    const i = shownTabs.findIndex((t) => t.id === current);
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = shownTabs[(i + step + shownTabs.length) % shownTabs.length]!.id;
    setTab(next);
    tabs.current.get(next)?.focus();
  };

  return (
    <div className="rq-root">
      <PageHeader title="Requests" />
      <div className="rq-tabs" role="tablist" aria-label="Requests" onKeyDown={onTabKey}>
        {shownTabs.map((t) => (
          <button
            key={t.id}
            ref={(el) => {
              if (el) tabs.current.set(t.id, el);
            }}
            type="button"
            role="tab"
            id={`rq-tab-${t.id}`}
            aria-selected={current === t.id}
            aria-controls={`rq-panel-${t.id}`}
            tabIndex={current === t.id ? 0 : -1}
            className={"rq-tab" + (current === t.id ? " on" : "")}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div
        className="rq-body"
        role="tabpanel"
        id={`rq-panel-${current}`}
        aria-labelledby={`rq-tab-${current}`}
      >
        {!user ? (
          <SignedOut tab={current === "contribute" ? "contribute" : "requests"} onSignIn={frame.openSignIn} />
        ) : current === "requests" ? (
          <RequestsTab userId={user.id} userName={user.name} seed={seed?.tab === "requests" ? seed : null} />
        ) : current === "contribute" ? (
          <ContributeTab
            summary={summary}
            setSummary={setSummary}
            seed={seed?.tab === "contribute" ? seed : null}
          />
        ) : (
          <ReviewTab onReviewed={() => void reloadSummary()} />
        )}
      </div>
    </div>
  );
}

function SignedOut({ tab, onSignIn }: { tab: "requests" | "contribute"; onSignIn(): void }) {
  return (
    <div className="rq-signedout">
      <h2>Sign in to send a {tab === "requests" ? "request" : "contribution"}</h2>
      <p>
        {tab === "requests"
          ? "Requesting a new series or feature needs an account so we can tie the request to you and keep you posted on updates."
          : "Adding or fixing a series needs an account, so your approved contributions earn points in the rankings."}
      </p>
      <button type="button" className="kav-btn accent-solid" onClick={onSignIn}>
        Sign in
      </button>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Requests tab

const TYPE_TEXT: Record<RequestType, { label: string; title: string; body: string }> = {
  series: {
    label: "Series title",
    title: "e.g. Vinland Saga",
    body: "Author, a MangaDex/AniList link, anything that helps us find the right series.",
  },
  bug: {
    label: "What's the bug?",
    title: "e.g. The reader crashes when opening volume 3",
    body: "Steps to reproduce, what you expected, and what actually happened. Add the app version from Settings if you can.",
  },
  feature: {
    label: "What would you like to see?",
    title: "e.g. Bulk-organize a whole library at once",
    body: "Tell us a bit more about the idea.",
  },
};

function RequestsTab({
  userId,
  userName,
  seed,
}: {
  userId: string;
  userName: string;
  seed: RequestsSeed | null;
}) {
  const frame = useFrame();
  const [list, setList] = useState<RequestRecord[]>(() => boards.get(userId) ?? []);
  const [loadError, setLoadError] = useState("");
  const [type, setType] = useState<RequestType>(seed?.type ?? "series");
  const [title, setTitle] = useState(seed?.title ? sanitizeText(seed.title).slice(0, TITLE_MAX) : "");
  const [body, setBody] = useState("");
  const [priv, setPriv] = useState(false);
  const [sending, setSending] = useState(false);
  const [formError, setFormError] = useState("");
  const [status, setStatus] = useState<StatusFilter>("all");
  const [who, setWho] = useState<WhoFilter>("everyone");
  const titleRef = useRef<HTMLInputElement>(null);

  const keep = (next: RequestRecord[]) => {
    boards.set(userId, next);
    setList(next);
  };

  const seedSerial = useRef(seed?.serial ?? 0);
  useEffect(() => {
    if (!seed || seed.serial === seedSerial.current) return;
    seedSerial.current = seed.serial;
    setType(seed.type ?? "series");
    setTitle(seed.title ? sanitizeText(seed.title).slice(0, TITLE_MAX) : "");
    titleRef.current?.focus();
  }, [seed]);

  useEffect(() => {
    let wanted = true;
    loadBoard().then(
      (board) => {
        if (!wanted) return;
        setLoadError("");
        boards.set(userId, board);
        setList(board);
      },
      (e: unknown) => wanted && setLoadError(messageOf(e, "Could not load your requests.")),
    );
    return () => {
      wanted = false;
    };
  }, [userId]);

  const send = async () => {
    if (sanitizeText(title).trim() === "") {
      setFormError("Add a title for your request.");
      titleRef.current?.focus();
      return;
    }
    setSending(true);
    setFormError("");
    try {
      const created = await createRequest({ type, title, body, private: priv });
      keep([{ ...created, mine: true }, ...list.filter((r) => r.id !== created.id)]);
      setTitle("");
      setBody("");
      setPriv(false);
    } catch (e) {
      setFormError(messageOf(e, "Something went wrong. Try again."));
    } finally {
      setSending(false);
    }
  };

  const board = useMemo(() => buildBoard(list, status, who), [list, status, who]);
  const text = TYPE_TEXT[type];
  return (
    <div className="rq-columns">
      <form
        className="rq-compose"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <h2>Ask for a series or a feature</h2>
        <div className="rq-types" role="group" aria-label="Kind of request">
          {REQUEST_TYPES.map((t) => (
            <button
              key={t.type}
              type="button"
              className={"rq-type" + (type === t.type ? " on" : "")}
              aria-pressed={type === t.type}
              onClick={() => setType(t.type)}
            >
              {t.button}
            </button>
          ))}
        </div>
        <label className="rq-field">
          <span className="rq-label">
            {text.label}
            <span className="rq-counter">
              {title.length}/{TITLE_MAX}
            </span>
          </span>
          <input
            ref={titleRef}
            className="kav-input"
            value={title}
            placeholder={text.title}
            aria-invalid={formError === "Add a title for your request." ? true : undefined}
            onChange={(e) => {
              setTitle(sanitizeText(e.target.value).slice(0, TITLE_MAX));
              setFormError("");
            }}
          />
        </label>
        <label className="rq-field">
          <span className="rq-label">
            Details <span className="rq-optional">(optional)</span>
          </span>
          <textarea
            className="kav-input"
            rows={5}
            value={body}
            placeholder={text.body}
            onChange={(e) => setBody(sanitizeText(e.target.value, true).slice(0, BODY_MAX))}
          />
        </label>
        <div className="rq-switch">
          <Switch label="Private request" on={priv} onChange={setPriv} />
          <span>
            <strong>{priv ? "Private request" : "Public request"}</strong>
            <span className="rq-switch-hint">
              {priv
                ? "Only you and the Kavrel team can see it."
                : "Shows on the community board, without your name."}
            </span>
          </span>
        </div>
        {formError && (
          <p className="rq-error" role="alert">
            {formError}
          </p>
        )}
        <button type="submit" className="kav-btn accent-solid" disabled={sending}>
          {sending ? "Sending…" : "Send request"}
        </button>
      </form>

      <section className="rq-board" aria-label="Request board">
        <div className="rq-filters">
          <div className="rq-filter" role="group" aria-label="Status">
            {STATUS_FILTERS.map((f) => (
              <button key={f.id} type="button" aria-pressed={status === f.id} onClick={() => setStatus(f.id)}>
                {f.label} <span className="rq-count">{board.counts[f.id]}</span>
              </button>
            ))}
          </div>
          <div className="rq-filter" role="group" aria-label="Whose">
            {(["everyone", "mine"] as const).map((w) => (
              <button key={w} type="button" aria-pressed={who === w} onClick={() => setWho(w)}>
                {w === "everyone" ? "Everyone" : "Mine"} <span className="rq-count">{board.who[w]}</span>
              </button>
            ))}
          </div>
        </div>
        {loadError && <p className="rq-error">{loadError}</p>}
        {board.sections.map((s) => (
          <div key={s.id} className="rq-section">
            <h3>{s.label}</h3>
            {s.cards.length === 0 ? (
              <p className="rq-empty">{s.empty}</p>
            ) : (
              <ul className="rq-cards">
                {s.cards.map((r) => (
                  <RequestCard
                    key={r.id}
                    request={r}
                    userName={userName}
                    match={r.type === "series" ? findByTitle(r.title, frame.catalog.list) : null}
                    onOpenSeries={frame.goDiscover}
                    onPrivacy={(p) => keep(list.map((x) => (x.id === r.id ? { ...x, private: p } : x)))}
                  />
                ))}
              </ul>
            )}
          </div>
        ))}
      </section>
    </div>
  );
}

const TYPE_ICON: Record<RequestType, "sparkle" | "alert" | "pages"> = {
  series: "pages",
  feature: "sparkle",
  bug: "alert",
};

function RequestCard({
  request: r,
  userName,
  match,
  onOpenSeries,
  onPrivacy,
}: {
  request: RequestRecord;
  userName: string;
  match: CatalogRecord | null;
  onOpenSeries(): void;
  onPrivacy(p: boolean): void;
}) {
  const [saving, setSaving] = useState(false);
  const toggle = async () => {
    setSaving(true);
    try {
      onPrivacy(await setRequestPrivacy(r.id, !r.private));
    } catch (e) {
      push(messageOf(e, "Could not update this request."), { kind: "error" });
    } finally {
      setSaving(false);
    }
  };
  const typeLabel = REQUEST_TYPES.find((t) => t.type === r.type)!.card;
  return (
    <li className={"rq-card status-" + r.status}>
      <div className="rq-card-art">
        {match?.coverImage ? (
          <CoverImage src={match.coverImage} alt="" style={{ width: 44, height: 64, borderRadius: 6 }} />
        ) : (
          <span className="rq-card-icon" aria-hidden="true">
            <Icon name={TYPE_ICON[r.type]} size={18} />
          </span>
        )}
      </div>
      <div className="rq-card-main">
        <div className="rq-card-head">
          <strong className="rq-card-title">{r.title}</strong>
          <span className={"rq-status " + r.status}>{REQUEST_STATUS[r.status].label}</span>
        </div>
        {r.body && <p className="rq-card-body">{r.body}</p>}
        <div className="rq-card-meta">
          {r.mine && <span>{userName || "You"}</span>}
          <span>{typeLabel}</span>
          {formatCreated(r.created) && <span>{formatCreated(r.created)}</span>}
          {r.private && (
            <span className="rq-private" title="Only you and the Kavrel team can see it">
              Private
            </span>
          )}
        </div>
        <div className="rq-card-actions">
          {match && (
            <button type="button" className="kav-link" onClick={onOpenSeries}>
              Open series
            </button>
          )}
          {r.mine && (
            <button type="button" className="kav-link" disabled={saving} onClick={() => void toggle()}>
              {saving ? "Saving…" : r.private ? "Make public" : "Make private"}
            </button>
          )}
        </div>
      </div>
    </li>
  );
}

// ---------------------------------------------------------------------------------------------
// Contribute tab

function ContributeTab({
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

function seriesOf(list: readonly CatalogRecord[], id: string | null): CatalogRecord | null {
  return id ? (list.find((r) => String(r.id) === id) ?? null) : null;
}

function FieldsTable({ item, current }: { item: Contribution; current: CatalogRecord | null }) {
  const names = (Object.keys(item.fields) as FieldName[]).filter((k) => Object.hasOwn(FIELD_LABELS, k));
  const now = current ? valuesFromRecord(current) : null;
  const planText = (v: unknown) =>
    Array.isArray(v)
      ? v
          .map((x) => {
            const o = x as { n?: unknown; chapters?: unknown };
            return `Vol. ${String(o?.n ?? "?")}: ${Array.isArray(o?.chapters) ? formatChapterRanges(o.chapters as Chapter[]) : ""}`;
          })
          .join("\n")
      : "";
  return (
    <dl className="rq-fields">
      {names.map((k) => (
        <div key={k} className="rq-field-row">
          <dt>{FIELD_LABELS[k]}</dt>
          <dd>
            <span className="rq-new-value">
              {k === "volumePlan" ? planText(item.fields[k]) : fieldText(k, item.fields[k])}
            </span>
            {now && (
              <span className="rq-old-value">
                Now:{" "}
                {k === "volumePlan"
                  ? Object.entries(now.volumePlan)
                      .map(([n, t]) => `Vol. ${n}: ${t}`)
                      .join("\n") || "empty"
                  : (now as unknown as Record<string, string>)[k] || "empty"}
              </span>
            )}
          </dd>
        </div>
      ))}
    </dl>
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

// ---------------------------------------------------------------------------------------------
// Review tab

function ReviewTab({ onReviewed }: { onReviewed(): void }) {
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
