// The contribution's fields: the series details and the volume plan (rows or text). Used by the
// contribution form and by reviewers editing a contribution before approving it.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";

import { FIELD_LABELS, SERIES_STATUSES, type ContribKind } from "../../app/account/contrib";
import { addGenre, genreSuggestions, unknownGenresLine } from "./formCatalog";
import {
  cellChapters,
  cellEmpty,
  changedVolumes,
  fieldChanged,
  limitCell,
  limitField,
  type FormValues,
  type TextField,
  PASTE_MAX,
} from "./form";
import {
  completeRow,
  lastWholeChapter,
  nextTextLine,
  parsePasteList,
  parsePlanText,
  planChecks,
  planText,
  rowGuess,
  shownVolumes,
  textLineVolumes,
} from "./formPlan";
import { detailsStatus, sourcePrompt, type ErrorField } from "./formSend";

export interface SourceLimit {
  name: string;
  volumes: number;
  /** The user said yes to more volumes than the source lists. */
  lifted: boolean;
}

export interface FieldEditorProps {
  kind: ContribKind;
  values: FormValues;
  onChange(values: FormValues): void;
  /** The series' values, for a correction: fields that differ are marked. */
  base: FormValues | null;
  source: SourceLimit | null;
  onLiftSource(): void;
  errors: Partial<Record<ErrorField, string>>;
  knownGenres: readonly string[];
  planMode: "rows" | "text";
  onPlanMode(mode: "rows" | "text"): void;
  detailsOpen: boolean;
  onDetailsOpen(open: boolean): void;
  /** Registers the elements that focus moves to when sending finds an error. */
  fieldRef(name: string): (el: HTMLElement | null) => void;
  /** Hides the placeholders meant for a new series. */
  newSeries: boolean;
  /** Prefix of the element ids, so that several editors can share a page. */
  idPrefix?: string;
}

const clip = (s: string, n: number) => (s.length > n ? s.slice(0, n) + "…" : s);

export function FieldEditor(props: FieldEditorProps) {
  const { values, onChange, base, errors, kind } = props;
  const id = (name: string) => `${props.idPrefix ?? "cf"}-${name}`;
  const set = (name: TextField, text: string) => onChange({ ...values, [name]: limitField(name, text) });
  const changed = (name: TextField) => !!base && fieldChanged(values, base, name);

  const mark = (name: TextField): ReactNode =>
    changed(name) ? (
      <span className="cf-changed">
        <span className="cf-changed-tag">Changed</span>
        <button
          type="button"
          className="kav-link"
          onClick={() => onChange({ ...values, [name]: base![name] })}
        >
          Undo
        </button>
        <span className="cf-was">Was: {base![name].trim() ? clip(base![name], 200) : "empty"}</span>
      </span>
    ) : null;

  const input = (name: TextField, extra: { placeholder?: string; wide?: boolean } = {}) => (
    <div className={"cf-field" + (extra.wide ? " wide" : "") + (changed(name) ? " is-changed" : "")}>
      <label className="cf-label" htmlFor={id(name)}>
        {FIELD_LABELS[name]}
      </label>
      {name === "description" || name === "altTitles" ? (
        <textarea
          id={id(name)}
          className="kav-input"
          rows={name === "description" ? 4 : 2}
          value={values[name]}
          placeholder={name === "altTitles" ? "One title per line" : undefined}
          onChange={(e) => set(name, e.target.value)}
        />
      ) : (
        <input
          id={id(name)}
          ref={name === "title" ? props.fieldRef("title") : undefined}
          className="kav-input"
          value={values[name]}
          inputMode={name === "chapters" ? "numeric" : undefined}
          placeholder={extra.placeholder}
          aria-invalid={name === "title" && errors.title ? true : undefined}
          onChange={(e) => set(name, e.target.value)}
        />
      )}
      {name === "title" && errors.title && <span className="cf-error">{errors.title}</span>}
      {mark(name)}
    </div>
  );

  const cover = values.coverImage.trim();
  return (
    <div className="cf-fields">
      <PlanSection {...props} />
      <section className="cf-section">
        <button
          type="button"
          className="cf-section-head"
          aria-expanded={props.detailsOpen}
          onClick={() => props.onDetailsOpen(!props.detailsOpen)}
        >
          <span className="cf-section-title">Series details</span>
          <span className="cf-section-note">{detailsStatus(kind, values, base)}</span>
        </button>
        {props.detailsOpen && (
          <div className="cf-grid">
            {input("title", { placeholder: props.newSeries ? "e.g. Vinland Saga" : undefined })}
            {input("author")}
            {input("altTitles", { wide: true })}
            <div className={"cf-field" + (changed("status") ? " is-changed" : "")}>
              <label className="cf-label" htmlFor={id("status")}>
                {FIELD_LABELS.status}
              </label>
              <select
                id={id("status")}
                className="kav-input"
                value={values.status}
                onChange={(e) => set("status", e.target.value)}
              >
                <option value="">—</option>
                {SERIES_STATUSES.map((s) => (
                  <option key={s} value={s}>
                    {s}
                  </option>
                ))}
                {values.status && !(SERIES_STATUSES as readonly string[]).includes(values.status) && (
                  <option value={values.status}>{values.status}</option>
                )}
              </select>
              {mark("status")}
            </div>
            {input("chapters")}
            <GenresField {...props} mark={mark("genres")} />
            <div className={"cf-field wide" + (changed("coverImage") ? " is-changed" : "")}>
              <label className="cf-label" htmlFor={id("cover")}>
                {FIELD_LABELS.coverImage}
              </label>
              <div className="cf-cover-row">
                <input
                  id={id("cover")}
                  className="kav-input"
                  value={values.coverImage}
                  placeholder={props.newSeries ? "https://…" : undefined}
                  onChange={(e) => set("coverImage", e.target.value)}
                />
                {/^https:\/\//i.test(cover) && <img className="cf-cover-preview" src={cover} alt="" />}
              </div>
              {mark("coverImage")}
            </div>
            {input("description", { wide: true })}
          </div>
        )}
      </section>
    </div>
  );
}

function GenresField(props: FieldEditorProps & { mark: ReactNode }) {
  const { values, onChange, knownGenres } = props;
  const [typed, setTyped] = useState("");
  const chosen = useMemo(
    () =>
      values.genres
        .split(",")
        .map((g) => g.trim())
        .filter(Boolean),
    [values.genres],
  );
  const store = (list: string[]) => onChange({ ...values, genres: limitField("genres", list.join(", ")) });
  const add = (text: string) => {
    store(addGenre(chosen, text, knownGenres));
    setTyped("");
  };
  const suggestions = genreSuggestions(typed, chosen, knownGenres);
  const known = new Set(knownGenres.map((g) => g.toLowerCase()));
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      const t = typed.trim();
      if (!t) return;
      add(suggestions.find((s) => s.toLowerCase() === t.toLowerCase()) ?? suggestions[0] ?? t);
    } else if (e.key === "Backspace" && typed === "" && chosen.length > 0) store(chosen.slice(0, -1));
  };
  const line = unknownGenresLine(chosen, knownGenres);
  return (
    <div
      className={
        "cf-field wide" + (props.base && fieldChanged(values, props.base, "genres") ? " is-changed" : "")
      }
    >
      <label className="cf-label" htmlFor={`${props.idPrefix ?? "cf"}-genres`}>
        {FIELD_LABELS.genres}
      </label>
      <div className="cf-genres">
        {chosen.map((g) => (
          <span
            key={g}
            className={"cf-genre" + (knownGenres.length > 0 && !known.has(g.toLowerCase()) ? " unknown" : "")}
            title={
              knownGenres.length > 0 && !known.has(g.toLowerCase())
                ? "Not a genre in the catalog yet"
                : undefined
            }
          >
            {g}
            <button
              type="button"
              aria-label={`Remove ${g}`}
              onClick={() => store(chosen.filter((c) => c !== g))}
            >
              ×
            </button>
          </span>
        ))}
        <input
          id={`${props.idPrefix ?? "cf"}-genres`}
          className="cf-genre-input"
          value={typed}
          onChange={(e) => {
            const v = e.target.value;
            if (v.includes(",")) {
              const [before] = v.split(",");
              add(before ?? "");
            } else setTyped(v.slice(0, 40));
          }}
          onKeyDown={onKey}
          onBlur={() => typed.trim() && add(typed)}
        />
      </div>
      {typed.trim() !== "" && suggestions.length > 0 && (
        <div className="cf-suggest" role="listbox" aria-label="Genres">
          {suggestions.map((s) => (
            <button
              type="button"
              role="option"
              aria-selected={false}
              key={s}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => add(s)}
            >
              {s}
            </button>
          ))}
        </div>
      )}
      {line && <span className="cf-warning">{line}</span>}
      {props.mark}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Volume plan

function PlanSection(props: FieldEditorProps) {
  const { values, onChange, base, source, kind, errors } = props;
  const prefix = props.idPrefix ?? "cf";
  const [ask, setAsk] = useState<{ n: number; then: () => void } | null>(null);
  const [pasteOpen, setPasteOpen] = useState(false);
  const [paste, setPaste] = useState("");
  const cells = useRef(new Map<number, HTMLInputElement>());
  const textBox = useRef<HTMLTextAreaElement | null>(null);
  const shown = shownVolumes(values);
  const checks = planChecks(values, source ? { name: source.name, volumes: source.volumes } : null, shown);
  const planChanged = base ? changedVolumes(values, base) : [];

  const setPlan = (plan: Record<string, string>, volumes?: number) => {
    const next: FormValues = { ...values, volumePlan: plan };
    if (volumes !== undefined) next.volumes = String(volumes);
    onChange(next);
  };
  /** Runs `then` once the source limit allows `n` volumes. */
  const withinLimit = (n: number, then: () => void) => {
    if (source && !source.lifted && n > source.volumes) setAsk({ n, then });
    else then();
  };
  // Focus moves once the rows of the new state are drawn.
  const focusNext = useRef<number | null>(null);
  useEffect(() => {
    if (focusNext.current === null) return;
    const el = cells.current.get(focusNext.current);
    focusNext.current = null;
    el?.focus();
  });
  const focusCell = (n: number) => {
    focusNext.current = n;
    const el = cells.current.get(n);
    if (el && document.activeElement !== el) el.focus();
  };

  const setVolumeCount = (n: number, plan = values.volumePlan) => setPlan(plan, Math.max(0, n));
  const removeLast = () => {
    if (shown === 0 || !cellEmpty(values.volumePlan[String(shown)])) return;
    const plan = { ...values.volumePlan };
    delete plan[String(shown)];
    setVolumeCount(shown - 1, plan);
  };

  const onRowKey = (n: number, e: KeyboardEvent<HTMLInputElement>) => {
    const text = values.volumePlan[String(n)] ?? "";
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      focusCell(e.key === "ArrowUp" ? Math.max(1, n - 1) : Math.min(shown, n + 1));
      return;
    }
    if (e.key === "Backspace" && text === "" && n > 1) {
      e.preventDefault();
      focusCell(n - 1);
      return;
    }
    if (e.key !== "Enter" && e.key !== "Tab") return;
    const done = completeRow(text, rowGuess(values.volumePlan, n));
    const plan = { ...values.volumePlan, [String(n)]: done };
    if (e.key === "Tab") {
      if (done !== text) setPlan(plan);
      return; // the browser moves focus on
    }
    e.preventDefault();
    if (e.shiftKey) {
      setPlan(plan);
      focusCell(Math.max(1, n - 1));
      return;
    }
    const last = lastWholeChapter(done);
    const next = values.volumePlan[String(n + 1)];
    if (last === null || !cellEmpty(next)) {
      setPlan(plan);
      if (n < shown) focusCell(n + 1);
      return;
    }
    const go = () => {
      setPlan({ ...plan, [String(n + 1)]: `${last + 1}-` }, Math.max(shown, n + 1));
      focusCell(n + 1);
    };
    if (n + 1 > shown) withinLimit(n + 1, go);
    else go();
  };

  const onTextKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey) return;
    const box = e.currentTarget;
    const at = box.selectionStart;
    const text = box.value;
    const lineEnd = text.indexOf("\n", at);
    if (at !== box.selectionEnd || (lineEnd !== -1 && lineEnd !== at)) return;
    const lineStart = text.lastIndexOf("\n", at - 1) + 1;
    const lineNo = text.slice(0, lineStart).split("\n").length - 1;
    const vol = textLineVolumes(text)[lineNo] ?? 0;
    const line = nextTextLine(text.slice(lineStart, at), vol);
    if (!line) return;
    e.preventDefault();
    const nextVol = vol + 1;
    withinLimit(nextVol, () => {
      const updated = text.slice(0, at) + "\n" + line + text.slice(at);
      setPlan(parsePlanText(updated), Math.max(shown, nextVol));
      requestAnimationFrame(() => {
        const pos = at + 1 + line.length;
        textBox.current?.setSelectionRange(pos, pos);
      });
    });
  };

  const filled = Array.from({ length: shown }, (_, i) => i + 1).filter(
    (n) => !cellEmpty(values.volumePlan[String(n)]),
  ).length;
  const counter =
    `${filled}/${shown} filled` +
    (kind === "edit" && base
      ? ` · ${planChanged.length} changed`
      : source
        ? ` · ${source.name}: ${source.volumes}`
        : "");

  return (
    <section className="cf-section cf-plan" aria-labelledby={`${prefix}-plan-title`}>
      <div className="cf-plan-head">
        <div>
          <h3 id={`${prefix}-plan-title`} className="cf-section-title">
            Chapters in each volume {kind === "new" && <span className="cf-required">Required</span>}
          </h3>
          <p className="cf-hint">
            Which chapters each volume collects. Readers organize their library with it.
          </p>
        </div>
        <div className="cf-mode" role="group" aria-label="Plan editor">
          <button
            type="button"
            aria-pressed={props.planMode === "rows"}
            onClick={() => props.onPlanMode("rows")}
          >
            Rows
          </button>
          <button
            type="button"
            aria-pressed={props.planMode === "text"}
            onClick={() => props.onPlanMode("text")}
          >
            Text
          </button>
        </div>
      </div>
      <div className="cf-plan-bar">
        <label className="cf-count">
          <span>Volumes</span>
          <input
            ref={props.fieldRef("volumes")}
            className="kav-input"
            inputMode="numeric"
            value={values.volumes}
            aria-invalid={errors.volumes ? true : undefined}
            onChange={(e) => {
              const digits = e.target.value.replace(/\D/g, "").slice(0, 3);
              withinLimit(Number(digits) || 0, () => onChange({ ...values, volumes: digits }));
            }}
          />
        </label>
        <button
          type="button"
          className="kav-icon-btn"
          aria-label="One volume fewer"
          title={
            shown > 0 && !cellEmpty(values.volumePlan[String(shown)])
              ? `Clear volume ${shown} first`
              : "One volume fewer"
          }
          disabled={shown === 0}
          onClick={removeLast}
        >
          −
        </button>
        <button
          type="button"
          className="kav-icon-btn"
          aria-label="One more volume"
          title="One more volume"
          onClick={() => withinLimit(shown + 1, () => setVolumeCount(shown + 1))}
        >
          +
        </button>
        <span className="cf-progress">
          <span className="cf-progress-bar">
            <span style={{ width: `${shown > 0 ? (filled / shown) * 100 : 0}%` }} />
          </span>
          {counter}
        </span>
        {kind === "edit" && base && planChanged.length > 0 && (
          <button
            type="button"
            className="kav-link"
            onClick={() => setPlan({ ...base.volumePlan }, Number(base.volumes) || undefined)}
          >
            Undo volume changes
          </button>
        )}
        <button
          type="button"
          className="kav-link"
          onClick={() => setPasteOpen((o) => !o)}
          aria-expanded={pasteOpen}
        >
          Paste a list
        </button>
      </div>
      {errors.volumes && <p className="cf-error">{errors.volumes}</p>}
      {ask && (
        <div
          className="cf-ask"
          role="alertdialog"
          aria-label="More volumes than the source lists"
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.stopPropagation();
            setAsk(null);
            setVolumeCount(Math.max(source!.volumes, shown));
          }}
        >
          <p>{sourcePrompt(source!.name, source!.volumes, ask.n)}</p>
          <button
            type="button"
            className="kav-btn"
            onClick={() => {
              props.onLiftSource();
              const then = ask.then;
              setAsk(null);
              then();
            }}
          >
            Yes, {ask.n} volumes
          </button>
          <button
            type="button"
            className="kav-btn"
            autoFocus
            onClick={() => {
              setAsk(null);
              setVolumeCount(Math.max(source!.volumes, shown));
            }}
          >
            Keep {Math.max(source!.volumes, shown)}
          </button>
        </div>
      )}
      {pasteOpen && (
        <div className="cf-paste">
          <textarea
            className="kav-input"
            rows={4}
            aria-label="Paste a list"
            value={paste}
            placeholder={"1-8\n9-17\n18-26\nor with numbers: Vol. 4: 27-35"}
            onChange={(e) => setPaste(e.target.value.slice(0, PASTE_MAX))}
          />
          <button
            type="button"
            className="kav-btn"
            onClick={() => {
              const got = parsePasteList(paste);
              const top = Math.max(0, ...Object.keys(got).map(Number));
              withinLimit(top, () => {
                setPlan({ ...values.volumePlan, ...got }, Math.max(shown, top));
                setPaste("");
                setPasteOpen(false);
              });
            }}
          >
            Fill volumes
          </button>
        </div>
      )}
      {props.planMode === "rows" ? (
        <>
          <ol className="cf-rows">
            {Array.from({ length: shown }, (_, i) => i + 1).map((n) => {
              const text = values.volumePlan[String(n)] ?? "";
              const list = cellChapters(text);
              const bad = !cellEmpty(text) && !list;
              const changedRow = planChanged.includes(n);
              return (
                <li key={n} className={"cf-row" + (bad ? " bad" : "") + (changedRow ? " is-changed" : "")}>
                  <label htmlFor={`${prefix}-vol-${n}`}>Vol {n}</label>
                  <input
                    id={`${prefix}-vol-${n}`}
                    ref={(el) => {
                      if (el) cells.current.set(n, el);
                      else cells.current.delete(n);
                      props.fieldRef(`plan-${n}`)(el);
                    }}
                    className="kav-input"
                    value={text}
                    placeholder={rowGuess(values.volumePlan, n).guess}
                    aria-invalid={bad ? true : undefined}
                    onChange={(e) =>
                      setPlan({ ...values.volumePlan, [String(n)]: limitCell(e.target.value) })
                    }
                    onKeyDown={(e) => onRowKey(n, e)}
                  />
                  <span className="cf-row-count">{list ? `${list.length} ch` : ""}</span>
                </li>
              );
            })}
          </ol>
          <p className="cf-hint">
            Type a range, Enter starts the next volume · a single number completes the range · ↑ ↓ move
          </p>
        </>
      ) : (
        <>
          <PlanTextBox
            plan={values.volumePlan}
            rows={Math.min(14, Math.max(4, filled + 1))}
            boxRef={(el) => {
              textBox.current = el;
              props.fieldRef("plan-text")(el);
            }}
            onPlan={(plan) => setPlan(plan)}
            onKeyDown={onTextKey}
          />
          <p className="cf-hint">
            One volume per line, as in Quillbrook · Enter after a range starts the next volume
          </p>
        </>
      )}
      {(checks.errors.length > 0 || errors.plan || checks.warnings.length > 0) && (
        <ul className="cf-checks">
          {[...new Set([...checks.errors, ...(errors.plan ? [errors.plan] : [])])].map((m) => (
            <li key={m} className="cf-error" role="alert">
              {m}
            </li>
          ))}
          {checks.warnings.map((m) => (
            <li key={m} className="cf-warning">
              {m}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

const planSig = (plan: Record<string, string>) => planText(plan);

/**
 * The text mode's box. It keeps the user's own text (blank lines, lines without a number) while
 * that text still says what the cells say, and shows the cells afresh when they changed elsewhere.
 */
function PlanTextBox({
  plan,
  rows,
  boxRef,
  onPlan,
  onKeyDown,
}: {
  plan: Record<string, string>;
  rows: number;
  boxRef(el: HTMLTextAreaElement | null): void;
  onPlan(plan: Record<string, string>): void;
  onKeyDown(e: KeyboardEvent<HTMLTextAreaElement>): void;
}) {
  const [text, setText] = useState(() => planText(plan));
  const shown = planSig(parsePlanText(text)) === planSig(plan) ? text : planText(plan);
  if (shown !== text) setText(shown);
  return (
    <textarea
      ref={boxRef}
      className="kav-input cf-plan-text"
      rows={rows}
      aria-label="Chapters in each volume"
      value={shown}
      onChange={(e) => {
        setText(e.target.value);
        onPlan(parsePlanText(e.target.value));
      }}
      onKeyDown={onKeyDown}
    />
  );
}
