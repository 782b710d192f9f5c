import { deployment } from "../../app/bridge/deployment";
import { failureLine, kavrelServiceFailure } from "../../app/pieces/failure";

// A failure of the service in this page's words; out of reach or a bare status keeps its detail.
const failureOf = (e: unknown, fallback: string) =>
  kavrelServiceFailure(e, fallback, deployment().serviceConfigured);
export const messageOf = (e: unknown, fallback: string) => failureLine(failureOf(e, fallback));
