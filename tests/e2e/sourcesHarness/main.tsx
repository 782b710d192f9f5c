// The source views on a page of their own, for the browser test: Discover, which opens them, is
// not built yet. They talk to the real core through the page's bridge. The query picks the view
// and the theme.
import { useState } from "react";
import { createRoot } from "react-dom/client";

import { ConfirmDialog, type ConfirmAnswer } from "../../../web/app/pieces/dialogs";
import { SourcePicker } from "../../../web/app/downloads/SourcePicker";
import { SourceSearchDialog } from "../../../web/app/downloads/SourceSearchDialog";
import { SourcesCompare } from "../../../web/app/downloads/SourcesCompare";
import { dedupeSources, type Source } from "../../../web/app/sources/matching";
import { listSources } from "../../../web/app/sources/suwayomi";
import "../../../web/app/theme/fonts.css";
import "../../../web/app/theme/index.css";
import "../../../web/app/frame.css";
import "../../../web/app/pieces/pieces.css";

const query = new URLSearchParams(location.search);
if (query.get("theme") === "light") document.documentElement.dataset.theme = "light";
const answers: unknown[] = [];
const queued: unknown[] = [];
Object.assign(window, { answers, queued });

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
// Harbor Lights on the fake: 12 chapters on Weeb Central, 20 on Comick; the plan asks for 4 × 4.
const series = {
  id: 501,
  title: "Harbor Lights",
  author: "Mina Sato",
  volumePlan: range(1, 4).map((n) => ({
    n,
    chapters: range(n * 4 - 3, n * 4),
    count: 4,
    sizeBytes: 30 * 1024 * 1024,
  })),
};

function Compare() {
  const [sources, setSources] = useState<Source[] | null>(null);
  if (sources === null) void listSources().then((l) => setSources(dedupeSources(l)));
  return (
    <div style={{ padding: 24, width: 560 }}>
      {sources && (
        <SourcesCompare series={series} sources={sources} onAddSources={() => answers.push("plugins")} />
      )}
    </div>
  );
}

function Page() {
  const view = query.get("view");
  const [open, setOpen] = useState(true);
  if (!open) return <p>closed</p>;
  if (view === "search")
    return (
      <SourceSearchDialog
        series={series}
        request={{ plan: [series.volumePlan[3]!], label: "Vol. 04" }}
        libraryRoot="/library"
        format="cbz"
        nameTemplate={null}
        enqueue={(r) => queued.push(r)}
        onInstall={() => answers.push("install")}
        onClose={() => setOpen(false)}
      />
    );
  if (view === "compare") return <Compare />;
  return (
    <ConfirmDialog
      request={{
        eyebrow: "Download whole series",
        title: "Download every volume of Harbor Lights?",
        body: "4 volumes · ≈ 120.0 MB. All volumes will be downloaded, organized into volumes, and compressed to .cbz in your library.",
        okLabel: "Download all",
        extra: (api) => (
          <SourcePicker
            series={series}
            api={api}
            onPlugins={() => answers.push("plugins")}
            onEditOrder={() => answers.push("order")}
          />
        ),
      }}
      onConfirm={(a: ConfirmAnswer) => {
        answers.push(a ?? "confirmed");
        setOpen(false);
      }}
      onCancel={() => setOpen(false)}
    />
  );
}

createRoot(document.getElementById("root")!).render(<Page />);
