// Whether the contribution form can be sent and what it says: its checks, the details header,
// the footer, and the prompts and reports of a source lookup.
import { FIELD_LABELS, type ContribKind, type FieldName } from "../../app/account/contrib";
import {
  type FormValues,
  type LookupMerge,
  TEXT_FIELDS,
  changedFieldNames,
  contributedFields,
  fieldChanged,
  numberList,
  planList,
  valuesFromFields,
  volumeWord,
} from "./form";
import { type PlanChecks, emptyVolumes } from "./formPlan";

export type ErrorField = "series" | "link" | "volumes" | "plan" | "title";

export interface SendCheck {
  errors: Partial<Record<ErrorField, string>>;
  /** The form's own message (a correction without a change). */
  message: string;
  /** Where focus goes: the first field in error. */
  first: ErrorField | null;
  /** The plan cell to focus. */
  planVolume: number | null;
}

const ERROR_ORDER: readonly ErrorField[] = ["series", "link", "volumes", "plan", "title"];

export function sendCheck(args: {
  kind: ContribKind;
  values: FormValues;
  base: FormValues | null;
  link: string;
  seriesPicked: boolean;
  checks: PlanChecks;
  shown: number;
}): SendCheck {
  const { kind, values, base, link, checks, shown } = args;
  const errors: Partial<Record<ErrorField, string>> = {};
  let message = "";
  let planVolume = checks.errorVolume;
  if (checks.errors.length > 0) errors.plan = checks.errors[0];
  if (kind === "new") {
    if (link.trim() === "") errors.link = "Add a link so the team can check the series.";
    if (!(Number(values.volumes) > 0) && shown === 0) errors.volumes = "How many volumes does it have?";
    const empty = emptyVolumes(values, shown);
    if (empty.length > 0 && !errors.plan) {
      errors.plan =
        empty.length === 1
          ? `Fill in the chapters of volume ${empty[0]}.`
          : `Fill in the chapters of volumes ${numberList(empty)}.`;
      planVolume = empty[0]!;
    }
    if (values.title.trim() === "") errors.title = "Add the series title.";
  } else if (!args.seriesPicked) errors.series = "Pick the series to fix.";
  else if (base && changedFieldNames(values, base).length === 0 && checks.errors.length === 0)
    message = "Change at least one field.";
  const first = ERROR_ORDER.find((f) => errors[f] !== undefined) ?? null;
  return { errors, message, first, planVolume };
}

// ---------------------------------------------------------------------------------------------
// Details header, footer and the source prompt

export function detailsStatus(kind: ContribKind, values: FormValues, base: FormValues | null): string {
  if (kind === "edit" && base)
    return `${TEXT_FIELDS.filter((f) => f !== "volumes" && fieldChanged(values, base, f)).length} changed`;
  if (values.title.trim() === "") return "Title missing";
  const details = TEXT_FIELDS.filter((f) => f !== "volumes");
  return `${details.filter((f) => values[f].trim() !== "").length} of ${details.length} filled`;
}

export function footerText(args: {
  kind: ContribKind;
  values: FormValues;
  base: FormValues | null;
  points: number;
  pending: number;
  max: number;
}): string {
  const { kind, values, base, points, pending, max } = args;
  const n =
    kind === "edit" && base
      ? changedFieldNames(values, base).length
      : (Object.keys(contributedFields(values)) as FieldName[]).length;
  if (n === 0) return "Nothing changed yet";
  const volumes = planList(values.volumePlan).length;
  const fields = `${n} ${n === 1 ? "field" : "fields"} ${kind === "edit" ? "changed" : "filled"}`;
  const review = pending > 0 ? ` · ${pending} of ${max} in review` : "";
  return `${fields} · ${volumes} ${volumeWord(volumes)} · +${points} pts if approved${review}`;
}

export const sourcePrompt = (source: string, listed: number, n: number): string =>
  `${source} lists ${listed} ${volumeWord(listed)} for this series. Are you sure it has ${n}? Add more only if they're out (or announced), and say where in the note.`;

export function lookupReport(source: string, merge: LookupMerge): string {
  const parts: string[] = merge.filled.map((f) => FIELD_LABELS[f].toLowerCase());
  if (merge.planVolumes > 0) parts.push(`chapters of ${merge.planVolumes} ${volumeWord(merge.planVolumes)}`);
  return parts.length > 0
    ? `Filled ${numberList(parts)} from ${source}. The changes are marked below.`
    : `${source} has nothing new for this series.`;
}

/** The found card's facts: status, "{n} vol." and "{m} ch.". */
export function foundFacts(fields: Record<string, unknown>): string {
  const v = valuesFromFields(fields);
  return [v.status, v.volumes && `${v.volumes} vol.`, v.chapters && `${v.chapters} ch.`]
    .filter(Boolean)
    .join(" · ");
}
