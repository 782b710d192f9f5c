// The two questions asked before packing volumes that are still missing chapters: one series, or
// several at once. Escape or a press outside answers "cancel".
import type { KeyboardEvent, ReactNode } from "react";

import type { BulkGateAnswer, BulkGateItem, GateAnswer, SingleGateRequest } from "../../app/model/organize";
import { useModalDialog } from "../../app/pieces/dialogs";
import { countOf, plural } from "../../app/pieces/format";
import { bulkGateTitle, missingCount, missingRanges, singleGateBody } from "./logic";

const two = (n: number | string) => String(n).padStart(2, "0");

function Gate({
  eyebrow,
  title,
  children,
  buttons,
  onCancel,
}: {
  eyebrow: string;
  title: string;
  children: ReactNode;
  buttons: ReactNode;
  onCancel: () => void;
}) {
  const { headingId, props } = useModalDialog();
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onCancel();
    }
  };
  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div {...props} className="kav-confirm kav-pop org-gate" data-state="open" onKeyDown={onKeyDown}>
        <div className="kav-confirm-eyebrow">{eyebrow}</div>
        <h2 id={headingId} className="kav-confirm-title">
          {title}
        </h2>
        {children}
        <div className="kav-confirm-buttons org-gate-buttons">{buttons}</div>
      </div>
    </div>
  );
}

/** The answers in order; the last one is the suggested one. */
function GateButtons<A extends string>({
  choices,
  onAnswer,
}: {
  choices: [string, A][];
  onAnswer: (a: A) => void;
}) {
  return (
    <>
      {choices.map(([label, answer], i) => {
        const last = i === choices.length - 1;
        return (
          <button
            key={answer}
            type="button"
            className={"kav-btn" + (last ? " accent-solid" : "")}
            autoFocus={last}
            onClick={() => onAnswer(answer)}
          >
            {label}
          </button>
        );
      })}
    </>
  );
}

export function SingleGate({
  request,
  onAnswer,
}: {
  request: SingleGateRequest;
  onAnswer: (a: GateAnswer) => void;
}) {
  const many = request.partials.length > 1;
  return (
    <Gate
      eyebrow={many ? "Incomplete volumes" : "Incomplete volume"}
      title="Some chapters are still missing"
      onCancel={() => onAnswer("cancel")}
      buttons={
        <GateButtons
          onAnswer={onAnswer}
          choices={[
            ["Cancel", "cancel"],
            ["Organize anyway", "anyway"],
            ["Download missing & organize", "download"],
          ]}
        />
      }
    >
      <p className="kav-confirm-body">{singleGateBody(request.name, request.partials.length)}</p>
      <ul className="tool-plain-list org-gate-list">
        {request.partials.map((p) => (
          <li key={String(p.n)}>
            <strong>Vol. {two(p.n)}</strong>
            <span>
              {p.present} of {countOf(p.expected, "chapter")}
            </span>
            <span className="tool-dim">missing {p.missing.join(", ")}</span>
          </li>
        ))}
      </ul>
    </Gate>
  );
}

export function BulkGate({
  items,
  onAnswer,
}: {
  items: readonly BulkGateItem[];
  onAnswer: (a: BulkGateAnswer) => void;
}) {
  const volumes = items.reduce((n, i) => n + i.partials.length, 0);
  const missing = items.reduce((n, i) => n + missingCount(i.partials), 0);
  return (
    <Gate
      eyebrow="Incomplete volumes"
      title={bulkGateTitle(items.length)}
      onCancel={() => onAnswer("cancel")}
      buttons={
        <GateButtons
          onAnswer={onAnswer}
          choices={[
            ["Cancel", "cancel"],
            ["Organize anyway", "anyway"],
            ["Skip incomplete", "skip"],
            ["Download & organize", "download"],
          ]}
        />
      }
    >
      <div className="org-gate-counts">
        <span>{items.length} series</span>
        <span>
          {volumes} {plural(volumes, "incomplete volume")}
        </span>
        <span>
          {missing} {plural(missing, "missing chapter")}
        </span>
      </div>
      <p className="kav-confirm-body">
        Organizing now would pack these volumes incomplete. You can download the missing chapters first (each
        series is organized when its download finishes), skip the incomplete series, or organize everything
        anyway.
      </p>
      {items.map((item) => (
        <div key={item.path} className="org-gate-series">
          <div>
            <strong>{item.name}</strong>{" "}
            <span className="tool-dim">
              {countOf(item.partials.length, "vol")} · {missingCount(item.partials)} ch missing
            </span>
          </div>
          <ul className="tool-plain-list org-gate-list">
            {item.partials.map((p) => (
              <li key={String(p.n)}>
                <strong>Vol. {two(p.n)}</strong>
                <span>
                  {p.present}/{p.expected} {plural(p.expected, "chapter")}
                </span>
                <span className="tool-dim">missing Ch. {missingRanges(p.missing)}</span>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </Gate>
  );
}
