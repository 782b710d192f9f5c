import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { writeSecret } from "../bridge/secrets";
import {
  authedRequest,
  DESKTOP_AUTH_KEY,
  optionalAuthGet,
  resetClientForTests,
  saveDesktopAuth,
} from "./client";
import { resetHostedForTests } from "./hosted";
import { formatLinkCode } from "./linkCode";
import { AccountService, userFromHosted } from "./service";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const BASE = "https://service.kavrel.invalid";
const USER = { id: "u1", email: "a@b.c", name: "Ann", imageUrl: "" };

let fetchMock: ReturnType<typeof vi.fn>;
const answer = (status: number, body: string | null, type = "application/json") =>
  fetchMock.mockResolvedValueOnce(new Response(body, { status, headers: { "Content-Type": type } }));

function hostedSession(token: string) {
  window.HostedSignIn = {
    load: async () => {},
    addListener: () => {},
    session: { getToken: async () => token },
    user: { id: "h1", firstName: "Hosted" },
    openSignIn: () => {},
    openSignUp: () => {},
    signOut: async () => {},
  };
  window.signinLoaded = true;
}

beforeEach(() => {
  localStorage.clear();
  resetClientForTests();
  resetHostedForTests();
  fetchMock = vi.fn();
  vi.stubGlobal("fetch", fetchMock);
});
afterEach(async () => {
  vi.unstubAllGlobals();
  await writeSecret(DESKTOP_AUTH_KEY, "");
});

describe("authedRequest", () => {
  it.each([
    ["204 gives null", 204, null, "text/plain", { value: null }],
    ["2xx gives the JSON body", 200, '{"a":1}', "application/json", { value: { a: 1 } }],
    [
      "the service's detail",
      409,
      '{"detail":"Already linked."}',
      "application/json",
      { error: "Already linked." },
    ],
    ["JSON without detail", 400, '{"error":"x"}', "application/json", { error: "HTTP 400" }],
    ["a body that is not JSON", 500, "<h1>oops</h1>", "text/html", { error: "HTTP 500" }],
  ])("%s", async (_name, status, body, type, expected) => {
    await saveDesktopAuth("desk-token", USER);
    answer(status, body, type);
    const run = authedRequest("/api/settings", { method: "PUT", body: "{}", headers: { "X-Extra": "1" } });
    if ("error" in expected) await expect(run).rejects.toThrow(expected.error);
    else await expect(run).resolves.toEqual(expected.value);
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe(`${BASE}/api/settings`);
    const headers = new Headers(init.headers);
    expect(headers.get("Authorization")).toBe("Bearer desk-token");
    expect(headers.get("Content-Type")).toBe("application/json");
    expect(headers.get("X-Extra")).toBe("1");
    expect(init.method).toBe("PUT");
  });

  it("without a token fails before sending anything", async () => {
    await expect(authedRequest("/api/settings")).rejects.toThrow("Sign in to continue.");
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("the desktop token wins over a hosted session; the hosted one serves alone", async () => {
    hostedSession("hosted-token");
    answer(200, "{}");
    await authedRequest("/api/x");
    expect(new Headers(fetchMock.mock.calls[0]![1].headers).get("Authorization")).toBe("Bearer hosted-token");
    await saveDesktopAuth("desk-token", USER);
    answer(200, "{}");
    await authedRequest("/api/x");
    expect(new Headers(fetchMock.mock.calls[1]![1].headers).get("Authorization")).toBe("Bearer desk-token");
  });

  it("reads the stored token from the protected store before the first request", async () => {
    await writeSecret(DESKTOP_AUTH_KEY, "kept-token");
    localStorage.setItem(DESKTOP_AUTH_KEY, JSON.stringify({ user: USER }));
    answer(200, "{}");
    await authedRequest("/api/x");
    expect(new Headers(fetchMock.mock.calls[0]![1].headers).get("Authorization")).toBe("Bearer kept-token");
    // A user record without its token is no record.
    resetClientForTests();
    await writeSecret(DESKTOP_AUTH_KEY, "");
    await expect(authedRequest("/api/x")).rejects.toThrow("Sign in to continue.");
  });

  it("never keeps the token in local storage", async () => {
    await saveDesktopAuth("desk-token", USER);
    expect(localStorage.getItem(DESKTOP_AUTH_KEY)).not.toContain("desk-token");
  });
});

describe("optionalAuthGet", () => {
  it("adds the bearer header only when a token is at hand", async () => {
    answer(200, "{}");
    await optionalAuthGet("/api/profile/u/ann");
    expect(new Headers(fetchMock.mock.calls[0]![1].headers).get("Authorization")).toBeNull();
    await saveDesktopAuth("desk-token", USER);
    answer(401, "{}");
    const res = await optionalAuthGet("/api/profile/u/ann");
    expect(res.status).toBe(401);
    const headers = new Headers(fetchMock.mock.calls[1]![1].headers);
    expect(headers.get("Authorization")).toBe("Bearer desk-token");
    expect(headers.get("accept")).toBe("application/json");
  });
});

describe("AccountService desktop link", () => {
  it.each([
    [
      "start failure",
      (a: AccountService) => a.startDesktopLink(),
      500,
      "{}",
      "Could not create desktop link code (500)",
    ],
    [
      "poll detail",
      (a: AccountService) => a.pollDesktopLink({ code: "A", secret: "s" }),
      410,
      '{"detail":"Code expired."}',
      "Code expired.",
    ],
    [
      "poll fallback",
      (a: AccountService) => a.pollDesktopLink({ code: "A", secret: "s" }),
      502,
      "bad",
      "Desktop link failed (502)",
    ],
    [
      "exchange fallback",
      (a: AccountService) => a.exchangeDesktopCode(" AB "),
      400,
      "x",
      "Desktop code failed (400)",
    ],
  ])("%s", async (_n, call, status, body, message) => {
    answer(status, body);
    await expect(call(new AccountService())).rejects.toThrow(message);
  });

  it("refuses a record without its secret, and an empty code, sending nothing", async () => {
    const a = new AccountService();
    await expect(a.pollDesktopLink({ code: "ABCD" })).rejects.toThrow("Missing desktop link code.");
    await expect(a.exchangeDesktopCode("   ")).rejects.toThrow(/Enter the desktop code/);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("keeps the account on approval and forgets it at sign-out", async () => {
    const a = new AccountService();
    answer(200, '{"status":"pending"}');
    await expect(a.pollDesktopLink({ code: "ABCD", secret: "s" })).resolves.toEqual({ status: "pending" });
    expect(a.user).toBeNull();
    answer(200, JSON.stringify({ status: "approved", token: "t9", user: USER }));
    await a.pollDesktopLink({ code: "ABCD", secret: "s" });
    expect(a.user?.id).toBe("u1");
    expect(JSON.parse(fetchMock.mock.calls[1]![1].body)).toEqual({ code: "ABCD", secret: "s" });
    const signout = vi.fn();
    window.addEventListener("kavrel:signout", signout);
    await a.signOut();
    window.removeEventListener("kavrel:signout", signout);
    expect(a.user).toBeNull();
    expect(localStorage.getItem(DESKTOP_AUTH_KEY)).toBeNull();
    expect(signout).toHaveBeenCalledOnce();
    await expect(authedRequest("/api/x")).rejects.toThrow("Sign in to continue.");
  });
});

// The link page carries its own copy of the formatting (it is a stand-alone document); both must agree.
const page = readFileSync(join(__dirname, "../../static/desktop-login.html"), "utf8");
const pageFormat = new Function(
  `${/( *)function formatCode\(text\) \{[\s\S]*?\n\1\}/.exec(page)![0]}; return formatCode;`,
)() as (s: string) => string;

describe("link-code formatting", () => {
  it.each([
    ["abcd efgh ijkl", "ABCD-EFGH-IJKL"],
    ["ab-cd--ef gh-", "ABCD-EFGH"],
    ["abcd", "ABCD"],
    ["abcde", "ABCD-E"],
    ["ABCDEFGHIJKLM", "ABCD-EFGH-IJKL"],
    ["é!?  ", ""],
  ])("%j → %j", (input, expected) => {
    expect(formatLinkCode(input)).toBe(expected);
    expect(pageFormat(input)).toBe(expected);
  });
});

describe("userFromHosted", () => {
  it.each([
    [
      { id: "a", primaryEmail: "p@x.y", emails: ["f@x.y"], firstName: "Pat", imageUrl: "i" },
      { email: "p@x.y", name: "Pat", imageUrl: "i" },
    ],
    [
      { id: "a", emails: ["first.one@x.y"], username: "pat9" },
      { email: "first.one@x.y", name: "pat9", imageUrl: "" },
    ],
    [
      { id: "a", emails: ["first.one@x.y"] },
      { email: "first.one@x.y", name: "first.one", imageUrl: "" },
    ],
    [{ id: "a" }, { email: "", name: "you", imageUrl: "" }],
  ])("%j", (hosted, expected) => expect(userFromHosted(hosted)).toEqual({ id: "a", ...expected }));
});
