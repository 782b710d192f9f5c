// Other readers' profiles, follows, the rankings and the Social page against the real core, the
// one fake maker service and the fake room service, signed in on a generated library partly read.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { startFakeRooms } from "./fakeRooms.mjs";
import { LINKED_USER, VIEWER_NAME, startFakeService } from "./fakeService.mjs";
import { SERIES, generateLibrary } from "./library.mjs";
import {
  closeAll,
  eventually,
  launchBrowser,
  openLibrary,
  settleAnimations,
  startTesthost,
  until,
} from "./support.mjs";

const shots = join(dirname(process.env.KAVREL_TESTHOST ?? "."), "e2e-report");
const ctx = {};
let rooms;

const rankRows = (names, top) =>
  names.map((name, i) => ({ rank: i + 1, name, value: top - i * 8, image_url: "" }));

before(async () => {
  mkdirSync(shots, { recursive: true });
  const lib = generateLibrary();
  ctx.lib = { ...lib, remove: () => rmSync(dirname(lib.root), { recursive: true, force: true }) };
  ctx.service = await startFakeService();
  rooms = await startFakeRooms();
  const r = ctx.service.readers;
  ctx.service.sync.index = [
    { id: 7, title: "Tide Atlas", status: "Ongoing", vols: 2, chaps: 16 },
    { id: 8, title: "Glass Orchard", status: "Completed", vols: 1, chaps: 8 },
    { id: 9, title: SERIES.folders, status: "Ongoing", vols: 1, chaps: 3 },
    ...Array.from({ length: 10 }, (_, i) => ({
      id: 20 + i,
      title: `Extra Series ${i + 1}`,
      status: "Ongoing",
    })),
  ];
  // The viewer is 7th with 40 chapters this month, behind a 6th with 52; all time is another board.
  r.boards["chapters:month"] = {
    rows: [
      ...rankRows(["Aki", "Mika", "Noor", "Pia", "Quinn", "Sam"], 92),
      { rank: 7, name: VIEWER_NAME, value: 40 },
    ],
    me: { rank: 7, value: 40 },
  };
  r.boards["chapters:all"] = {
    rows: rankRows(["Zed", "Yui", "Xan", "Wren"], 400),
    me: { rank: 30, value: 12, above: 15 },
  };
  r.boards["completed:all"] = { rows: rankRows(["Noor", "Aki"], 9), me: null };
  r.boards["streak:all"] = { rows: [], me: null };
  r.online = {
    rows: [
      {
        username: "Mika",
        image_url: "javascript:alert(1)",
        friend: false,
        following: false,
        reading: { id: "7", title: "Tide Atlas" },
      },
      { username: VIEWER_NAME.toLowerCase(), friend: false, following: false, reading: null },
      {
        username: "<img src=x onerror=alert(1)>",
        friend: false,
        following: true,
        reading: { id: null, title: "<b>bold</b>" },
      },
    ],
    recent: [
      {
        username: "Noor",
        at: Date.now() - 3 * 3600_000,
        reading: { id: "8", title: "Glass Orchard" },
        friend: true,
        following: true,
      },
    ],
  };
  // The week knows 2 series, the month 7 (one named by id and by title): the month list shows.
  r.popular[7] = {
    rows: [
      { id: 7, title: "Tide Atlas", readers: 3, searches: 1 },
      { id: null, title: "Glass Orchard", readers: 1, searches: 0 },
    ],
    days: 7,
  };
  r.popular[30] = {
    rows: [
      { id: 7, title: "Tide Atlas", readers: 5, searches: 2 },
      { id: null, title: "tide atlas", readers: 1, searches: 3 },
      ...Array.from({ length: 5 }, (_, i) => ({
        id: 20 + i,
        title: `Extra Series ${i + 1}`,
        readers: 5 - i,
        searches: 1,
      })),
      { id: null, title: "Nothing Like It", readers: 50, searches: 50 },
    ],
    days: 30,
  };
  rooms.rooms.set("ROOM42", {
    code: "ROOM42",
    public: true,
    pos: { series: SERIES.folders, label: "Chapter 2" },
    members: new Map([
      ["m1", { name: "Hana" }],
      ["m2", { name: "Ivo" }],
    ]),
    host: "m1",
  });
  ctx.host = await startTesthost({
    deployment: { serviceOrigin: ctx.service.base, togetherOrigin: rooms.origin, iceServers: "" },
  });
  await ctx.host.call("plugin:secrets|set", { name: "kavrel.desktop.auth", value: "desk-token" });
  ctx.browser = await launchBrowser();
});
after(async () => {
  await closeAll(ctx);
  await rooms?.close();
});

const PROGRESS = JSON.stringify({
  "t:blue-lantern": { title: SERIES.folders, read: 2, chapterIndex: 1, updatedAt: Date.now() - 60_000 },
});

async function openSocial({ theme = "dark", clock = false } = {}) {
  const app = await openLibrary(ctx.browser, ctx.host, ctx.lib.root, {
    waitFor: SERIES.folders,
    // Missing and private profiles answer 404 by design.
    ignore: (name) => name.startsWith("/api/profile/u/"),
    storage: {
      "kavrel.theme": theme,
      "kavrel.desktop.auth": JSON.stringify({ user: LINKED_USER }),
      "kavrel.progress": PROGRESS,
    },
  });
  if (clock) await app.page.clock.install();
  await app.page.locator(".kav-rail").getByRole("button", { name: "Social", exact: true }).click();
  await app.page.getByRole("heading", { name: "Social", exact: true }).waitFor();
  return app;
}

const shot = async (page, name) => {
  await settleAnimations(page);
  await page.screenshot({ path: join(shots, `social-${name}.png`) });
};
const asked = (prefix) => ctx.service.requests.filter((r) => r.startsWith(prefix));

/** Opens a reader's profile dialog through the reader search. */
async function openProfile(page, name) {
  const search = page.getByRole("combobox", { name: "Find a reader by username" });
  await search.fill(name);
  await search.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Reader profile" });
  await dialog.waitFor();
  return dialog;
}

test(
  "Social lists who reads now without the viewer, follows the scroll and refreshes every minute",
  { timeout: 120000 },
  async () => {
    for (const theme of ["light", "dark"]) {
      const { page, clean } = await openSocial({ theme, clock: theme === "dark" });
      const online = page.locator(".soc-online");
      await online.getByRole("button", { name: "Mika", exact: true }).waitFor();
      // The viewer (any case) is not listed or counted; others' texts stay text.
      assert.equal(await online.getByText(VIEWER_NAME, { exact: false }).count(), 0);
      await page.locator(".soc-activity").getByText("2 readers online").waitFor();
      await page.locator(".soc-activity").getByText("3 readers this week").waitFor();
      await online.getByRole("button", { name: "<img src=x onerror=alert(1)>" }).waitFor();
      await online.getByRole("button", { name: "Reading <b>bold</b>" }).waitFor();
      assert.equal(await page.locator(".soc-page img[src^='javascript']").count(), 0);
      await page.getByText("Active 3 hours ago").waitFor();
      // Popular: the week has too few series, so the month's merged list shows; unknown titles drop.
      await page.getByText("Last 30 days").waitFor();
      const first = page.locator(".soc-pop-first");
      await first.getByText("Tide Atlas").waitFor();
      await first.getByText("6 readers · 5 searches").waitFor();
      assert.equal(await page.getByText("Nothing Like It").count(), 0);
      // The public room, whose series is in the library.
      await page.locator(".soc-room").getByText("Hana hosts · 2 readers").waitFor();
      await page.locator(".soc-room").getByRole("button", { name: "Join room" }).waitFor();
      // Boards: the viewer's place below the top 5, and an empty one.
      const mostRead = page.locator(".soc-board-card").filter({ hasText: "Most read" });
      await mostRead.getByText("13 more to pass #6").waitFor();
      await page
        .locator(".soc-board-card")
        .filter({ hasText: "Longest streak" })
        .getByText("Nobody's here yet.")
        .waitFor();
      await shot(page, `page-${theme}`);

      const chip = (name) => page.locator(".soc-chips").getByRole("button", { name, exact: false });
      await eventually(() => chip("Read Together").getAttribute("aria-current"), "true");
      await page.locator(".soc-page").evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
      await until(
        async () => (await chip("Rankings").getAttribute("aria-current")) === "true",
        "the Rankings chip",
      );
      await chip("Public rooms").click();
      await until(
        async () => (await chip("Public rooms").getAttribute("aria-current")) === "true",
        "the rooms chip",
      );
      await chip("Popular").click();
      await until(
        async () => (await chip("Popular").getAttribute("aria-current")) === "true",
        "the Popular chip",
      );
      await shot(page, `page-popular-${theme}`);
      await page.locator(".soc-page").evaluate((el) => el.scrollTo({ top: 0 }));
      await until(
        async () => (await chip("Read Together").getAttribute("aria-current")) === "true",
        "the first chip again",
      );

      if (theme === "dark") {
        // A reader comes online; the next minute's refresh shows them without a click.
        const before = asked("GET /api/profile/online").length;
        ctx.service.readers.online.rows.push({
          username: "Kai",
          friend: false,
          following: false,
          reading: null,
        });
        await page.clock.runFor(60_000);
        await online.getByRole("button", { name: "Kai", exact: true }).waitFor();
        assert.ok(asked("GET /api/profile/online").length > before);
        ctx.service.readers.online.rows.pop();
      }
      clean();
      await page.context().close();
    }
  },
);

test(
  "reader profiles: missing, private, locked, and following back makes friends",
  { timeout: 120000 },
  async () => {
    const { page, clean } = await openSocial({ theme: "dark" });
    // A name nobody has is said to be nobody's; a hidden profile is said to be private.
    const ghost = await openProfile(page, "ghost");
    await ghost.getByText("There's no reader called ghost.").waitFor();
    assert.equal(await ghost.getByText("This reader keeps their profile private.").count(), 0);
    await page.keyboard.press("Escape");
    await ghost.waitFor({ state: "detached" });
    const quiet = await openProfile(page, "Quiet");
    await quiet.getByText("This profile isn't available.").waitFor();
    await quiet.getByText("This reader keeps their profile private.").waitFor();
    await page.keyboard.press("Escape");
    await quiet.waitFor({ state: "detached" });

    let dialog = await openProfile(page, "Sora");
    await dialog.getByText("This profile is private. Readers who follow each other can see it.").waitFor();
    await dialog.getByRole("button", { name: "Follow", exact: true }).click();
    await dialog.getByText("This profile is private. You'll see it once Sora follows you back.").waitFor();
    await dialog.getByRole("button", { name: "Following", exact: true }).click();
    await dialog.getByRole("button", { name: "Follow", exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    // Focus went back to the search field the dialog was opened from.
    await eventually(
      () => page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
      "Find a reader by username",
    );

    dialog = await openProfile(page, "mika");
    await dialog.getByText("Follows you", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "3 followers" }).waitFor();
    await dialog.getByRole("button", { name: "Follow back", exact: true }).click();
    await dialog.getByRole("button", { name: "Following", exact: true }).waitFor();
    await dialog.getByText("Friends", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "4 followers" }).waitFor();
    await eventually(
      () => asked("PUT /api/profile/follow/mika").length + asked("PUT /api/profile/follow/Mika").length,
      1,
    );

    // The follow list: the latest rows of more, the viewer and a private profile unlinked.
    await dialog.getByRole("button", { name: "4 followers" }).click();
    const lists = page.getByRole("dialog", { name: "Mika's followers" });
    await lists.getByText("Showing the latest 3 of 40.").waitFor();
    assert.equal(await lists.getByRole("button", { name: VIEWER_NAME, exact: true }).count(), 0);
    assert.equal(await lists.getByRole("button", { name: "Quiet", exact: true }).count(), 0);
    await lists.getByText("private profile").waitFor();
    await lists.getByRole("tab", { name: "Followers" }).focus();
    await page.keyboard.press("ArrowRight");
    await page.getByRole("dialog", { name: "Mika's following" }).getByText("friends with Mika").waitFor();
    await page.keyboard.press("End");
    await page
      .getByRole("dialog", { name: "Mika's friends" })
      .getByText("No friends yet. Readers who follow each other are friends.")
      .waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: /Mika's/ }).waitFor({ state: "detached" });
    await dialog.waitFor(); // only the inner dialog closed

    // The full page, with its way back.
    await dialog.getByRole("button", { name: "Open full profile" }).click();
    await page.getByRole("button", { name: "← Back to Social" }).waitFor();
    await page.locator(".soc-reader-page").getByText("Tide Atlas").waitFor();
    await shot(page, "reader-page-dark");
    await page.getByRole("button", { name: "← Back to Social" }).click();
    await page.getByRole("heading", { name: "Social", exact: true }).waitFor();
    clean();
    await page.context().close();

    // The same page in the light theme, the reader's lists closed.
    const light = await openSocial({ theme: "light" });
    dialog = await openProfile(light.page, "Rin");
    await dialog.locator(".soc-count.closed").first().waitFor();
    assert.equal(
      await dialog.locator(".soc-count.closed").first().getAttribute("title"),
      "This reader keeps their lists to themselves",
    );
    await dialog.getByRole("button", { name: "Open full profile" }).click();
    await light.page.getByRole("button", { name: "← Back to Social" }).waitFor();
    await shot(light.page, "reader-page-light");
    light.clean();
    await light.page.context().close();
  },
);

test("rankings: the podium, the viewer's place and the period switch", { timeout: 120000 }, async () => {
  for (const theme of ["dark", "light"]) {
    const { page, clean } = await openSocial({ theme });
    const opener = page.getByRole("button", { name: "All rankings" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "Rankings" });
    await dialog.getByText("This month · top 50").waitFor();
    await dialog.locator(".soc-place").getByText("13 more to pass #6").waitFor();
    const podium = () => dialog.locator(".soc-step .soc-name").allTextContents();
    await eventually(podium, ["Mika", "Aki", "Noor"]);
    await dialog.locator(".soc-rank-row.me").getByText("you").waitFor();
    await shot(page, `rankings-${theme}`);
    if (theme === "dark") {
      await dialog.getByRole("button", { name: "All time" }).click();
      await dialog.getByText("All time · top 50").waitFor();
      await until(async () => (await podium()).join() === "Yui,Zed,Xan", "the all-time podium");
      await dialog.locator(".soc-place").getByText("4 more to pass #29").waitFor();
      // A board without a month list has no switch and always asks for all time.
      await dialog.getByRole("button", { name: /Most finished/ }).click();
      await dialog.getByText("All time · top 50").waitFor();
      assert.equal(await dialog.getByRole("button", { name: "This month" }).count(), 0);
      // The heading follows the board at once; its ranking is asked for on the way.
      await until(
        () => asked("GET /api/profile/rankings?board=completed&period=all").length > 0,
        "the all-time ranking asked",
      );
      assert.equal(asked("GET /api/profile/rankings?board=completed&period=month").length, 0);
      // Arrow keys walk the boards; a contribution board reads the leaderboard.
      await dialog.getByRole("button", { name: /Most finished/ }).press("ArrowDown");
      await dialog.getByRole("heading", { name: "Longest streak" }).waitFor();
      await page.keyboard.press("End");
      await dialog.getByRole("heading", { name: "Most badges" }).waitFor();
      await dialog
        .getByText("Nobody has a badge yet. See which ones you can earn on your profile.")
        .waitFor();
      await page.keyboard.press("ArrowUp");
      await dialog.getByRole("heading", { name: "Most fixes" }).waitFor();
      await until(
        () => asked("GET /api/contrib/leaderboard?period=all&by=edits").length > 0,
        "the leaderboard call",
      );
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await eventually(() => opener.evaluate((el) => el === document.activeElement), true);
    if (theme === "light") {
      // A name opens the profile above the board; its full page closes both.
      await opener.click();
      await dialog.locator(".soc-step").getByRole("button", { name: "Aki" }).click();
      const profile = page.getByRole("dialog", { name: "Reader profile" });
      await profile.getByText("There's no reader called Aki.").waitFor();
      await profile.getByRole("button", { name: "Open full profile" }).click();
      await page.getByRole("button", { name: "← Back to Social" }).waitFor();
      await eventually(() => page.getByRole("dialog").count(), 0);
    }
    clean();
    await page.context().close();
  }
});
