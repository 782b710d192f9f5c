import { describe, expect, it } from "vitest";

import { describeFailure, kavrelServiceFailure } from "./failure";

describe("failures in the screen's words", () => {
  it("tells an address that isn't one, a server out of reach and nothing set up apart", () => {
    const words = { service: "the relay", address: "wss://relay.example" };
    const cases: [raw: unknown, kind: string, text: string, detail: string][] = [
      [
        new Error("Bad scheme"),
        "address",
        "“wss://relay.example” isn't a web address. It starts with http:// or https://.",
        "Bad scheme",
      ],
      [
        "URL using bad/illegal format or missing URL",
        "address",
        "“wss://relay.example” isn't a web address. It starts with http:// or https://.",
        "URL using bad/illegal format or missing URL",
      ],
      [
        new Error("Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"),
        "unreachable",
        "Couldn't reach the relay at wss://relay.example.",
        "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      ],
      [
        new TypeError("Failed to fetch"),
        "unreachable",
        "Couldn't reach the relay at wss://relay.example.",
        "Failed to fetch",
      ],
      [
        "Could not resolve host: relay.example",
        "unreachable",
        "Couldn't reach the relay at wss://relay.example.",
        "Could not resolve host: relay.example",
      ],
      // The service's own explanation is already in words a reader can use.
      ["The room is full.", "other", "The room is full.", ""],
      [undefined, "other", "Couldn't reach the relay at wss://relay.example.", ""],
    ];
    for (const [raw, kind, text, detail] of cases)
      expect(describeFailure(raw, words), String(raw)).toEqual({ kind, text, detail });
    expect(describeFailure("Bad scheme", { service: "Suwayomi", address: " " })).toEqual({
      kind: "unset",
      text: "Suwayomi isn't set up yet.",
      detail: "",
    });
  });

  it("keeps a bare status behind the screen's sentence, and says when the build has no service", () => {
    expect(kavrelServiceFailure(new Error("HTTP 503"), "Could not load the queue.", true)).toEqual({
      kind: "other",
      text: "Could not load the queue.",
      detail: "HTTP 503",
    });
    expect(kavrelServiceFailure(new Error("Title is required."), "x", true).text).toBe("Title is required.");
    expect(kavrelServiceFailure(new TypeError("Failed to fetch"), "x", true)).toEqual({
      kind: "unreachable",
      text: "Couldn't reach Kavrel's service. Check your connection and try again.",
      detail: "Failed to fetch",
    });
    expect(kavrelServiceFailure(new TypeError("Failed to fetch"), "x", false)).toEqual({
      kind: "unset",
      text: "This build has no Kavrel service set up.",
      detail: "",
    });
  });
});
