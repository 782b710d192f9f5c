// What the Requests page shows of the request board and the contribution list: filters, counts,
// sections and the one-line summaries.
import {
  FIELD_LABELS,
  REQUEST_STATUS,
  type BoardSection,
  type Contribution,
  type FieldName,
  type RequestRecord,
} from "../../app/account/contrib";

export type StatusFilter = "all" | BoardSection;
export type WhoFilter = "everyone" | "mine";

export const STATUS_FILTERS: readonly { id: StatusFilter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "active", label: "Active" },
  { id: "completed", label: "Completed" },
  { id: "declined", label: "Declined" },
];

export const SECTIONS: readonly { id: BoardSection; label: string; empty: string }[] = [
  {
    id: "active",
    label: "Active",
    empty: "Nothing in the queue. Ask for a series or a feature on the left.",
  },
  { id: "completed", label: "Completed", empty: "No completed requests yet." },
  { id: "declined", label: "Declined", empty: "Nothing declined." },
];

export const sectionOf = (r: RequestRecord): BoardSection => REQUEST_STATUS[r.status].section;

export interface Board {
  counts: Record<StatusFilter, number>;
  who: Record<WhoFilter, number>;
  /** The sections shown, each with its cards. */
  sections: { id: BoardSection; label: string; empty: string; cards: RequestRecord[] }[];
}

/** The board under the two filters; the status counts follow the who-filter. */
export function buildBoard(list: readonly RequestRecord[], status: StatusFilter, who: WhoFilter): Board {
  const byWho = who === "mine" ? list.filter((r) => r.mine) : list;
  const counts: Record<StatusFilter, number> = { all: byWho.length, active: 0, completed: 0, declined: 0 };
  for (const r of byWho) counts[sectionOf(r)]++;
  const sections = SECTIONS.filter((s) => status === "all" || s.id === status)
    .map((s) => ({ ...s, cards: byWho.filter((r) => sectionOf(r) === s.id) }))
    // Under "All" an empty section is left out, except the queue itself.
    .filter((s) => status !== "all" || s.id === "active" || s.cards.length > 0);
  return {
    counts,
    who: { everyone: list.length, mine: list.filter((r) => r.mine).length },
    sections,
  };
}

const planLength = (v: unknown) => (Array.isArray(v) ? v.length : 0);

/** The expander's label: the plan's size and up to three field names, or "Details". */
export function contributionSummary(fields: Record<string, unknown>): string {
  const parts: string[] = [];
  const volumes = planLength(fields.volumePlan);
  if (volumes > 0) parts.push(`${volumes} ${volumes === 1 ? "volume" : "volumes"} of chapters`);
  const names = (Object.keys(fields) as FieldName[]).filter(
    (k) => k !== "volumePlan" && Object.hasOwn(FIELD_LABELS, k),
  );
  parts.push(...names.slice(0, 3).map((k) => FIELD_LABELS[k].toLowerCase()));
  if (names.length > 3) parts.push(`+${names.length - 3}`);
  return parts.length > 0 ? parts.join(" · ") : "Details";
}

export const pendingCount = (items: readonly Contribution[]): number =>
  items.filter((i) => i.status === "pending").length;

/** "{p} of {max} in review · {count}", without the first part when nothing is in review. */
export function listHeaderCount(items: readonly Contribution[], max: number): string {
  const p = pendingCount(items);
  return p > 0 ? `${p} of ${max} in review · ${items.length}` : String(items.length);
}

/** A contributed field's value as one line of text. */
export function fieldText(name: string, value: unknown): string {
  if (value === null || value === undefined || value === "") return "";
  if (name === "volumePlan" && Array.isArray(value))
    return value
      .map((v) => {
        const o = v as { n?: unknown; chapters?: unknown };
        return `Vol. ${String(o?.n ?? "?")}: ${Array.isArray(o?.chapters) ? o.chapters.length : 0} ch`;
      })
      .join(", ");
  if (Array.isArray(value)) return value.map((v) => String(v)).join(", ");
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}
