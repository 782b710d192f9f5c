// Kavrel Share (the device node), OPDS serving with its remote tunnel, and the OPDS companion:
// what the front end shows remote devices and what they ask of it.
import { inDesktop, listen } from "./bridge";
import { ignore, propagate, swallow } from "./call";
import { nonEmpty } from "./commandArgs";

// ---------------------------------------------------------------------------------------------
// Kavrel Share (the device node) and OPDS serving with its remote tunnel

export interface ShareDevice {
  running: boolean;
  id?: string;
  name?: string;
  platform?: string;
  port?: number;
  tls_port?: number;
  fingerprint?: string;
  discovery?: boolean;
  urls?: string[];
}

export interface SharePeer {
  id: string;
  name: string;
  platform: string;
  version?: string;
  addr?: string;
  secure: boolean;
  pull: boolean;
  last_seen?: number;
}

export interface ShareOfferItem {
  series: string;
  kind: "volume" | "chapter" | string;
  name: string;
  size: number;
}

export interface ShareOffer {
  id: string;
  from: { id: string; name: string; platform: string; version?: string };
  items: ShareOfferItem[];
  status: string;
  received: number[];
  skipped: number[];
  bytes: number;
  total: number;
  created: number;
  folders: string[];
}

export interface ShareTransfer {
  id: string;
  peer: string;
  peer_name?: string;
  peer_platform?: string;
  items: ShareOfferItem[];
  status: string;
  bytes: number;
  total: number;
  current?: string;
  done: number;
  count: number;
  error?: string;
  created: number;
}

export interface SendableItem {
  path: string;
  series: string;
  kind: "volume" | "chapter";
  name: string;
  label: string;
  size: number;
}

export interface ShareReceived {
  id: string;
  from?: { id?: string; name?: string; platform?: string };
  series?: string[] | string;
  count: number;
}

const SHARE_OFF: ShareDevice = { running: false };

export const shareStartCmd = (name: string, roots: string[]) =>
  propagate<ShareDevice>("share_start", { name, roots: nonEmpty(roots) }, SHARE_OFF);
export const shareStopCmd = () => propagate<ShareDevice>("share_stop", undefined, SHARE_OFF);
export const shareStatusCmd = () => propagate<ShareDevice>("share_status", undefined, SHARE_OFF);
export const shareSetRootsCmd = (roots: string[]) => ignore("share_set_roots", { roots: nonEmpty(roots) });
export const sharePeersCmd = () => propagate<SharePeer[]>("share_peers", undefined, []);
export const shareIncomingCmd = () => propagate<ShareOffer[]>("share_incoming", undefined, []);
export const shareTransfersCmd = () => propagate<ShareTransfer[]>("share_transfers", undefined, []);
export const shareRespondCmd = (id: string, accept: boolean) =>
  propagate<ShareOffer | null>("share_respond", { id, accept }, null);
export const shareSeriesItemsCmd = (path: string, title: string) =>
  propagate<SendableItem[]>("share_series_items", { path, title }, []);
export const shareSendCmd = (peerId: string, items: SendableItem[]) =>
  propagate<string>("share_send", { peerId, items }, "");
export const shareCancelCmd = (id: string) => ignore("share_cancel", { id }).then(() => undefined);
export const shareClearFinishedCmd = () => ignore("share_clear_finished");

export interface OpdsStatus {
  running: boolean;
  port: number;
  auth: boolean;
  urls: string[];
}

export interface OpdsClient {
  ip: string;
  name: string;
  last_seen: number;
  requests: number;
  downloads: number;
  last_activity: string;
}

export interface TunnelStatus {
  running: boolean;
  connected: boolean;
}

export const OPDS_OFF: OpdsStatus = { running: false, port: 0, auth: false, urls: [] };
export const TUNNEL_OFF: TunnelStatus = { running: false, connected: false };

export interface OpdsStartArgs {
  roots: string[];
  port: number;
  username: string;
  password: string;
  bind: "lan" | "local";
}

export const opdsStartCmd = (a: OpdsStartArgs) =>
  propagate<OpdsStatus>("opds_start", { ...a, roots: nonEmpty(a.roots) }, OPDS_OFF);
export const opdsStopCmd = () => propagate<OpdsStatus>("opds_stop", undefined, OPDS_OFF);
export const opdsStatusCmd = () => propagate<OpdsStatus>("opds_status", undefined, OPDS_OFF);
export const opdsClientsCmd = () => swallow<OpdsClient[]>("opds_clients", undefined, []);
export const opdsQrCmd = (url: string) => swallow<string>("opds_qr", { url }, "");

export interface TunnelStartArgs {
  token: string;
  relayUrl: string;
  localPort: number;
  username: string;
  password: string;
}

export const opdsTunnelStartCmd = (a: TunnelStartArgs) =>
  propagate<unknown>("opds_tunnel_start", { ...a }, null);
export const opdsTunnelStopCmd = () => propagate<unknown>("opds_tunnel_stop", undefined, null);
export const opdsTunnelStatusCmd = () => propagate<TunnelStatus>("opds_tunnel_status", undefined, TUNNEL_OFF);

// ---------------------------------------------------------------------------------------------
// OPDS companion: what the front end shows remote devices, and what they ask of it

export const opdsSetReaderState = (reader: unknown) => ignore("opds_set_reader_state", { reader });
export const opdsSetTools = (tools: unknown) => ignore("opds_set_tools", { tools });
export const opdsSetActivity = (items: unknown[]) => ignore("opds_set_activity", { items });
export const opdsSetTasks = (items: unknown[]) => ignore("opds_set_tasks", { items });
export const opdsSetDownloads = (items: unknown[]) => ignore("opds_set_downloads", { items });
export const opdsSetLibraryMeta = (organizable: string[]) => ignore("opds_set_library_meta", { organizable });
const taken = (cmd: string) =>
  swallow<unknown[] | null>(cmd, undefined, []).then((list) => (Array.isArray(list) ? list : []));
export const opdsTakeTasks = () => taken("opds_take_tasks");
export const opdsTakeControls = () => taken("opds_take_controls");
export const opdsTakeDownloads = () => taken("opds_take_downloads");
/** The reader commands remote devices post; outside the shell nothing ever arrives. */
export const onRemoteCommand = (handler: (payload: { action?: unknown; value?: unknown }) => void) =>
  inDesktop() ? listen("remote:command", handler) : Promise.resolve(() => {});
