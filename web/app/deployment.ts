// The deployment settings in force: what the host hands over with the bridge (the shell its
// compiled-in values, the test host those it was started with), else the values of this build.
import { hostDeployment } from "./bridge";

export interface Deployment {
  /** The maker's web service, "https://host" without a trailing slash. */
  serviceOrigin: string;
  /** False while the service is left at its placeholder: nothing is sent to it then. */
  serviceConfigured: boolean;
  /** The update feed's address; empty when this build has none. */
  updaterEndpoint: string;
  /** Whether the host can check for updates at all (a feed and a key). */
  updaterConfigured: boolean;
}

const BUILT: Deployment = {
  serviceOrigin: __KAVREL_SERVICE_ORIGIN__,
  serviceConfigured: !/\.invalid(:\d+)?$/.test(__KAVREL_SERVICE_ORIGIN__),
  updaterEndpoint: "",
  updaterConfigured: false,
};

const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);

export function deployment(): Deployment {
  const host = hostDeployment();
  if (!host) return BUILT;
  return {
    serviceOrigin: text(host.serviceOrigin, BUILT.serviceOrigin).replace(/\/+$/, "") || BUILT.serviceOrigin,
    serviceConfigured: host.serviceConfigured === true,
    updaterEndpoint: text(host.updaterEndpoint, ""),
    updaterConfigured: host.updaterConfigured === true,
  };
}

/** The maker's web service for this run. */
export const serviceOrigin = (): string => deployment().serviceOrigin;
