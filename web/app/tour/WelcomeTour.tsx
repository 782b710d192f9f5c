// The welcome tour: six cards in the bottom-right corner over a dimmed page that stays usable.
import { useState } from "react";

import { useFrame } from "../Frame";
import { chooseFolder, useRoots } from "../roots/roots";
import { hasKey, writeText } from "../bridge/storage";
import { isBuilt } from "../rail/sections";
import "./tour.css";

const DONE_KEY = "kavrel.onboarding.done";

const STEPS = [
  {
    title: "Choose your manga folder",
    body: "Pick the folder where your series live. Each subfolder becomes a series, read straight from disk.",
    view: "library",
  },
  {
    title: "Your library & reader",
    body: "Every series shows as a card. Open one to see its volumes and start reading where you left off.",
    view: "library",
  },
  {
    title: "Discover & download",
    body: "Find new series and bring chapters into your library from the sources you connect.",
    view: "discover",
  },
  {
    title: "Organize loose chapters",
    body: "Pack loose chapter folders into tidy volumes, with undo if you change your mind.",
    view: "organize",
  },
  {
    title: "Plugins & requests",
    body: "Turn on extra features and ask for series you'd like to see.",
    view: "plugins",
  },
  {
    title: "Link your account (optional)",
    body: "Sign in to keep your progress and settings in step across your devices.",
    view: "library",
  },
];

export function WelcomeTour() {
  const frame = useFrame();
  const { roots } = useRoots();
  const [step, setStep] = useState(() => (hasKey(DONE_KEY) ? -1 : 0));
  const hasRoot = roots.length > 0;

  // A first root moves the tour on by itself (adding it already shows the library).
  if (step === 0 && hasRoot) setStep(1);

  if (step < 0) return null;
  const s = STEPS[step]!;
  const finish = () => {
    writeText(DONE_KEY, "1");
    setStep(-1);
  };
  const go = (n: number) => {
    setStep(n);
    const view = STEPS[n]!.view;
    // A step whose page is not part of the program keeps the library.
    frame.setView(isBuilt(view) ? view : "library");
  };
  const last = step === STEPS.length - 1;
  return (
    <>
      <div className="tour-dim" aria-hidden="true" />
      <aside className="tour-card" role="dialog" aria-label="Welcome tour">
        <div className="tour-count">
          {step + 1}/{STEPS.length}
        </div>
        <div className="tour-bar" aria-hidden="true">
          {STEPS.map((_, i) => (
            <span key={i} className={i <= step ? "on" : ""} />
          ))}
        </div>
        <h2 className="tour-title">{s.title}</h2>
        <p className="tour-body">{s.body}</p>
        {step === 0 && !hasRoot && (
          <p className="tour-note">
            Choose a folder to continue the tour, or skip it and explore on your own. You can add a folder
            later from Library.
          </p>
        )}
        <div className="tour-buttons">
          {!last && (
            <button type="button" className="kav-link" onClick={finish}>
              Skip tour
            </button>
          )}
          <span style={{ flex: 1 }} />
          {step === 0 && (
            <button type="button" className="kav-btn" onClick={() => void chooseFolder()}>
              Choose folder
            </button>
          )}
          {last && (
            <button
              type="button"
              className="kav-btn"
              onClick={() => {
                finish();
                frame.openSignIn();
              }}
            >
              Sign in
            </button>
          )}
          {last ? (
            <button type="button" className="kav-btn accent-solid" onClick={finish}>
              Finish
            </button>
          ) : (
            (step > 0 || hasRoot) && (
              <button type="button" className="kav-btn accent-solid" onClick={() => go(step + 1)}>
                Next
              </button>
            )
          )}
        </div>
      </aside>
    </>
  );
}
