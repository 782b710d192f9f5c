// A contribution's fields beside the catalogue's current values.
import { FIELD_LABELS, type Contribution, type FieldName } from "../../app/account/contrib";
import { type CatalogRecord } from "../../app/catalog/match";
import { formatChapterRanges, type Chapter } from "../../app/plan/plan";
import { fieldText } from "./board";
import { valuesFromRecord } from "./form";

export function seriesOf(list: readonly CatalogRecord[], id: string | null): CatalogRecord | null {
  return id ? (list.find((r) => String(r.id) === id) ?? null) : null;
}

export function FieldsTable({ item, current }: { item: Contribution; current: CatalogRecord | null }) {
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
