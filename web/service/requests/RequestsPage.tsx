// The Requests page: ask the maker for a series, a feature or a fix; contribute to the shared
// catalogue and follow what became of it; and, for reviewers, the review queue. Everything other
// users wrote is shown as plain text.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { EMPTY_SUMMARY, loadContributions, type ContribSummary } from "../../app/account/contrib";
import { useFrame, type RequestsSeed } from "../../app/Frame";
import { PageHeader } from "../../app/pieces/pieces";
import { RequestsTab } from "./RequestsTab";
import { ContributeTab } from "./ContributeTab";
import { ReviewTab } from "./ReviewTab";
import "../../tools/organize/tools.css";
import "./requests.css";

type Tab = "requests" | "contribute" | "review";

// The last seed the page has taken: coming back to the page later does not fill it in again.
let takenSeed = 0;
const markSeedTaken = (serial: number) => {
  takenSeed = Math.max(takenSeed, serial);
};

export default function RequestsPage() {
  const frame = useFrame();
  const user = frame.accountState.user;
  const offered = frame.requestsSeed;
  const [seed, setSeed] = useState<RequestsSeed | null>(() =>
    offered && offered.serial > takenSeed ? offered : null,
  );
  if (offered && offered.serial > (seed?.serial ?? takenSeed)) setSeed(offered);
  useEffect(() => {
    if (seed) markSeedTaken(seed.serial);
  }, [seed]);
  const [tab, setTab] = useState<Tab>(seed?.tab ?? "requests");
  const [summary, setSummary] = useState<ContribSummary>(EMPTY_SUMMARY);
  const tabs = useRef(new Map<Tab, HTMLButtonElement>());

  // A newer seed switches the tab.
  const [seenSeed, setSeenSeed] = useState(seed?.serial ?? 0);
  if (seed && seed.serial !== seenSeed) {
    setSeenSeed(seed.serial);
    setTab(seed.tab);
  }

  const reloadSummary = () => loadContributions().then(setSummary, () => setSummary({ ...EMPTY_SUMMARY }));
  useEffect(() => {
    if (!user) return;
    void reloadSummary();
  }, [user]);

  const shownTabs: { id: Tab; label: string }[] = [
    { id: "requests", label: "Requests" },
    { id: "contribute", label: "Contribute" },
    ...(user && summary.admin ? [{ id: "review" as const, label: "Review" }] : []),
  ];
  const current: Tab = shownTabs.some((t) => t.id === tab) ? tab : "requests";
  const onTabKey = (e: KeyboardEvent) => {
    const i = shownTabs.findIndex((t) => t.id === current);
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = shownTabs[(i + step + shownTabs.length) % shownTabs.length]!.id;
    setTab(next);
    tabs.current.get(next)?.focus();
  };

  return (
    <div className="rq-root">
      <PageHeader title="Requests" />
      <div className="rq-tabs" role="tablist" aria-label="Requests" onKeyDown={onTabKey}>
        {shownTabs.map((t) => (
          <button
            key={t.id}
            ref={(el) => {
              if (el) tabs.current.set(t.id, el);
            }}
            type="button"
            role="tab"
            id={`rq-tab-${t.id}`}
            aria-selected={current === t.id}
            aria-controls={`rq-panel-${t.id}`}
            tabIndex={current === t.id ? 0 : -1}
            className={"rq-tab" + (current === t.id ? " on" : "")}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div
        className="rq-body"
        role="tabpanel"
        id={`rq-panel-${current}`}
        aria-labelledby={`rq-tab-${current}`}
      >
        {!user ? (
          <SignedOut tab={current === "contribute" ? "contribute" : "requests"} onSignIn={frame.openSignIn} />
        ) : current === "requests" ? (
          <RequestsTab userId={user.id} userName={user.name} seed={seed?.tab === "requests" ? seed : null} />
        ) : current === "contribute" ? (
          <ContributeTab
            summary={summary}
            setSummary={setSummary}
            seed={seed?.tab === "contribute" ? seed : null}
          />
        ) : (
          <ReviewTab onReviewed={() => void reloadSummary()} />
        )}
      </div>
    </div>
  );
}

function SignedOut({ tab, onSignIn }: { tab: "requests" | "contribute"; onSignIn(): void }) {
  return (
    <div className="rq-signedout">
      <h2>Sign in to send a {tab === "requests" ? "request" : "contribution"}</h2>
      <p>
        {tab === "requests"
          ? "Requesting a new series or feature needs an account so we can tie the request to you and keep you posted on updates."
          : "Adding or fixing a series needs an account, so your approved contributions earn points in the rankings."}
      </p>
      <button type="button" className="kav-btn accent-solid" onClick={onSignIn}>
        Sign in
      </button>
    </div>
  );
}
