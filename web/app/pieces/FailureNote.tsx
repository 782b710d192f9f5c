// A failure as a screen shows it: its sentence, and the system's text on a "Details" line below.
import type { Failure } from "./failure";

export function FailureNote({ failure, className = "" }: { failure: Failure; className?: string }) {
  return (
    <div className={"kav-failure " + className} role="alert">
      <span className="kav-failure-text">{failure.text}</span>
      {failure.detail && <span className="kav-failure-detail">Details: {failure.detail}</span>}
    </div>
  );
}
