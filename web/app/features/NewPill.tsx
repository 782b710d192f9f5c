// The "New" pill beside a feature the user has not looked at yet. It decides once, when drawn, so
// it stays for the whole visit although opening the view marked the feature seen.
import { useState } from "react";

import { shownAsNew } from "./markers";
import "./features.css";

export function NewPill({ id, show }: { id?: string; show?: boolean }) {
  const [visible] = useState(() => show ?? (id ? shownAsNew(id) : false));
  if (!visible) return null;
  return (
    <span className="kav-new-pill">
      <span className="kav-new-dot" aria-hidden="true" />
      New
    </span>
  );
}
