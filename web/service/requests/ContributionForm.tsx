// The contribution form on the Contribute tab: add a series the catalogue lacks, or correct one,
// filled from an AniList or MangaDex link, kept as a draft, checked before it is sent.
import { useEffect, useMemo, useRef, useState, type ClipboardEvent } from "react";

import {
  CONTRIB_POINTS,
  lookupLink,
  submitContribution,
  type ContribKind,
  type Contribution,
} from "../../app/account/contrib";
import { findByTitle, titleKey, type CatalogRecord } from "../../app/catalog/match";
import type { CatalogView } from "../../app/catalog/useCatalog";
import type { RequestsSeed } from "../../app/Frame";
import { CoverImage } from "../../app/pieces/CoverImage";
import { FieldEditor, type SourceLimit } from "./FieldEditor";
import {
  acceptedLink,
  contributedFields,
  correctionFields,
  emptyValues,
  limitField,
  mergeLookup,
  valuesFromRecord,
  type FormValues,
} from "./form";
import { footerText, foundFacts, lookupReport, sendCheck, type ErrorField } from "./formSend";
import { knownGenres, searchCatalog } from "./formCatalog";
import { planChecks, shownVolumes } from "./formPlan";
import { readDraft, readPlanMode, removeDraft, storeDraft, storePlanMode } from "./formDraft";

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e ?? ""));
const LINK_PLACEHOLDER = "https://anilist.co/manga/… or https://mangadex.org/title/…";

interface Found {
  source: string;
  fields: Record<string, unknown>;
}

interface StartState {
  kind: ContribKind;
  series: CatalogRecord | null;
  values: FormValues;
  link: string;
  note: string;
  restored: boolean;
  byHand: boolean;
}

function startState(seed: RequestsSeed | null, list: readonly CatalogRecord[]): StartState {
  const blank = { link: "", note: "", restored: false };
  if (seed?.seriesId !== undefined) {
    const series = list.find((r) => String(r.id) === String(seed.seriesId)) ?? null;
    if (series) return { ...blank, kind: "edit", series, values: valuesFromRecord(series), byHand: true };
  }
  if (seed?.title)
    return {
      ...blank,
      kind: "new",
      series: null,
      values: { ...emptyValues(), title: limitField("title", seed.title) },
      byHand: true,
    };
  const draft = readDraft();
  if (draft?.kind === "new")
    return {
      kind: "new",
      series: null,
      values: draft.values,
      link: draft.link,
      note: draft.note,
      restored: true,
      byHand: true,
    };
  if (draft?.kind === "edit") {
    const series = list.find((r) => String(r.id) === draft.seriesId);
    if (series)
      return {
        kind: "edit",
        series,
        values: draft.values,
        link: draft.link,
        note: draft.note,
        restored: true,
        byHand: true,
      };
  }
  return { ...blank, kind: "new", series: null, values: emptyValues(), byHand: false };
}

export function ContributionForm({
  seed,
  catalog,
  pending,
  max,
  onSent,
}: {
  seed: RequestsSeed | null;
  catalog: CatalogView;
  pending: number;
  max: number;
  onSent(c: Contribution): void;
}) {
  const [start] = useState(() => startState(seed, catalog.list));
  const [kind, setKind] = useState<ContribKind>(start.kind);
  const [series, setSeries] = useState<CatalogRecord | null>(start.series);
  const [base, setBase] = useState<FormValues | null>(start.series ? valuesFromRecord(start.series) : null);
  const [values, setValues] = useState<FormValues>(start.values);
  const [link, setLink] = useState(start.link);
  const [note, setNote] = useState(start.note);
  const [restored, setRestored] = useState(start.restored);
  const [byHand, setByHand] = useState(start.byHand);
  const [detailsOpen, setDetailsOpen] = useState(start.kind === "edit" || start.byHand);
  const [found, setFound] = useState<Found | null>(null);
  const [lookupNote, setLookupNote] = useState("");
  const [lookupError, setLookupError] = useState("");
  const [reading, setReading] = useState(false);
  const [source, setSource] = useState<SourceLimit | null>(null);
  const [errors, setErrors] = useState<Partial<Record<ErrorField, string>>>({});
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState("");
  const [planMode, setPlanMode] = useState(readPlanMode);
  const [query, setQuery] = useState("");
  const refs = useRef(new Map<string, HTMLElement>());
  const fieldRef = (name: string) => (el: HTMLElement | null) => {
    if (el) refs.current.set(name, el);
    else refs.current.delete(name);
  };
  const lookupSerial = useRef(0);

  // A seed from another view replaces the form once.
  const seedSerial = useRef(seed?.serial ?? 0);
  useEffect(() => {
    if (!seed || seed.serial === seedSerial.current) return;
    seedSerial.current = seed.serial;
    const s = startState(seed, catalog.list);
    reset(s.kind);
    setSeries(s.series);
    setBase(s.series ? valuesFromRecord(s.series) : null);
    setValues(s.values);
    setByHand(s.byHand);
    setDetailsOpen(true);
    if (s.series) void loadPlan(s.series);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seed]);
  // A correction opened on a series shows its plan once fetched.
  useEffect(() => {
    if (start.series) void loadPlan(start.series, !start.restored);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The draft follows every change.
  useEffect(() => {
    storeDraft(
      { kind, ...(kind === "edit" && series ? { seriesId: String(series.id) } : {}), values, link, note },
      base,
    );
  }, [kind, series, values, link, note, base]);

  // Errors shown after a send go away as they are put right.
  const [seenInput, setSeenInput] = useState({ values, link, series });
  if (seenInput.values !== values || seenInput.link !== link || seenInput.series !== series) {
    setSeenInput({ values, link, series });
    if (Object.keys(errors).length > 0) {
      const shownNow = shownVolumes(values);
      const now = sendCheck({
        kind,
        values,
        base,
        link,
        seriesPicked: !!series,
        checks: planChecks(values, source, shownNow),
        shown: shownNow,
      }).errors;
      const kept: Partial<Record<ErrorField, string>> = {};
      for (const k of Object.keys(errors) as ErrorField[]) if (now[k]) kept[k] = now[k];
      setErrors(kept);
    }
  }
  const genres = useMemo(() => knownGenres(catalog.list), [catalog.list]);
  const shown = shownVolumes(values);
  const checks = planChecks(values, source, shown);
  const points = CONTRIB_POINTS[kind];
  const full = pending >= max;

  function reset(next: ContribKind) {
    setKind(next);
    setSeries(null);
    setBase(null);
    setValues(emptyValues());
    setLink("");
    setNote("");
    setFound(null);
    setLookupNote("");
    setLookupError("");
    setSource(null);
    setErrors({});
    setMessage("");
    setSendError("");
    setRestored(false);
    setByHand(false);
    setDetailsOpen(next === "edit");
    setQuery("");
  }

  async function loadPlan(record: CatalogRecord, fill = true) {
    let full: CatalogRecord = record;
    try {
      full = await catalog.withPlan(record);
    } catch {
      // the plan stays unknown; the rest of the record still fills the form
    }
    const v = valuesFromRecord(full);
    setBase(v);
    if (fill)
      setValues((cur) => ({
        ...cur,
        volumePlan: { ...v.volumePlan, ...cur.volumePlan },
        volumes: cur.volumes || v.volumes,
      }));
  }

  function pick(record: CatalogRecord) {
    reset("edit");
    setSeries(record);
    const v = valuesFromRecord(record);
    setBase(v);
    setValues(v);
    setDetailsOpen(true);
    void loadPlan(record);
  }

  async function lookup(address = link) {
    const url = address.trim();
    if (!url) return;
    const mine = ++lookupSerial.current;
    setReading(true);
    setLookupError("");
    setLookupNote("");
    try {
      const answer = await lookupLink(url);
      if (mine !== lookupSerial.current) return;
      const merge = mergeLookup(values, answer.fields, kind);
      setValues(merge.values);
      setFound(answer);
      setByHand(true);
      setDetailsOpen(true);
      if (merge.sourceVolumes)
        setSource({ name: answer.source, volumes: merge.sourceVolumes, lifted: false });
      if (kind === "edit") setLookupNote(lookupReport(answer.source, merge));
    } catch (e) {
      if (mine === lookupSerial.current) setLookupError(messageOf(e) || "Couldn't read that link.");
    } finally {
      if (mine === lookupSerial.current) setReading(false);
    }
  }

  const onLinkPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const pasted = e.clipboardData.getData("text");
    if (!acceptedLink(pasted)) return;
    e.preventDefault();
    const next = limitField("link", pasted.trim());
    setLink(next);
    void lookup(next);
  };

  // A title already in the catalogue is better fixed than added again.
  const duplicate = useMemo(() => {
    if (kind !== "new") return null;
    const titles = [values.title, ...values.altTitles.split("\n")]
      .map((t) => t.trim())
      .filter((t) => titleKey(t).length >= 2);
    for (const t of titles) {
      const hit = findByTitle(t, catalog.list);
      if (hit) return hit;
    }
    return null;
  }, [kind, values.title, values.altTitles, catalog.list]);

  const results = kind === "edit" && !series ? searchCatalog(query, catalog.list) : null;

  async function send() {
    const check = sendCheck({ kind, values, base, link, seriesPicked: !!series, checks, shown });
    setErrors(check.errors);
    setMessage(check.message);
    setSendError("");
    if (check.first || check.message) {
      if (check.first) focusError(check.first, check.planVolume);
      return;
    }
    setSending(true);
    try {
      const fields = kind === "edit" && base ? correctionFields(values, base) : contributedFields(values);
      const created = await submitContribution({
        kind,
        series_id: kind === "edit" && series ? String(series.id) : null,
        series_title: kind === "edit" && series ? (series.title ?? "") : values.title.trim(),
        fields,
        link: link.trim() || null,
        note: note.trim() || null,
      });
      removeDraft();
      reset(kind);
      onSent(created);
    } catch (e) {
      setSendError(messageOf(e) || "Something went wrong. Try again.");
    } finally {
      setSending(false);
    }
  }

  function focusError(field: ErrorField, planVolume: number | null) {
    if (field === "title" || field === "volumes" || field === "plan") {
      setByHand(true);
      if (field === "title") setDetailsOpen(true);
    }
    requestAnimationFrame(() => {
      const key = field === "plan" ? (planMode === "text" ? "plan-text" : `plan-${planVolume ?? 1}`) : field;
      const el = refs.current.get(key);
      if (!el) return;
      const reduce = document.documentElement.classList.contains("reduce-motion");
      el.scrollIntoView({ block: "center", behavior: reduce ? "instant" : "smooth" });
      el.focus({ preventScroll: true });
    });
  }

  const fieldsShown = kind === "edit" ? !!series : byHand || !!found;
  return (
    <div className="cf-form">
      <div className="cf-kinds" role="group" aria-label="What to send">
        {(["new", "edit"] as const).map((k) => (
          <button
            key={k}
            type="button"
            className={"cf-kind" + (kind === k ? " on" : "")}
            aria-pressed={kind === k}
            onClick={() => kind !== k && reset(k)}
          >
            {k === "new" ? "Add a series" : "Fix a series"}{" "}
            <span className="cf-points">+{CONTRIB_POINTS[k]}</span>
          </button>
        ))}
      </div>

      {restored && (
        <p className="cf-restored">
          Picked up where you left off.{" "}
          <button type="button" className="kav-link" onClick={() => (removeDraft(), reset(kind))}>
            Discard draft
          </button>
        </p>
      )}

      {kind === "edit" && !series && (
        <div className="cf-search">
          <input
            ref={fieldRef("series")}
            className="kav-input"
            type="search"
            aria-label="Search the catalog for the series to fix…"
            placeholder="Search the catalog for the series to fix…"
            aria-invalid={errors.series ? true : undefined}
            value={query}
            onChange={(e) => setQuery(limitField("title", e.target.value))}
          />
          {errors.series && <p className="cf-error">{errors.series}</p>}
          {results && results.length === 0 && (
            <p className="cf-hint">Not in the catalog. Add it as a new series instead.</p>
          )}
          {results && results.length > 0 && (
            <ul className="cf-results">
              {results.map((r) => (
                <li key={String(r.id)}>
                  <button type="button" onClick={() => pick(r)}>
                    <span className="cf-result-title">{r.title}</span>
                    <span className="cf-result-author">{r.author || "Unknown author"}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}

      {kind === "edit" && series && (
        <div className="cf-card">
          <CoverImage src={series.coverImage} alt="" style={{ width: 40, height: 58, borderRadius: 6 }} />
          <div className="cf-card-text">
            <strong>{series.title}</strong>
            <span>{series.author || "Unknown author"}</span>
          </div>
          <button type="button" className="kav-btn" onClick={() => reset("edit")}>
            Change
          </button>
        </div>
      )}

      <div className="cf-link">
        {kind === "new" ? (
          <>
            <h3 className="cf-section-title">Paste the series' link</h3>
            <p className="cf-hint">
              From AniList or MangaDex. The title, author, cover, volumes and chapters fill in for you.
            </p>
          </>
        ) : null}
        <div className="cf-link-row">
          <input
            ref={fieldRef("link")}
            className="kav-input"
            aria-label={kind === "new" ? "Series link" : "AniList or MangaDex link (optional)"}
            placeholder={kind === "new" ? LINK_PLACEHOLDER : "AniList or MangaDex link (optional)"}
            aria-invalid={errors.link ? true : undefined}
            value={link}
            onChange={(e) => setLink(limitField("link", e.target.value))}
            onPaste={onLinkPaste}
            onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), void lookup())}
          />
          <button
            type="button"
            className="kav-btn"
            title="Read the title, author, volumes and more from the link"
            disabled={reading || link.trim() === ""}
            onClick={() => void lookup()}
          >
            {reading ? "Reading…" : "Fill from link"}
          </button>
        </div>
        {errors.link && <p className="cf-error">{errors.link}</p>}
        {lookupError && <p className="cf-error">{lookupError}</p>}
        {kind === "new" && !fieldsShown && (
          <button type="button" className="kav-link" onClick={() => (setByHand(true), setDetailsOpen(true))}>
            No link? Fill it in by hand
          </button>
        )}
        {found && (
          <div className="cf-found">
            <span className="cf-found-source">Found on {found.source}</span>
            <strong>{String(found.fields.title ?? "") || "Untitled"}</strong>
            <span>{String(found.fields.author ?? "") || "Unknown author"}</span>
            <span className="cf-found-facts">{foundFacts(found.fields)}</span>
          </div>
        )}
        {lookupNote && <p className="cf-hint">{lookupNote}</p>}
      </div>

      {duplicate && (
        <div className="cf-duplicate" role="status">
          <span>“{duplicate.title}” is already in the catalog.</span>
          <button type="button" className="kav-btn" onClick={() => pick(duplicate)}>
            Fix it instead
          </button>
        </div>
      )}

      {fieldsShown && (
        <FieldEditor
          kind={kind}
          values={values}
          onChange={(v) => {
            setValues(v);
            setMessage("");
            setSendError("");
          }}
          base={kind === "edit" ? base : null}
          source={source}
          onLiftSource={() => setSource((s) => (s ? { ...s, lifted: true } : s))}
          errors={errors}
          knownGenres={genres}
          planMode={planMode}
          onPlanMode={(m) => {
            setPlanMode(m);
            storePlanMode(m);
          }}
          detailsOpen={detailsOpen}
          onDetailsOpen={setDetailsOpen}
          fieldRef={fieldRef}
          newSeries={kind === "new"}
        />
      )}

      {fieldsShown && (
        <label className="cf-field wide">
          <span className="cf-label">
            Note for the reviewer <span className="cf-optional">(optional)</span>
          </span>
          <textarea
            className="kav-input"
            rows={2}
            placeholder="Anything that helps the review, e.g. where the numbers come from"
            value={note}
            onChange={(e) => setNote(limitField("note", e.target.value))}
          />
        </label>
      )}

      {full && (
        <p className="cf-limit">
          You have {pending} of {max} contributions in review. Once some are reviewed you can send more.
        </p>
      )}
      {message && (
        <p className="cf-error" role="alert">
          {message}
        </p>
      )}
      {sendError && (
        <p className="cf-error" role="alert">
          {sendError}
        </p>
      )}
      <div className="cf-footer">
        <span className="cf-footer-text">{footerText({ kind, values, base, points, pending, max })}</span>
        <button
          type="button"
          className="kav-btn accent-solid"
          disabled={full || sending}
          onClick={() => void send()}
        >
          {sending ? "Sending…" : "Send for review"}
        </button>
      </div>
    </div>
  );
}
