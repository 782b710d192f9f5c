// The Requests tab: the form to ask for a series, a feature or a fix, and the board of one's requests.
import { useEffect, useMemo, useRef, useState } from "react";
import {
  REQUEST_STATUS,
  REQUEST_TYPES,
  TITLE_MAX,
  BODY_MAX,
  createRequest,
  formatCreated,
  loadBoard,
  sanitizeText,
  setRequestPrivacy,
  type RequestRecord,
  type RequestType,
} from "../../app/account/contrib";
import { findByTitle, type CatalogRecord } from "../../app/catalog/match";
import { useFrame, type RequestsSeed } from "../../app/Frame";
import { Icon } from "../../app/pieces/Icon";
import { CoverImage } from "../../app/pieces/CoverImage";
import { push } from "../../app/pieces/toasts";
import { buildBoard, STATUS_FILTERS, type StatusFilter, type WhoFilter } from "./board";
import { Switch } from "../../app/pieces/Switch";
import { messageOf } from "./requestsFailure";

// The board last loaded per user: shown at once when the tab opens again, then refreshed.
const boards = new Map<string, RequestRecord[]>();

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

export function RequestsTab({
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
