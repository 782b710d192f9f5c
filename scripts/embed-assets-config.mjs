#!/usr/bin/env node
// Validates the application configuration and the command permissions under web/config and turns
// them into a C++ source. Any malformed value fails the build.
//   node scripts/embed-assets-config.mjs <config dir> <output .cpp> [NAME=VALUE ...]
// NAME is one of serviceOrigin, signInHost, updaterEndpoint, updaterPubkey, relayOrigin, togetherOrigin,
// iceServers (deployment settings;
// an empty value keeps web/config/deployment.json's placeholder).
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

const [configDir, outFile, ...overrides] = process.argv.slice(2);
if (!configDir || !outFile) {
  console.error("usage: embed-assets-config.mjs <config dir> <output .cpp> [NAME=VALUE ...]");
  process.exit(2);
}

const problems = [];
function check(ok, message) {
  if (!ok) problems.push(message);
  return ok;
}
function readJson(name) {
  const path = join(configDir, name);
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch (e) {
    console.error(`embed-assets-config: ${path}: ${e.message}`);
    process.exit(1);
  }
}

const app = readJson("app.json");
const permissions = readJson("permissions.json");
const deployment = readJson("deployment.json");
for (const o of overrides) {
  const eq = o.indexOf("=");
  const name = o.slice(0, eq);
  const tracker = name in (deployment.trackers ?? {});
  check(eq > 0 && (name in deployment || tracker), `unknown deployment setting in ${JSON.stringify(o)}`);
  if (eq > 0 && o.slice(eq + 1) !== "") (tracker ? deployment.trackers : deployment)[name] = o.slice(eq + 1);
}

// --- value checks -------------------------------------------------------------------------------
const SEMVER =
  /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$/;
const HOST = /^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*$/;

function parseUrl(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}
// A placeholder lives under the reserved .invalid domain, which never resolves.
const isPlaceholderHost = (host) => host === "" || host === "invalid" || host.endsWith(".invalid");

check(typeof app.productName === "string" && app.productName !== "", "productName must be a non-empty string");
check(typeof app.version === "string" && SEMVER.test(app.version), `version ${JSON.stringify(app.version)} is not a semantic version`);
check(
  typeof app.identifier === "string" && /^[a-zA-Z][a-zA-Z0-9-]*(\.[a-zA-Z][a-zA-Z0-9-]*)+$/.test(app.identifier),
  `identifier ${JSON.stringify(app.identifier)} is not in reverse-domain form`,
);
const devUrl = parseUrl(app.build?.devUrl ?? "");
check(devUrl !== null && devUrl.protocol === "http:", `build.devUrl ${JSON.stringify(app.build?.devUrl)} is not an http address`);
check(typeof app.build?.frontendDist === "string" && app.build.frontendDist !== "", "build.frontendDist must be set");
check(Array.isArray(app.bundle?.icons) && app.bundle.icons.every((i) => typeof i === "string"), "bundle.icons must be a list of paths");

check(Array.isArray(app.windows) && app.windows.length > 0, "windows must hold at least one window");
const BOOL_KEYS = {
  center: "center", decorations: "decorations", resizable: "resizable", maximizable: "maximizable",
  minimizable: "minimizable", closable: "closable", focus: "focus", focusable: "focusable", visible: "visible",
  shadow: "shadow", fullscreen: "fullscreen", maximized: "maximized", transparent: "transparent",
  alwaysOnTop: "always_on_top", alwaysOnBottom: "always_on_bottom", visibleOnAllWorkspaces: "visible_on_all_workspaces",
  skipTaskbar: "skip_taskbar", contentProtected: "content_protected", dragDropEnabled: "drag_drop_enabled",
  zoomHotkeysEnabled: "zoom_hotkeys_enabled", browserExtensionsEnabled: "browser_extensions_enabled", incognito: "incognito",
};
const NUMBER_KEYS = { width: "width", height: "height", minWidth: "min_width", minHeight: "min_height" };
const OPTIONAL_NUMBER_KEYS = { maxWidth: "max_width", maxHeight: "max_height", x: "x", y: "y" };
const OPTIONAL_STRING_KEYS = { theme: "theme", userAgent: "user_agent", backgroundColor: "background_color" };
const labels = new Set();
for (const w of app.windows ?? []) {
  check(typeof w.label === "string" && /^[a-zA-Z0-9_:/-]+$/.test(w.label), `window label ${JSON.stringify(w.label)} is not valid`);
  check(!labels.has(w.label), `window label ${w.label} appears twice`);
  labels.add(w.label);
  check(typeof w.url === "string" && w.url !== "", `window ${w.label}: url must be set`);
  check(typeof w.title === "string", `window ${w.label}: title must be a string`);
  for (const k of Object.keys(NUMBER_KEYS)) check(typeof w[k] === "number" && w[k] > 0, `window ${w.label}: ${k} must be a positive number`);
  check(w.minWidth <= w.width && w.minHeight <= w.height, `window ${w.label}: the minimum size exceeds the size`);
  for (const k of Object.keys(w)) {
    const known = k in BOOL_KEYS || k in NUMBER_KEYS || k in OPTIONAL_NUMBER_KEYS || k in OPTIONAL_STRING_KEYS || ["label", "url", "title"].includes(k);
    check(known, `window ${w.label}: unknown setting ${k}`);
    if (k in BOOL_KEYS) check(typeof w[k] === "boolean", `window ${w.label}: ${k} must be true or false`);
    if (k in OPTIONAL_NUMBER_KEYS) check(typeof w[k] === "number", `window ${w.label}: ${k} must be a number`);
    if (k in OPTIONAL_STRING_KEYS) check(typeof w[k] === "string", `window ${w.label}: ${k} must be a string`);
  }
}

// --- deployment settings ------------------------------------------------------------------------
check(
  deployment.discordApplicationId === undefined || /^[0-9]*$/.test(deployment.discordApplicationId),
  `discordApplicationId ${JSON.stringify(deployment.discordApplicationId)} must be decimal digits (empty: no presence)`,
);
const service = parseUrl(deployment.serviceOrigin);
check(
  service !== null && service.protocol === "https:" && service.origin === deployment.serviceOrigin,
  `serviceOrigin ${JSON.stringify(deployment.serviceOrigin)} must be an https origin without path or trailing slash`,
);
const relay = parseUrl(deployment.relayOrigin ?? "");
check(
  relay !== null && relay.protocol === "wss:" && `wss://${relay.host}` === deployment.relayOrigin,
  `relayOrigin ${JSON.stringify(deployment.relayOrigin)} must be a wss origin without path or trailing slash`,
);
const together = parseUrl(deployment.togetherOrigin ?? "");
check(
  together !== null && together.protocol === "wss:" && `wss://${together.host}` === deployment.togetherOrigin,
  `togetherOrigin ${JSON.stringify(deployment.togetherOrigin)} must be a wss origin without path or trailing slash`,
);
const togetherConfigured = together !== null && !isPlaceholderHost(together.hostname);
check(
  typeof (deployment.iceServers ?? "") === "string" &&
    (deployment.iceServers ?? "").split(/\s+/).filter(Boolean).every((u) => /^(stun|turn)s?:[^\s]+$/.test(u)),
  `iceServers ${JSON.stringify(deployment.iceServers)} must be stun: or turn: addresses separated by spaces`,
);
const serviceConfigured = service !== null && !isPlaceholderHost(service.hostname);
check(typeof deployment.signInHost === "string" && HOST.test(deployment.signInHost), `signInHost ${JSON.stringify(deployment.signInHost)} is not a host name`);
const signInConfigured = !isPlaceholderHost(deployment.signInHost);
if (!deployment.updaterEndpoint) deployment.updaterEndpoint = deployment.serviceOrigin + "/updates/latest.json";
const endpoint = parseUrl(deployment.updaterEndpoint);
check(endpoint !== null && endpoint.protocol === "https:", `updaterEndpoint ${JSON.stringify(deployment.updaterEndpoint)} must be an https address`);
if (deployment.updaterPubkey !== "") {
  // The Base64 text of a two-line minisign public-key file.
  const key = deployment.updaterPubkey;
  const decoded = /^[A-Za-z0-9+/]+={0,2}$/.test(key) ? Buffer.from(key, "base64").toString("utf8") : "";
  const lines = decoded.trimEnd().split("\n");
  check(
    key.length === 152 && lines.length === 2 && lines[0].startsWith("untrusted comment:"),
    "updaterPubkey must be the Base64 text (152 characters) of a minisign public-key file",
  );
}

// The tracking sites' addresses and registrations: bases are http(s) addresses without a trailing
// slash, ids and secrets plain text (empty: that site is not configured).
const trackers = deployment.trackers ?? {};
for (const [name, value] of Object.entries(trackers)) {
  check(typeof value === "string", `trackers.${name} must be a string`);
  if (/(Api|Auth|Base)$/.test(name)) {
    const u = parseUrl(value);
    check(u !== null && /^https?:$/.test(u.protocol) && !value.endsWith("/"), `trackers.${name} ${JSON.stringify(value)} must be an http(s) address without a trailing slash`);
  }
}

function substitute(text) {
  for (const [name, value] of Object.entries(trackers)) text = text.replaceAll(`{${name}}`, value);
  return text
    .replaceAll("{serviceOrigin}", deployment.serviceOrigin)
    .replaceAll("{togetherHttp}", "https" + (deployment.togetherOrigin ?? "").slice(3))
    .replaceAll("{signInHost}", deployment.signInHost)
    .replaceAll("{updaterEndpoint}", deployment.updaterEndpoint)
    .replaceAll("{updaterPubkey}", deployment.updaterPubkey);
}
// Sources and patterns that name an unconfigured placeholder are left out, so they never match.
function placeholderUnset(text) {
  return (text.includes("{serviceOrigin}") && !serviceConfigured) || (text.includes("{togetherHttp}") && !togetherConfigured) || (text.includes("{signInHost}") && !signInConfigured);
}

// --- security policy ----------------------------------------------------------------------------
const csp = {};
check(typeof app.security?.csp === "object", "security.csp must be a map of directives");
for (const [directive, sources] of Object.entries(app.security?.csp ?? {})) {
  check(/^[a-z-]+$/.test(directive), `CSP directive ${JSON.stringify(directive)} is not valid`);
  check(Array.isArray(sources) && sources.length > 0, `CSP ${directive}: sources must be a non-empty list`);
  const kept = (sources ?? []).filter((s) => !placeholderUnset(s)).map(substitute);
  for (const s of kept) check(/^[^\s;,]+$/.test(s), `CSP ${directive}: source ${JSON.stringify(s)} is not valid`);
  csp[directive] = kept.join(" ");
}

// --- plug-in settings ---------------------------------------------------------------------------
const plugins = {};
for (const [name, settings] of Object.entries(app.plugins ?? {})) {
  plugins[name] = JSON.parse(substitute(JSON.stringify(settings)));
}
check(
  Array.isArray(plugins["deep-link"]?.desktop?.schemes) && plugins["deep-link"].desktop.schemes.every((s) => /^[a-z][a-z0-9+.-]*$/.test(s)),
  "plugins.deep-link.desktop.schemes must be a list of URI schemes",
);

// --- permissions --------------------------------------------------------------------------------
const cap = permissions.capability ?? {};
check(Array.isArray(cap.windows) && cap.windows.length > 0, "capability.windows must list window patterns");
check(typeof cap.local === "boolean", "capability.local must be true or false");
const COMMAND = /^[a-z][a-z0-9_]*$/;
const PLUGIN = /^[a-z][a-z0-9-]*$/;

function checkPattern(p, where) {
  if (!check(typeof p?.url === "string", `${where}: each entry must be {"url": pattern}`)) return;
  const prefix = p.url.endsWith("*") ? p.url.slice(0, -1) : p.url;
  const schemeOnly = /^[a-z][a-z0-9+.-]*:(\/\/)?$/.test(prefix);
  check(schemeOnly || parseUrl(prefix) !== null, `${where}: ${JSON.stringify(p.url)} is not an address pattern`);
  check(!prefix.includes("*"), `${where}: ${JSON.stringify(p.url)} may hold "*" only at its end`);
}

const scopeIds = new Map(); // "http|fetch" -> number
const scopes = [];
for (const [plugin, scope] of Object.entries(permissions.scopes ?? {})) {
  check(PLUGIN.test(plugin), `scope plug-in ${JSON.stringify(plugin)} is not valid`);
  const allow = (scope.allow ?? []).filter((p) => !placeholderUnset(p.url ?? "")).map((p) => ({ ...p, url: substitute(p.url) }));
  allow.forEach((p) => checkPattern(p, `scope ${plugin}`));
  (scope.deny ?? []).forEach((p) => checkPattern(p, `scope ${plugin}`));
  for (const command of scope.commands ?? []) {
    const id = scopes.length + 1;
    scopeIds.set(`${plugin}|${command}`, id);
    scopes.push({ id, allow, deny: scope.deny ?? [] });
  }
}
const globalScopes = [];
for (const [plugin, scope] of Object.entries(permissions.globalScopes ?? {})) {
  check(PLUGIN.test(plugin), `global scope plug-in ${JSON.stringify(plugin)} is not valid`);
  (scope.allow ?? []).forEach((p) => checkPattern(p, `global scope ${plugin}`));
  (scope.deny ?? []).forEach((p) => checkPattern(p, `global scope ${plugin}`));
  globalScopes.push({ plugin, allow: scope.allow ?? [], deny: scope.deny ?? [] });
}

const entries = []; // [full name, scope id or null], one per grant
for (const grant of permissions.grants ?? []) {
  check(typeof grant.permission === "string", "each grant must name its permission");
  for (const [plugin, commands] of Object.entries(grant.commands ?? {})) {
    check(PLUGIN.test(plugin), `${grant.permission}: plug-in ${JSON.stringify(plugin)} is not valid`);
    for (const command of commands) {
      check(COMMAND.test(command), `${grant.permission}: command ${JSON.stringify(command)} is not valid`);
      const scoped = grant.scope === plugin ? scopeIds.get(`${plugin}|${command}`) : undefined;
      if (grant.scope === plugin) check(scoped !== undefined, `${grant.permission}: ${plugin}|${command} has no scope`);
      entries.push([`plugin:${plugin}|${command}`, scoped ?? null]);
    }
  }
}

if (problems.length > 0) {
  for (const p of problems) console.error(`embed-assets-config: ${p}`);
  process.exit(1);
}

// --- C++ ----------------------------------------------------------------------------------------
const str = (s) =>
  '"' + String(s).replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\n/g, "\\n").replace(/\r/g, "\\r").replace(/\t/g, "\\t") + '"';
const num = (n) => (Number.isInteger(n) ? `${n}.0` : `${n}`);
const jsonLiteral = (v) => `Json::parse(${str(JSON.stringify(v))})`;

let src = `// Generated by scripts/embed-assets-config.mjs from web/config; do not edit.
#include "appconfig/app_config.h"
#include "appconfig/permissions.h"

namespace kavrel::generated {

AppConfig app_config() {
    AppConfig c;
    c.product_name = ${str(app.productName)};
    c.version = ${str(app.version)};
    c.identifier = ${str(app.identifier)};
    c.dev_url = ${str(app.build.devUrl)};
    c.frontend_dist = ${str(app.build.frontendDist)};
    c.bundle_icons = {${app.bundle.icons.map(str).join(", ")}};
`;
for (const w of app.windows) {
  src += `    {\n        WindowConfig w;\n        w.label = ${str(w.label)};\n        w.url = ${str(w.url)};\n        w.title = ${str(w.title)};\n`;
  for (const [k, field] of Object.entries(NUMBER_KEYS)) src += `        w.${field} = ${num(w[k])};\n`;
  for (const [k, field] of Object.entries(OPTIONAL_NUMBER_KEYS)) if (k in w) src += `        w.${field} = ${num(w[k])};\n`;
  for (const [k, field] of Object.entries(OPTIONAL_STRING_KEYS)) if (k in w) src += `        w.${field} = ${str(w[k])};\n`;
  for (const [k, field] of Object.entries(BOOL_KEYS)) if (k in w) src += `        w.${field} = ${w[k]};\n`;
  src += `        c.windows.push_back(std::move(w));\n    }\n`;
}
for (const [directive, sources] of Object.entries(csp)) src += `    c.csp[${str(directive)}] = ${str(sources)};\n`;
for (const [name, settings] of Object.entries(plugins)) src += `    c.plugins[${str(name)}] = ${jsonLiteral(settings)};\n`;
src += `    c.deployment.service_origin = ${str(deployment.serviceOrigin)};
    c.deployment.service_configured = ${serviceConfigured};
    c.deployment.sign_in_host = ${str(deployment.signInHost)};
    c.deployment.sign_in_configured = ${signInConfigured};
    c.deployment.updater_endpoint = ${str(deployment.updaterEndpoint)};
    c.deployment.updater_pubkey = ${str(deployment.updaterPubkey)};
    c.deployment.discord_application_id = ${str(deployment.discordApplicationId ?? "")};
    c.deployment.relay_origin = ${str(deployment.relayOrigin ?? "")};
    c.deployment.together_origin = ${str(deployment.togetherOrigin ?? "")};
    c.deployment.ice_servers = ${str(deployment.iceServers ?? "")};
${Object.entries(trackers).map(([k, v]) => `    c.deployment.trackers[${str(k)}] = ${str(v)};\n`).join("")}    return c;
}

PermissionTable permission_table() {
    PermissionTable t;
    const std::vector<std::string> windows{${cap.windows.map(str).join(", ")}};
    auto grant = [&](const char* name, std::optional<int> scope) {
        t.commands[name].push_back(PermissionEntry{${cap.local}, windows, {}, scope});
    };
`;
for (const [name, scope] of entries) src += `    grant(${str(name)}, ${scope === null ? "std::nullopt" : scope});\n`;
const list = (items) => `${jsonLiteral(items)}.get<std::vector<Json>>()`;
for (const s of scopes) src += `    t.scopes[${s.id}] = CommandScope{${list(s.allow)}, ${list(s.deny)}};\n`;
for (const g of globalScopes) src += `    t.global_scopes[${str(g.plugin)}] = CommandScope{${list(g.allow)}, ${list(g.deny)}};\n`;
src += `    return t;
}

}  // namespace kavrel::generated
`;

mkdirSync(dirname(outFile), { recursive: true });
if (!existsSync(outFile) || readFileSync(outFile, "utf8") !== src) {
  writeFileSync(outFile + ".tmp", src);
  renameSync(outFile + ".tmp", outFile);
}
