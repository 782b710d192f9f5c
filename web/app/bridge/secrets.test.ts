import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { readSecret, removeSecret, writeSecret } from "./secrets";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";

beforeEach(() => localStorage.clear());
afterEach(() => removeFakeBridge());

describe("secrets", () => {
  it("keep secrets in memory outside the shell and never in local storage", async () => {
    await writeSecret("kavrel.opds.pass", "hunter2");
    expect(await readSecret("kavrel.opds.pass")).toBe("hunter2");
    expect(localStorage.length).toBe(0);
    await writeSecret("kavrel.opds.pass", "");
    expect(await readSecret("kavrel.opds.pass")).toBeNull();
  });

  it("go through the store's commands inside the shell", async () => {
    const kept = new Map<string, string>();
    const { calls } = installFakeBridge({
      "plugin:secrets|get": ({ name }) => kept.get(name as string) ?? null,
      "plugin:secrets|set": ({ name, value }) => void kept.set(name as string, value as string),
      "plugin:secrets|delete": ({ name }) => void kept.delete(name as string),
    });
    await writeSecret("kavrel.suwayomi.pass", "pw");
    expect(await readSecret("kavrel.suwayomi.pass")).toBe("pw");
    await removeSecret("kavrel.suwayomi.pass");
    expect(await readSecret("kavrel.suwayomi.pass")).toBeNull();
    expect(calls.map((c) => c.cmd)).toEqual([
      "plugin:secrets|set",
      "plugin:secrets|get",
      "plugin:secrets|delete",
      "plugin:secrets|get",
    ]);
    expect(localStorage.length).toBe(0);
  });

  it("read as nothing when the store fails, and report failed writes", async () => {
    installFakeBridge({
      "plugin:secrets|get": () => {
        throw "locked";
      },
      "plugin:secrets|set": () => {
        throw "Not a Kavrel secret name: x";
      },
    });
    expect(await readSecret("kavrel.opds.pass")).toBeNull();
    await expect(writeSecret("x", "v")).rejects.toThrow("Not a Kavrel secret name: x");
  });
});
