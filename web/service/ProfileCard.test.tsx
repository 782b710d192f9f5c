import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { ProfileCard } from "./ProfileCard";

afterEach(cleanup);

describe("profile card", () => {
  it("draws another reader's words as text and only web addresses as pictures, never in style text", () => {
    const { container } = render(
      <ProfileCard
        own={false}
        profile={{
          username: '<img src=x onerror="alert(1)">',
          image_url: "javascript:alert(1)",
          banner_url: 'https://cdn.test/b.png"), url("https://evil.test/x',
          color: "red; background-image: url(https://evil.test/y)",
          reading: [{ title: "<b>Bold</b> title", read: 2, total: 10, at: 1 }],
          badges: { beta: 1_700_000_000, not_a_badge: 1 },
          featured: ["not_a_badge", "beta"],
          collections: [{ id: "c", name: "<script>x()</script>", items: [] }],
        }}
      />,
    );
    expect(screen.getByRole("heading", { name: '<img src=x onerror="alert(1)">' })).toBeTruthy();
    screen.getByText("<b>Bold</b> title");
    screen.getByText("<script>x()</script>");
    expect(container.querySelectorAll("b, script").length).toBe(0);
    // The avatar falls back to the name's mascot; the banner is not drawn at all.
    const sources = [...container.querySelectorAll("img")].map((i) => i.getAttribute("src") ?? "");
    expect(sources.every((s) => s.startsWith("data:image/svg+xml") || /^https?:\/\//.test(s))).toBe(true);
    expect(container.querySelector(".pf-banner img")).toBeNull();
    const styles = [...container.querySelectorAll("[style]")].map((e) => e.getAttribute("style")).join(" ");
    expect(styles).not.toMatch(/url\(|evil/);
    // The unknown badge is neither a pill nor a tile.
    expect([...container.querySelectorAll(".pf-pill")].map((p) => p.textContent)).toEqual(["Beta reader"]);
    expect(container.querySelectorAll(".pf-badge-tile")).toHaveLength(1);
    screen.getByText("This collection is empty.");
  });

  it("leaves out another reader's entries of the wrong shape instead of failing", () => {
    const junk = {
      username: "kai",
      reading: [
        { title: { html: "<b>x</b>" } },
        { title: "Tide Atlas", read: "3", total: 12, at: 0 },
        "nope",
      ],
      activity: [{ day: "2026-12-01", chapters: 2, titles: [{}, "Tide Atlas"] }, { day: "soon" }],
      stats: { chapters: "lots", genres: ["Drama", 4] },
      collections: [
        { id: { x: 1 }, name: "Bad" },
        { id: 5, name: "Good", items: [7, { id: 8, title: "Eight" }, {}] },
      ],
    } as unknown as Parameters<typeof ProfileCard>[0]["profile"];
    const { container } = render(<ProfileCard own={false} profile={junk} now={Date.UTC(2026, 11, 2, 12)} />);
    expect([...container.querySelectorAll(".pf-cover-title")].map((e) => e.textContent)).toEqual([
      "Tide Atlas",
      "",
      "Eight",
    ]);
    expect(container.querySelector(".pf-cover-ch")).toBeNull();
    screen.getByText("Drama");
    screen.getByRole("region", { name: "Good" });
    expect(screen.queryByRole("region", { name: "Bad" })).toBeNull();
    expect(container.querySelector(".pf-day-titles")?.textContent).toBe("Tide Atlas");
  });

  it("says when nothing is shared, and keeps the featured badges by the name when the section is hidden", () => {
    const { container } = render(
      <ProfileCard own={false} profile={{ username: "kai", badges: { streak_7: 1 }, badges_hidden: true }} />,
    );
    screen.getByText("Nothing shared yet.");
    expect(container.querySelector(".pf-pill")?.textContent).toBe("Week streak");
    expect(screen.queryByRole("region", { name: "Badges" })).toBeNull();
  });

  it("offers the own reader the badges still to earn, open at first when none is earned", () => {
    render(
      <ProfileCard own profile={{ username: "", badges: {}, reading: [] }} onFindSomething={() => {}} />,
    );
    screen.getByRole("heading", { name: "Reader" });
    screen.getByText("No badges yet. Earn them by reading, adding to the catalog and supporting Kavrel.");
    screen.getByText("Still to earn · 15");
    screen.getByRole("button", { name: "Hide the badges to earn" });
    screen.getByRole("button", { name: "Find something to read" });
  });
});
