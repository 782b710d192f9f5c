// What a screen says when an outside service fails: a sentence in the screen's own words (not set
// up, can't be reached, not a web address) and, apart from it, the system's own text for whoever
// needs the detail. Transport texts (the HTTP client's, the browser's) never stand alone.

/** The message of a thrown value, or the text itself. */
export const errorText = (e: unknown): string =>
  e instanceof Error ? e.message : typeof e === "string" ? e : e == null ? "" : String(e);

export type FailureKind = "unset" | "address" | "unreachable" | "other";

// The client's texts for an address it cannot use, and for a server that never took the call.
const BAD_ADDRESS =
  /bad scheme|unsupported (url )?scheme|unsupported protocol|url using bad\/illegal format|malformed input to a url|bad hostname|no host part|port number (was not a decimal|was too large)|invalid url|failed to parse url|url rejected/i;
const UNREACHABLE =
  /failed to connect|couldn't connect|could not connect|connection refused|could not resolve|couldn't resolve|timed? ?out|timeout was reached|no route to host|network is unreachable|failed to fetch|networkerror|load failed|network error|host is down|connection reset|empty reply from server|ssl connect error|couldn't reach|could not reach/i;

/** What kind of failure a system text tells of; an empty address means nothing was set up. */
export function failureKind(detail: string, address?: string): FailureKind {
  if (address !== undefined && address.trim() === "") return "unset";
  if (BAD_ADDRESS.test(detail)) return "address";
  if (UNREACHABLE.test(detail)) return "unreachable";
  return "other";
}

export interface Failure {
  kind: FailureKind;
  /** The screen's sentence. */
  text: string;
  /** The system's own text, for the "Details" line ("" when the sentence is all there is). */
  detail: string;
}

export interface FailureWords {
  /** The service as the screen names it ("Suwayomi", "the relay"). */
  service: string;
  /** The address the screen used; "" when none is set up, absent when it has none of its own. */
  address?: string;
  /** The screen's own sentence for each kind; the defaults below otherwise. */
  unset?: string;
  unreachable?: string;
  badAddress?: string;
}

/**
 * The screen's sentence for a failure of `words.service`. A failure of no known kind keeps its own
 * text (the service's answer, such as "Suwayomi returned 401 Unauthorized …") and no detail.
 */
export function describeFailure(e: unknown, words: FailureWords): Failure {
  const detail = errorText(e).trim();
  const kind = failureKind(detail, words.address);
  const at = words.address ? ` at ${words.address}` : "";
  const unreachable = words.unreachable ?? `Couldn't reach ${words.service}${at}.`;
  switch (kind) {
    case "unset":
      return { kind, text: words.unset ?? `${capital(words.service)} isn't set up yet.`, detail: "" };
    case "address":
      return {
        kind,
        text:
          words.badAddress ??
          (words.address
            ? `“${words.address}” isn't a web address. It starts with http:// or https://.`
            : `${capital(words.service)}'s address isn't a web address.`),
        detail,
      };
    case "unreachable":
      return { kind, text: unreachable, detail };
    default:
      return { kind, text: detail || unreachable, detail: "" };
  }
}

/** The sentence and its detail on one line, for a toast or a status text. */
export function failureLine(f: Failure): string {
  return f.detail ? `${f.text} Details: ${f.detail}` : f.text;
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/**
 * A failed call to Kavrel's own service: not set up in this build, out of reach (the client's text
 * as the detail), a bare status ("HTTP 503") behind the screen's `fallback`, or the service's own
 * explanation as it is.
 */
export function kavrelServiceFailure(e: unknown, fallback: string, configured: boolean): Failure {
  if (!configured) return { kind: "unset", text: "This build has no Kavrel service set up.", detail: "" };
  const detail = errorText(e).trim();
  if (!detail) return { kind: "other", text: fallback, detail: "" };
  if (/^HTTP \d+$/.test(detail)) return { kind: "other", text: fallback, detail };
  return describeFailure(detail, {
    service: "Kavrel's service",
    unreachable: "Couldn't reach Kavrel's service. Check your connection and try again.",
  });
}
