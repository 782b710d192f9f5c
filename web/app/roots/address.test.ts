import { describe, expect, it } from "vitest";

import { parseServerAddress, unreachableMessage, type ProtocolChoice } from "./address";

describe("parseServerAddress", () => {
  const cases: [string, ProtocolChoice, string | [string, number][]][] = [
    ["  ", "auto", "Enter the server's address."],
    ["ftp://nas/share", "auto", "Use an smb://, https:// or http:// address."],
    ["\\\\nas", "auto", "Add the share after the server, like nas.local/manga."],
    ["smb://nas", "auto", "Add the share after the server, like nas.local/manga."],
    ["nas_box/share", "auto", "That doesn't look like a server name."],
    ["nas:0/share", "auto", "That port number isn't valid."],
    ["nas:70000/share", "auto", "That port number isn't valid."],
    ["nas:x/share", "auto", "That port number isn't valid."],
    ["\\\\nas\\Manga\\Sub", "auto", [["smb://nas/Manga/Sub", 445]]],
    ["https://nas:8443/dav", "smb", [["https://nas:8443/dav/", 8443]]],
    ["http://nas/dav/", "auto", [["http://nas/dav/", 80]]],
    [
      "nas/share/",
      "auto",
      [
        ["smb://nas/share", 445],
        ["https://nas/", 443],
      ],
    ],
    ["nas:1445/share", "smb", [["smb://nas:1445/share", 1445]]],
    ["nas", "auto", [["https://nas/", 443]]],
    ["nas/files", "webdav", [["https://nas/files/", 443]]],
  ];
  it.each(cases)("%j (%s)", (input, choice, expected) => {
    const r = parseServerAddress(input, choice);
    if (typeof expected === "string") expect(r).toEqual({ ok: false, error: expected });
    else {
      expect(r.ok).toBe(true);
      if (r.ok) expect(r.value.candidates.map((c) => [c.url, c.port])).toEqual(expected);
    }
  });

  it("takes a percent-encoded user before the host", () => {
    const r = parseServerAddress("smb://me%40home@nas.local/share");
    expect(r.ok && r.value).toMatchObject({ user: "me@home", host: "nas.local", label: "nas.local" });
  });

  it("names every tried connection when none answers", () => {
    const r = parseServerAddress("nas/share");
    expect(r.ok && unreachableMessage("nas", r.value.candidates)).toBe(
      "Couldn't reach nas over SMB (port 445) or WebDAV (port 443). Check the address, that the server has it turned on, and that your network doesn't block it.",
    );
  });
});
