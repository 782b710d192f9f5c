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
  /** The hosted sign-in service's publishable key; empty when this build has none. */
  signInKey: string;
  /** The sign-in script's pinned version and its integrity hash ("sha384-…"): without a hash nothing loads. */
  signInScriptVersion: string;
  signInScriptHash: string;
  /** The remote-access relay, "wss://host" without a trailing slash. */
  relayOrigin: string;
  /** The tracking sites' bases and client registrations, by setting name ("kitsuBase", …). */
  trackers: Record<string, string>;
  /** The Discord application presence shows under; empty when this build has none. */
  discordApplicationId: string;
  /** The Read Together room service, "wss://host" without a trailing slash. */
  togetherOrigin: string;
  /** Page sharing's ICE servers, space-separated ("" : none, as on a closed network). */
  iceServers: string;
  /** How long a call to an outside service waits before it gives up; 0: the default (tests shorten it). */
  serviceTimeoutMs: number;
}

const BUILT: Deployment = {
  serviceOrigin: __KAVREL_SERVICE_ORIGIN__,
  serviceConfigured: !/\.invalid(:\d+)?$/.test(__KAVREL_SERVICE_ORIGIN__),
  updaterEndpoint: "",
  updaterConfigured: false,
  signInKey: __KAVREL_SIGNIN__.key,
  signInScriptVersion: __KAVREL_SIGNIN__.version,
  signInScriptHash: __KAVREL_SIGNIN__.hash,
  relayOrigin: __KAVREL_RELAY_ORIGIN__,
  trackers: __KAVREL_TRACKERS__,
  discordApplicationId: __KAVREL_DISCORD_APP_ID__,
  togetherOrigin: __KAVREL_TOGETHER__.origin,
  iceServers: __KAVREL_TOGETHER__.ice,
  serviceTimeoutMs: 0,
};

function trackerSettings(given: unknown): Record<string, string> {
  const out = { ...BUILT.trackers };
  if (given && typeof given === "object")
    for (const [k, v] of Object.entries(given)) if (typeof v === "string") out[k] = v.replace(/\/+$/, "");
  return out;
}

const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);

export function deployment(): Deployment {
  const host = hostDeployment();
  if (!host) return BUILT;
  return {
    serviceOrigin: text(host.serviceOrigin, BUILT.serviceOrigin).replace(/\/+$/, "") || BUILT.serviceOrigin,
    serviceConfigured: host.serviceConfigured === true,
    updaterEndpoint: text(host.updaterEndpoint, ""),
    updaterConfigured: host.updaterConfigured === true,
    signInKey: text(host.signInKey, BUILT.signInKey),
    signInScriptVersion: text(host.signInScriptVersion, BUILT.signInScriptVersion),
    signInScriptHash: text(host.signInScriptHash, BUILT.signInScriptHash),
    relayOrigin: text(host.relayOrigin, BUILT.relayOrigin).replace(/\/+$/, "") || BUILT.relayOrigin,
    trackers: trackerSettings(host.trackers),
    discordApplicationId: text(host.discordApplicationId, ""),
    togetherOrigin:
      text(host.togetherOrigin, BUILT.togetherOrigin).replace(/\/+$/, "") || BUILT.togetherOrigin,
    iceServers: text(host.iceServers, BUILT.iceServers),
    serviceTimeoutMs:
      typeof host.serviceTimeoutMs === "number" && host.serviceTimeoutMs > 0 ? host.serviceTimeoutMs : 0,
  };
}

/** The maker's web service for this run. */
export const serviceOrigin = (): string => deployment().serviceOrigin;

/** The relay the remote-access tunnel keeps its WebSocket to. */
export const relayUrl = (): string => deployment().relayOrigin + "/opds-agent";

/** The page a phone pairs with over the internet. */
export const remotePairingUrl = (): string => deployment().serviceOrigin + "/opds-remote";

/** One tracker setting of this run ("" when unknown). */
export const trackerSetting = (name: string): string => deployment().trackers[name] ?? "";
/** The room service's WebSocket endpoint, the default of "kavrel.together.url". */
export const togetherUrl = (): string => deployment().togetherOrigin + "/together";

/** Page sharing's ICE servers as the peer connection takes them. */
export const iceServers = (): RTCIceServer[] =>
  deployment()
    .iceServers.split(/\s+/)
    .filter(Boolean)
    .map((urls) => ({ urls }));
