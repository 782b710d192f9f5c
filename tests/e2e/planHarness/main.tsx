// The plan editor and popover on a page of their own, for the browser test: no view of the app
// opens them yet. The query picks the theme and how the contribution call answers.
import { useState } from "react";
import { createRoot } from "react-dom/client";

import { setContribRequest } from "../../../web/app/account/contrib";
import { PlanEditor } from "../../../web/app/plan/PlanEditor";
import { PlanPopover } from "../../../web/app/plan/PlanPopover";
import "../../../web/app/theme/fonts.css";
import "../../../web/app/theme/index.css";
import "../../../web/app/frame.css";
import "../../../web/app/pieces/pieces.css";

const query = new URLSearchParams(location.search);
if (query.get("theme") === "light") document.documentElement.dataset.theme = "light";
const sent: unknown[] = [];
Object.assign(window, { planSent: sent });
setContribRequest(async (path, options) => {
  sent.push({ path, body: JSON.parse(options?.body ?? "null") });
  const answer = query.get("service") ?? "ok";
  if (answer !== "ok") throw new Error(answer);
  return { id: 7, kind: "edit", status: "pending" };
});

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const series = {
  id: 101,
  title: "Harbour Lights",
  status: "Ongoing",
  unverified: true,
  volumePlan: range(1, 6).map((n) => ({ n, chapters: range(n * 10 - 9, n * 10), count: 10 })),
  pendingVolumes: [{ n: 7 }, { n: 8 }],
  newChapters: [61, 62, 63, 75],
};

function Page() {
  const [open, setOpen] = useState<"" | "editor" | "popover">("");
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  return (
    <div style={{ padding: 24, display: "flex", gap: 12 }}>
      <button
        type="button"
        className="kav-btn"
        onClick={(e) => {
          setAnchor(e.currentTarget);
          setOpen("editor");
        }}
      >
        Edit volume plan
      </button>
      <button
        type="button"
        className="kav-btn"
        onClick={(e) => {
          setAnchor(e.currentTarget);
          setOpen("popover");
        }}
      >
        Compare
      </button>
      {open === "editor" && (
        <PlanEditor
          series={series}
          anchor={anchor}
          newChapters={series.newChapters}
          onClose={() => setOpen("")}
        />
      )}
      {open === "popover" && (
        <PlanPopover
          title="MangaDex"
          subtitle="6 volumes · Vol. 1–6"
          anchor={anchor}
          onClose={() => setOpen("")}
          actions={
            <button type="button" className="kav-btn">
              Use this source
            </button>
          }
        >
          <p style={{ margin: 0 }}>Vol. 04 · 2 of 10 chapters missing</p>
        </PlanPopover>
      )}
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<Page />);
