// The contribution form's draft and the plan editor's mode, kept in storage.
import type { ContribKind } from "../../app/account/contrib";
import { readJson, readText, removeKey, writeJson, writeText } from "../../app/bridge/storage";
import {
  type FormValues,
  TEXT_FIELDS,
  changedFieldNames,
  contributedFields,
  emptyValues,
  isObject,
  limitCell,
  limitField,
  str,
} from "./form";

export const DRAFT_KEY = "kavrel.contrib.draft";
export const PLAN_MODE_KEY = "kavrel.contrib.planMode";

export interface Draft {
  kind: ContribKind;
  seriesId?: string;
  values: FormValues;
  link: string;
  note: string;
  at: number;
}

export function readDraft(): Draft | null {
  const d = readJson<Record<string, unknown> | null>(DRAFT_KEY, null, "object");
  if (!d || (d.kind !== "new" && d.kind !== "edit") || !isObject(d.values)) return null;
  const v = d.values;
  const values = emptyValues();
  for (const f of TEXT_FIELDS) values[f] = limitField(f, str(v[f]));
  if (isObject(v.volumePlan))
    for (const [n, t] of Object.entries(v.volumePlan))
      if (Number.isInteger(Number(n)) && Number(n) > 0)
        values.volumePlan[String(Number(n))] = limitCell(str(t));
  return {
    kind: d.kind,
    ...(d.kind === "edit" ? { seriesId: str(d.seriesId) } : {}),
    values,
    link: limitField("link", str(d.link)),
    note: limitField("note", str(d.note)),
    at: Number(d.at) || 0,
  };
}

/** Keeps the form while it holds something worth keeping; removes the draft otherwise. */
export function storeDraft(d: Omit<Draft, "at">, base: FormValues | null, now = Date.now()): void {
  const holds =
    d.kind === "new"
      ? Object.keys(contributedFields(d.values)).length > 0 ||
        Object.values(d.values.volumePlan).some((t) => t.trim() !== "") ||
        d.link.trim() !== "" ||
        d.note.trim() !== ""
      : !!d.seriesId && !!base && (changedFieldNames(d.values, base).length > 0 || d.note.trim() !== "");
  if (holds) writeJson(DRAFT_KEY, { ...d, at: now });
  else removeKey(DRAFT_KEY);
}

export const removeDraft = (): void => removeKey(DRAFT_KEY);

export const readPlanMode = (): "rows" | "text" => (readText(PLAN_MODE_KEY) === "text" ? "text" : "rows");
export const storePlanMode = (mode: "rows" | "text"): void => void writeText(PLAN_MODE_KEY, mode);
