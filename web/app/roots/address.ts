// Reading a server address typed into the network-storage form: which connections to try (SMB,
// WebDAV over https or http), in which order, on which port.

export type Protocol = "smb" | "webdav";
export type ProtocolChoice = "auto" | Protocol;

export interface Candidate {
  protocol: Protocol;
  port: number;
  url: string;
}

export interface AddressOptions {
  candidates: Candidate[];
  host: string;
  label: string;
  user: string;
}

export type Parsed = { ok: true; value: AddressOptions } | { ok: false; error: string };

export const EXAMPLE_SHARE = "nas.local/manga";
export const EXAMPLE_WEBDAV = "https://cloud.example.com/remote.php/dav/files/me/";

const fail = (error: string): Parsed => ({ ok: false, error });

function decodeUser(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function parseServerAddress(input: string, choice: ProtocolChoice = "auto"): Parsed {
  let rest = input.trim();
  if (rest === "") return fail("Enter the server's address.");
  let scheme: string | null = null;
  const m = /^([A-Za-z]+):\/\//.exec(rest);
  if (m) {
    scheme = m[1]!.toLowerCase();
    if (scheme !== "smb" && scheme !== "https" && scheme !== "http")
      return fail("Use an smb://, https:// or http:// address.");
    rest = rest.slice(m[0].length);
  } else if (rest.startsWith("\\\\")) {
    scheme = "smb";
    rest = rest.slice(2).replace(/\\/g, "/");
  }
  let user = "";
  const at = rest.indexOf("@");
  const slash = rest.indexOf("/");
  if (at >= 0 && (slash < 0 || at < slash)) {
    user = decodeUser(rest.slice(0, at));
    rest = rest.slice(at + 1);
  }
  const parts = rest.split("/");
  const hostPart = parts[0] ?? "";
  const path = parts.slice(1).join("/").replace(/\/+$/, "");
  const colon = hostPart.indexOf(":");
  const host = colon >= 0 ? hostPart.slice(0, colon) : hostPart;
  const portText = colon >= 0 ? hostPart.slice(colon + 1) : null;
  if (!/^[A-Za-z0-9.-]+$/.test(host)) return fail("That doesn't look like a server name.");
  let port: number | null = null;
  if (portText !== null) {
    port = /^\d+$/.test(portText) ? Number(portText) : NaN;
    if (!Number.isInteger(port) || port < 1 || port > 65535) return fail("That port number isn't valid.");
  }
  const hostPort = host + (port !== null ? `:${port}` : "");
  const smb: Candidate = {
    protocol: "smb",
    port: port ?? 445,
    url: `smb://${hostPort}${path ? `/${path}` : ""}`,
  };
  const webdav = (s: "https" | "http", withPath = true): Candidate => ({
    protocol: "webdav",
    port: port ?? (s === "https" ? 443 : 80),
    url: `${s}://${hostPort}/${withPath && path ? `${path}/` : ""}`,
  });
  let candidates: Candidate[];
  if (scheme === "smb" || (scheme === null && choice === "smb")) candidates = [smb];
  else if (scheme === "https" || scheme === "http") candidates = [webdav(scheme)];
  else if (choice === "webdav") candidates = [webdav("https")];
  else candidates = path ? [smb, webdav("https", false)] : [webdav("https")];
  if (candidates[0]!.protocol === "smb" && !path)
    return fail(`Add the share after the server, like ${EXAMPLE_SHARE}.`);
  return { ok: true, value: { candidates, host, label: host, user } };
}

export const USER_PATTERN = /^[A-Za-z0-9._@-]*$/;
export const USER_MESSAGE = "The user name can only have letters, numbers and . _ @ -";

/** The "Couldn't reach" message for the candidates that were tried. */
export function unreachableMessage(host: string, candidates: readonly Candidate[]): string {
  const list = candidates
    .map((c) => `${c.protocol === "smb" ? "SMB" : "WebDAV"} (port ${c.port})`)
    .join(" or ");
  return `Couldn't reach ${host} over ${list}. Check the address, that the server has it turned on, and that your network doesn't block it.`;
}
