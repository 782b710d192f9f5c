// Pieces the Social page's sections share: section heads, reading links, a failed first load.
import { type ReactNode } from "react";
import { useFrame } from "../app/Frame";
import { deployment } from "../app/bridge/deployment";
import { kavrelServiceFailure } from "../app/pieces/failure";
import { FailureNote } from "../app/pieces/FailureNote";

export function SectionHead({
  id,
  title,
  note,
  children,
}: {
  id: string;
  title: string;
  note?: string;
  children?: ReactNode;
}) {
  return (
    <header className="soc-section-head">
      <div>
        <h2 id={id}>{title}</h2>
        {note && <p className="soc-note">{note}</p>}
      </div>
      {children}
    </header>
  );
}

export function ReadingLink({
  reading,
  prefix,
}: {
  reading: { id: string | null; title: string };
  prefix: string;
}) {
  const frame = useFrame();
  return (
    <button
      type="button"
      className="kav-link soc-reading-link"
      onClick={() =>
        reading.id ? frame.openDiscoverSeries(reading.id) : frame.openDiscoverSearch(reading.title)
      }
    >
      {`${prefix} ${reading.title}`}
    </button>
  );
}

/** A section whose first load failed: the page's sentence, the service's text as the detail. */
export function LoadFailure({ error, fallback }: { error: string; fallback: string }) {
  return (
    <FailureNote
      className="soc-error"
      failure={kavrelServiceFailure(error, fallback, deployment().serviceConfigured)}
    />
  );
}
