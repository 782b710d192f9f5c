import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { clearQuillbrook, quillbrookOn } from "./quillbrook";
import { accountSignedIn, accountSignout } from "./effects";
import { loadHostedSignIn, resetHostedForTests, signinFrontendHost } from "./hosted";

const settings = { signInKey: "", signInScriptVersion: "", signInScriptHash: "" };
vi.mock("../bridge/deployment", () => ({
  deployment: () => ({ serviceOrigin: "https://service.kavrel.invalid", ...settings }),
  serviceOrigin: () => "https://service.kavrel.invalid",
}));

const keyFor = (host: string, mode = "live") => `pk_${mode}_${btoa(host + "$")}`;

beforeEach(() => {
  resetHostedForTests();
  document.head.querySelectorAll("script").forEach((s) => s.remove());
  Object.assign(settings, { signInKey: "", signInScriptVersion: "", signInScriptHash: "" });
});
afterEach(() => vi.restoreAllMocks());

describe("signinFrontendHost", () => {
  it.each([
    [keyFor("id.kavrel.example"), "id.kavrel.example"],
    [keyFor("auth.kavrel.example", "test"), "auth.kavrel.example"],
    ["pk_live_" + btoa("auth.kavrel.example$$$"), "auth.kavrel.example"],
    ["sk_live_" + btoa("auth.kavrel.example$"), null],
    ["pk_live_%%%", null],
    ["pk_live_" + btoa("not a host/path$"), null],
  ])("%s → %s", (key, host) => expect(signinFrontendHost(key)).toBe(host));
});

describe("loadHostedSignIn", () => {
  it("loads nothing without a pinned version and hash, and says why without a console error", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const failed = vi.fn();
    window.addEventListener("signin:error", failed, { once: true });
    settings.signInKey = keyFor("auth.kavrel.example");
    settings.signInScriptVersion = "5.2.1";
    await loadHostedSignIn();
    expect(document.head.querySelector("script")).toBeNull();
    expect(window.signinLoaded).toBe(false);
    expect(window.signinLoadError).toMatch(/not configured/);
    expect(failed).toHaveBeenCalledOnce();
    expect(error).not.toHaveBeenCalled();
  });

  it("adds the pinned script with its integrity hash, and loads the object it installs", async () => {
    Object.assign(settings, {
      signInKey: keyFor("auth.kavrel.example"),
      signInScriptVersion: "5.2.1",
      signInScriptHash: "sha384-abc",
    });
    const load = vi.fn(async () => {});
    const loaded = vi.fn();
    window.addEventListener("signin:loaded", loaded, { once: true });
    const done = loadHostedSignIn();
    const script = document.head.querySelector("script")!;
    expect(script.src).toBe("https://auth.kavrel.example/script/5.2.1/signin.js");
    expect(script.integrity).toBe("sha384-abc");
    expect(script.crossOrigin).toBe("anonymous");
    expect(script.getAttribute("data-publishable-key")).toBe(settings.signInKey);
    window.HostedSignIn = {
      load,
      addListener: () => {},
      openSignIn: () => {},
      openSignUp: () => {},
      signOut: async () => {},
    };
    script.dispatchEvent(new Event("load"));
    await done;
    expect(load).toHaveBeenCalledWith(expect.objectContaining({ afterSignOutUrl: "/" }));
    expect(window.signinLoaded).toBe(true);
    expect(loaded).toHaveBeenCalledOnce();
  });

  it("reports a key that names no host", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    Object.assign(settings, {
      signInKey: "pk_live_%%",
      signInScriptVersion: "5.2.1",
      signInScriptHash: "sha384-abc",
    });
    await loadHostedSignIn();
    expect(window.signinLoadError).toMatch(/could not derive/i);
    expect(error).toHaveBeenCalledOnce();
  });
});

describe("sign-in effects", () => {
  it("switch catalogue updates on once when never set; a sign-out forgets the switch and the follows", () => {
    const user = { id: "u", email: "", name: "", imageUrl: "" };
    clearQuillbrook();
    accountSignedIn(user);
    expect(localStorage.getItem("kavrel.plugin.quillbrook")).toBe("1");
    localStorage.setItem("kavrel.plugin.quillbrook", "0");
    accountSignedIn(user);
    expect(quillbrookOn()).toBe(false);
    localStorage.setItem("kavrel.discover.follows", "[]");
    accountSignout();
    expect(localStorage.getItem("kavrel.plugin.quillbrook")).toBeNull();
    expect(localStorage.getItem("kavrel.discover.follows")).toBeNull();
  });
});
