// The web interface in Debian's Chromium against zarvo serve and etsim.
//
//   node tests/ui/browser_test.mjs --zarvo build/bin/zarvo --etsim build/bin/etsim --out <folder>
//
// Exits 77 (skipped) when /usr/bin/chromium is missing. Screenshots of every
// page at 360 and 1280 pixels wide go to <folder>.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { Zarvo, launchBrowser, CHROMIUM, USER, PASSWORD, AXE_SOURCE, OLD_FRIEND } from "./harness.mjs";
import { startRelay } from "./fake-relay.mjs";

const { values: opts } = parseArgs({ options: { zarvo: { type: "string" }, etsim: { type: "string" }, out: { type: "string" } } });
if (!existsSync(CHROMIUM)) {
  console.log("skipped: " + CHROMIUM + " is missing (scripts/setup installs it)");
  process.exit(77);
}
const shots = opts.out ?? "ui-screenshots";
mkdirSync(shots, { recursive: true });

const zarvo = new Zarvo({ zarvo: opts.zarvo, etsim: opts.etsim });
let browser;

// A fresh page at `width`, with the console errors and the failed requests
// it meets.
async function open(width = 1280, path = "") {
  const context = await browser.newContext({ viewport: { width, height: 900 } });
  const page = await context.newPage();
  page.problems = [];
  // The browser logs every answer of 400 and above as a console error;
  // those the page expects are left out here and checked on their own.
  page.on("console", (m) => {
    if (m.type() !== "error") return;
    if (m.text().startsWith("Failed to load resource") && expected(m.location().url, m.text())) return;
    page.problems.push("console: " + m.text() + " " + m.location().url);
  });
  page.on("pageerror", (e) => page.problems.push("page error: " + e.message));
  page.on("requestfailed", (r) => {
    // The event stream is closed by the page itself (hidden tab, new sign-in).
    if (new URL(r.url()).pathname === "/api/v1/events") return;
    page.problems.push("failed: " + r.url() + " " + r.failure()?.errorText);
  });
  page.on("response", (r) => {
    if (r.status() >= 400 && !expected(r.url(), String(r.status()))) page.problems.push("HTTP " + r.status() + ": " + r.url());
  });
  await page.goto(zarvo.url + path);
  return page;
}

async function signIn(page) {
  await page.getByRole("button", { name: "Log in" }).click();
  await page.getByLabel("Username").fill(USER);
  await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await page.getByRole("dialog").getByRole("button", { name: "Log in" }).click();
  await page.getByRole("button", { name: "Log out" }).waitFor();
}

// Answers of 400 and above the interface expects: a visitor's question who
// is logged in (401); the admin levels of a mod without an admin system
// (501, the demo runs ET: Legacy); the game's state and statistics while
// the server is stopped (409, 503); the history of a player the server
// never saw (404).
function expected(url, text) {
  const path = new URL(url).pathname;
  if (path.startsWith("/api/v1/history/players/")) return text.includes("404");
  if (path === "/api/v1/auth/me") return text.includes("401");
  if (path === "/api/v1/game/levels") return text.includes("501");
  if (path === "/api/v1/game/control") return text.includes("409");
  if (path === "/api/v1/game/stats") return text.includes("503");
  return false;
}

// One API call from the page, with its session: {status, body}.
function call(page, method, path, body) {
  return page.evaluate(
    async ([method, path, body]) => {
      const init = { method, headers: {} };
      if (body !== undefined) {
        init.headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(body);
      }
      const r = await fetch("/api/v1" + path, init);
      return { status: r.status, body: r.status === 204 ? null : await r.json().catch(() => null) };
    },
    [method, path, body],
  );
}

// Runs one refresh of the page now, as its timer would.
function refreshNow(page) {
  return page.evaluate(async () => (await import("/js/refresh.js")).refresh());
}

// The game's console lines, as the API gives them.
async function consoleLines(page) {
  return (await call(page, "GET", "/logs?tail=1000")).body?.results ?? [];
}

const serverName = (page) => page.getByTestId("server-name");

before(async () => {
  await zarvo.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await zarvo.stop();
});

describe("colour codes", () => {
  it("cut names into coloured runs, carets kept where they are no code", async () => {
    const page = await open();
    const cases = await page.evaluate(async () => {
      const { colorRuns, stripColors } = await import("/js/etcolors.js");
      return [
        ["^1Red^7White", colorRuns("^1Red^7White"), stripColors("^1Red^7White")],
        ["^^1", colorRuns("^^1"), stripColors("^^1")],
        ["end^", colorRuns("end^"), stripColors("end^")],
        ["^a", colorRuns("^aX"), stripColors("^aX")],
        ["plain", colorRuns("plain"), stripColors("plain")],
      ];
    });
    const want = {
      "^1Red^7White": [[{ text: "Red", color: "#ff0000" }, { text: "White", color: "#ffffff" }], "RedWhite"],
      "^^1": [[{ text: "^", color: null }], "^"],
      "end^": [[{ text: "end^", color: null }], "end^"],
      // "a" is 97: (97 - 48) & 31 = 17
      "^a": [[{ text: "X", color: "#ff9919" }], "X"],
      plain: [[{ text: "plain", color: null }], "plain"],
    };
    for (const [name, runs, stripped] of cases) {
      assert.deepEqual(runs, want[name][0], name);
      assert.equal(stripped, want[name][1], name);
    }
    await page.context().close();
  });
});

describe("the pages' own rules", () => {
  it("colour console lines by content, step numbers by their decimals, and word restart reasons", async () => {
    const page = await open();
    const got = await page.evaluate(async () => {
      const { lineKind, reasonText, scheduleText } = await import("/js/pages/process.js");
      const { stepOf } = await import("/js/pages/game.js");
      return {
        kinds: [
          "ERROR: couldn't load map",
          "WARNING: bad cvar",
          "   1961 ClientConnect: 3",
          "ClientDisconnect: 4",
          "say: ^1Wolf: hi all",
          "  2040 sayteam: Bob: fatal error, help",
          "Kill: 1 2 10: A killed B by MOD_MP40",
          "ClientUserinfoChanged: 3 n\\ERROR\\t\\1",
          "Rcon from 127.0.0.1:5000: status",
        ].map(lineKind),
        steps: [0, 1, 2].map(stepOf),
        reasons: [
          { kind: "file_updated", file: "/et/legacy/qagame.mp.i386.so" },
          { kind: "omnibot_installed" },
          { kind: "something_new" },
        ].map(reasonText),
        schedule: [
          { at: "05:00", next: "2027-06-02T05:00:00Z", state: "scheduled" },
          { at: "05:00", state: "postponed", humans: 1, until: "2027-06-01T07:00:00Z" },
          { at: "05:00", state: "announced", humans: 3, until: "2027-06-01T07:00:00Z", last_error: "preflight failed" },
        ].map(scheduleText),
      };
    });
    assert.deepEqual(got.kinds, ["error", "warning", "connection", "connection", "chat", "chat", "chat", "connection", ""]);
    assert.deepEqual(got.steps, ["1", "0.1", "0.01"]);
    assert.match(got.reasons[0], /\/et\/legacy\/qagame\.mp\.i386\.so/);
    assert.match(got.reasons[1], /^Omni-bot was installed/);
    assert.equal(got.reasons[2], "something_new");
    assert.match(got.schedule[0], /^Next .*2027.* \(daily at 05:00 once nobody plays\)$/);
    assert.match(got.schedule[1], /^Postponed: 1 player on; at the latest .*2027/);
    assert.match(got.schedule[2], /^At .* with 3 players on, who were told\. The last one failed: preflight failed$/);
    await page.context().close();
  });
});

describe("a visitor", () => {
  it("sees the server's coloured name, its players and the masters", async () => {
    const page = await open();
    // Milliseconds from the start of the navigation to the name on screen.
    const named = await page.waitForFunction(() => {
      const el = document.querySelector("[data-testid=server-name]");
      return el && el.textContent.includes("White") && performance.now();
    });
    console.log("# time to the server's name: " + Math.round(await named.jsonValue()) + " ms");
    // What a first visit transfers, as served (gzip), headers included.
    await page.waitForLoadState("networkidle");
    const sizes = await page.evaluate(() =>
      performance.getEntriesByType("resource").concat(performance.getEntriesByType("navigation")).map((e) => [e.name, e.transferSize]),
    );
    const files = sizes.filter(([u]) => !new URL(u).pathname.startsWith("/api/"));
    console.log("# first visit: " + files.length + " files, " + files.reduce((n, [, b]) => n + b, 0) + " bytes; with the API calls " + sizes.reduce((n, [, b]) => n + b, 0) + " bytes");
    const colors = await serverName(page).evaluate((el) =>
      [...el.querySelectorAll("span")].map((s) => [s.textContent, getComputedStyle(s).color]),
    );
    assert.deepEqual(colors.slice(0, 2), [
      ["Red", "rgb(255, 0, 0)"],
      ["White ^", "rgb(255, 255, 255)"],
    ]);
    assert.equal(await serverName(page).textContent(), "RedWhite ^x");
    assert.equal(await serverName(page).innerHTML().then((h) => h.includes("<script")), false);

    await page.getByRole("link", { name: "Players" }).click();
    const rows = page.locator("section[aria-labelledby=players-title] tbody tr");
    await rows.first().waitFor();
    assert.ok((await rows.count()) >= 4, "the crowd of etsim is listed");
    // No admin column for visitors.
    assert.equal(await page.getByRole("columnheader", { name: "GUID" }).count(), 0);

    await page.getByRole("link", { name: "Masters" }).click();
    const masters = page.locator("section[aria-labelledby=masters-title]");
    await masters.getByText("Listed by the masters").waitFor();
    const self = masters.locator("tbody tr", { hasText: "127.0.0.1:" + zarvo.gamePort });
    await self.getByText("This server").waitFor();
    // The silent address is listed but offline: shown once the filter is off.
    assert.equal(await masters.locator("tbody tr").count(), 1);
    await masters.getByRole("button", { name: "Online only" }).click();
    await masters.locator("tbody tr", { hasText: zarvo.silentAddress }).getByText("Offline").waitFor();

    // The details give the connect command.
    await self.getByRole("button").click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("/connect 127.0.0.1:" + zarvo.gamePort).waitFor();
    await dialog.getByText("All settings").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it("asking for an admin page sees the dashboard, and the page once signed in", async () => {
    const page = await open(1280, "#/process");
    await serverName(page).getByText("White").waitFor();
    assert.equal(await page.getByRole("heading", { name: "Process", level: 1 }).count(), 0);
    await signIn(page);
    await page.getByRole("heading", { name: "Process", level: 1 }).waitFor();
    assert.ok(page.url().endsWith("#/process"));
    await page.context().close();
  });

  it("is told a wrong password, and the password field is emptied", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Log in" }).click();
    await page.getByLabel("Username").fill(USER);
    await page.getByLabel("Password", { exact: true }).fill("not the password");
    await page.getByRole("dialog").getByRole("button", { name: "Log in" }).click();
    await page.getByRole("alert").getByText("Wrong username or password").waitFor();
    assert.equal(await page.getByLabel("Password", { exact: true }).inputValue(), "");
    await page.context().close();
  });
});

describe("the history", () => {
  it("on the dashboard draws players over time with the map under the cursor, the busiest hours and the maps played", async () => {
    for (const width of [1280, 360]) {
      const page = await open(width);
      const chart = page.getByTestId("history-chart");
      const maps = page.getByTestId("history-maps").locator("tbody tr");
      // The polls (one a second) and the map's start reach the history.
      await zarvo.waitFor(async () => {
        await refreshNow(page);
        return (await maps.count()) > 0;
      }, "a map in the dashboard's history");
      await chart.locator("canvas").waitFor();
      const map = (await call(page, "GET", "/game/stats")).body.map;
      assert.ok(map, "the game names its map");
      assert.equal(await maps.first().locator("td").first().textContent(), map);

      // The legend tells the point under the cursor, map included.
      const area = await chart.locator(".u-over").boundingBox();
      assert.ok(area.width > width / 2 && area.x + area.width <= width, "the graph fits the page: " + JSON.stringify(area));
      await page.mouse.move(area.x + area.width - 1, area.y + area.height / 2);
      await page.mouse.move(area.x + area.width - 3, area.y + area.height / 2);
      assert.equal(await page.getByTestId("history-map").textContent(), map);
      assert.match(await chart.getAttribute("aria-label"), /^Players over the last 24 hours: at most \d+ humans/);

      // The busiest hours: a row a day, a cell an hour, each with words.
      const busiest = page.getByTestId("busiest");
      assert.equal(await busiest.locator("tbody tr").count(), 7);
      assert.equal(await busiest.locator("tbody tr").first().locator("td").count(), 24);
      assert.match(await busiest.locator("td[title]").first().getAttribute("title"), /^Monday 00:00 UTC: /);

      // The points as a table, opened from the keyboard.
      await page.getByText("The points as a table").focus();
      await page.keyboard.press("Enter");
      const points = page.getByRole("region", { name: "Players over time" }).locator("table tbody tr");
      await points.first().waitFor();
      assert.equal(await points.last().locator("td").last().textContent(), map);

      // Another range from the keyboard: asked once, its button pressed.
      const asked = page.waitForRequest((r) => r.url().endsWith("/api/v1/history/server?range=7d"));
      const week = page.getByRole("group", { name: "Time range" }).getByRole("button", { name: "7 days" });
      await week.focus();
      await page.keyboard.press("Enter");
      await asked;
      assert.equal(await week.getAttribute("aria-pressed"), "true");
      await zarvo.waitFor(async () => (await chart.getAttribute("aria-label")).includes("over the last 7 days"), "the week's graph");

      // Nothing wider than the screen.
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), "no sideways scrolling at " + width);
      await page.screenshot({ path: join(shots, "history-" + width + ".png"), fullPage: true });
      assert.deepEqual(page.problems, []);
      await page.context().close();
    }
  });

  it("shows a player's history in the details: time played, names, addresses and sessions", async () => {
    const page = await open(1280, "#/players");
    await signIn(page);
    const human = (await call(page, "GET", "/players")).body.results.find((p) => p.connected && !p.bot && p.guid && p.session?.address);
    assert.ok(human, "a human with a GUID plays");
    const ip = human.session.address.replace(/:\d+$/, "");
    await zarvo.waitFor(async () => (await call(page, "GET", "/history/players/" + human.guid)).status === 200, "the player's history");
    await page.getByRole("button", { name: "Details of " + human.name }).click();
    const history = page.getByRole("dialog").getByTestId("player-history");
    const sessions = history.getByTestId("player-sessions").locator("li");
    await sessions.first().waitFor();
    assert.match(await sessions.first().textContent(), /playing now/);
    assert.ok((await sessions.first().textContent()).includes(human.session.address));
    await history.getByText(human.name, { exact: true }).first().waitFor();
    await history.getByText(ip, { exact: true }).waitFor();
    await history.getByText("None on its GUID or addresses.").waitFor();
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: join(shots, `player-history-${width}.png`) });
    }
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "hidden" });
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

describe("an administrator", () => {
  it("loads every page without a console error or a failed request, each page alone on screen", async () => {
    const page = await open();
    await signIn(page);
    const pages = ["Players", "Game", "Levels", "Bans", "Relay", "Process", "Activity", "Masters", "Dashboard"];
    for (const name of pages) {
      await page.getByRole("navigation").first().getByRole("link", { name, exact: true }).click();
      await page.waitForLoadState("networkidle");
      // The page's own section, once, is the one section shown.
      const id = name.toLowerCase() + "-title";
      assert.equal(await page.locator(`section[aria-labelledby=${id}]`).count(), 1, name);
      await page.locator(`section[aria-labelledby=${id}]`).waitFor();
      const shown = await page.locator("main > section").evaluateAll((all) =>
        all.filter((s) => s.getClientRects().length > 0).map((s) => s.getAttribute("aria-labelledby")),
      );
      assert.deepEqual(shown, [id], name);
    }
    assert.equal(await page.locator("main > section").count(), pages.length);
    await page.getByText("Lock the server").waitFor();
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it("stops and restarts the game through the confirmation dialog", async () => {
    const page = await open();
    await signIn(page);
    const processCard = page.locator(".card", { has: page.getByRole("heading", { name: "Process" }) });
    await processCard.getByText("Running", { exact: true }).waitFor();

    await processCard.getByRole("button", { name: "Stop", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Stop the game server?").waitFor();
    // Cancel leaves the game alone and gives the focus back.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "hidden" });
    assert.equal(await processCard.getByRole("button", { name: "Stop", exact: true }).evaluate((b) => b === document.activeElement), true);

    await processCard.getByRole("button", { name: "Stop", exact: true }).click();
    await dialog.getByRole("button", { name: "Stop", exact: true }).click();
    await page.getByText("Server stopped").waitFor();
    await processCard.getByText("Stopped", { exact: true }).waitFor();

    await processCard.getByRole("button", { name: "Start", exact: true }).click();
    await processCard.getByText("Running", { exact: true }).waitFor({ timeout: 60000 });

    await processCard.getByRole("button", { name: "Restart", exact: true }).click();
    await dialog.getByText("Restart the game server?").waitFor();
    await dialog.getByRole("button", { name: "Restart", exact: true }).click();
    await page.getByText("Server restarting").waitFor();
    await processCard.getByText("Running", { exact: true }).waitFor({ timeout: 60000 });
    await zarvo.waitFor(async () => (await fetch(zarvo.url + "healthz")).status === 200, "the game to answer again");
    await page.context().close();
  });

  it("the console follows a new line through the event stream, without waiting for the refresh", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.clock.install();
    await page.goto(zarvo.url);
    // No timer runs from here on: the refresh cannot bring the line.
    await page.clock.pauseAt(Date.now() + 1000);
    const signedInStream = page.waitForResponse(
      async (r) => new URL(r.url()).pathname === "/api/v1/events" && "cookie" in (await r.request().allHeaders()),
    );
    await signIn(page);
    await signedInStream;
    await page.evaluate(() => (location.hash = "#/process"));
    // Alpine shows a section on a zero-delay timer.
    await page.clock.runFor(100);
    const box = page.getByTestId("console");
    await box.locator("div").first().waitFor();
    // The line must not come from a reload of the console's lines.
    const reloads = [];
    page.on("response", async (r) => new URL(r.url()).pathname === "/api/v1/logs" && reloads.push(await r.text()));
    await call(page, "POST", "/game/announce", { message: "straight from the stream", where: "chat" });
    await box.getByText("straight from the stream").waitFor({ timeout: 5000 });
    assert.ok(!reloads.some((text) => text.includes("straight from the stream")));
    await context.close();
  });

  it("a hidden tab sends nothing until it is shown again; a lost session reads as expired", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.clock.install();
    await page.goto(zarvo.url);
    // From here on the page's time moves only when the test says so: no
    // refresh runs unless the test starts one.
    await page.clock.pauseAt(Date.now() + 1000);
    const signedIn = page.waitForResponse((r) => r.url().endsWith("/api/v1/game/lock"));
    await signIn(page);
    await signedIn;
    await serverName(page).getByText("White").waitFor();

    // Visible: the timer refreshes every 5 s, the server store then the
    // page (the dashboard's lock state last).
    const refreshed = page.waitForResponse((r) => r.url().endsWith("/api/v1/game/lock"));
    await page.clock.runFor(5000);
    await refreshed;

    const requests = [];
    page.on("request", (r) => requests.push(new URL(r.url()).pathname));
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await page.clock.runFor(60000);
    // A request of the test's own, seen after any the page sent before it.
    await page.evaluate(() => fetch("/healthz"));
    assert.deepEqual(requests, ["/healthz"]);

    const shown = page.waitForRequest((r) => r.url().endsWith("/api/v1/status"));
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await shown;

    // The session cookie is gone: the next refresh ends the session.
    await context.clearCookies();
    await page.clock.runFor(5000);
    await page.getByText("Session expired, log in again").waitFor();
    await page.getByRole("button", { name: "Log in" }).waitFor();
    await context.close();
  });
});

describe("every page", () => {
  const pages = [
    ["dashboard", "#/", (p) => serverName(p).getByText("White").waitFor()],
    ["players", "#/players", (p) => p.locator("section[aria-labelledby=players-title] tbody tr").first().waitFor()],
    ["masters", "#/masters", (p) => p.locator("section[aria-labelledby=masters-title] tbody tr").first().waitFor()],
    ["process", "#/process", (p) => p.getByTestId("console").locator("div").first().waitFor()],
    // The players page before it read the game's state alone: the mods come too.
    ["game", "#/game", async (p) => {
      await p.getByRole("spinbutton", { name: "Gravity" }).waitFor();
      await p.getByRole("button", { name: "Switch to nq" }).waitFor();
    }],
    // The demo runs ET: Legacy: no admin system.
    ["levels", "#/levels", (p) => p.getByTestId("levels-status").getByText("This mod has no admin system zarvo knows (NQ, Jaymod).").waitFor()],
    ["bans", "#/bans", (p) => p.locator("section[aria-labelledby=bans-title]").getByText("Nobody is banned.").waitFor()],
    ["relay", "#/relay", (p) => p.getByTestId("relay-state").waitFor()],
    ["activity", "#/activity", (p) => p.locator("section[aria-labelledby=activity-title] tbody tr").first().waitFor()],
  ];
  for (const width of [360, 1280]) {
    it(`has no serious accessibility violation at ${width} px`, async () => {
      const page = await open(width);
      await signIn(page);
      const found = [];
      for (const [name, hash, ready] of pages) {
        await page.evaluate((h) => (location.hash = h), hash);
        await ready(page);
        await page.waitForLoadState("networkidle");
        await page.screenshot({ path: join(shots, `${name}-${width}.png`), fullPage: true });
        found.push(...(await axe(page)).map((v) => `${name}: ${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`));
      }
      // The dialogs too.
      await page.evaluate(() => (location.hash = "#/players"));
      await page.locator("section[aria-labelledby=players-title] tbody tr").first().getByRole("button").first().click();
      await page.getByRole("dialog").waitFor();
      await page.screenshot({ path: join(shots, `player-dialog-${width}.png`) });
      found.push(...(await axe(page)).map((v) => `player dialog: ${v.id} (${v.impact})`));
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "hidden" });
      await page.getByRole("button", { name: "Log out" }).click();
      await page.getByRole("button", { name: "Log in" }).click();
      await page.getByRole("dialog").waitFor();
      await page.screenshot({ path: join(shots, `login-${width}.png`) });
      found.push(...(await axe(page)).map((v) => `login: ${v.id} (${v.impact})`));
      assert.deepEqual(found, []);
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});

describe("the admin pages", () => {
  it("change a setting, announce and load a map after confirming", async () => {
    const page = await open(1280, "#/game");
    await signIn(page);
    const gravity = page.getByRole("spinbutton", { name: "Gravity" });
    await gravity.fill("650");
    await page.getByRole("listitem").filter({ has: gravity }).getByRole("button", { name: "Set", exact: true }).click();
    await page.getByText("Gravity set to 650").waitFor();
    const setting = async (id) => (await call(page, "GET", "/game/control")).body.settings.find((s) => s.id === id);
    // (The mod's map starts set it back for a moment, until zarvo sets it again.)
    await zarvo.waitFor(async () => (await setting("gravity")).value === "650", "the new gravity");
    // The state comes back at once: the reset tells where it goes.
    await page.getByRole("button", { name: "Reset to 800" }).waitFor();

    await page.getByRole("textbox", { name: /^Message/ }).fill("Hello from the web");
    await page.getByText("At the centre of the screen").click();
    await page.getByRole("button", { name: "Announce", exact: true }).click();
    await page.getByText("Announced", { exact: true }).waitFor();
    await zarvo.waitFor(async () => (await consoleLines(page)).some((l) => l.includes("sim: to players: cp: Hello from the web")), "the announcement");

    await page.getByPlaceholder("Search the installed maps").fill("RAD");
    await page.getByRole("button", { name: "Load radar" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Load radar?").waitFor();
    await dialog.getByRole("button", { name: "Load the map" }).click();
    await page.getByText("Loading radar").waitFor();
    await zarvo.waitFor(async () => (await call(page, "GET", "/game/control")).body.map.current === "radar", "the map change");

    // The setting's change is on the Activity page, with who made it.
    await page.evaluate(() => (location.hash = "#/activity"));
    await page.getByRole("searchbox", { name: /Search the activity/ }).fill("gravity");
    const change = page.locator("section[aria-labelledby=activity-title] tbody tr", { hasText: "id=gravity value=650" });
    await change.waitFor();
    await change.getByText(USER, { exact: true }).waitFor();
    await change.getByText("PUT /api/v1/game/settings/{id}").waitFor();
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it("follow the console's new lines, and stop while paused", async () => {
    const page = await open(1280, "#/process");
    await signIn(page);
    const box = page.getByTestId("console");
    await box.locator("div").first().waitFor();
    // The view is scrolled to its end as lines come.
    const atEnd = () => box.evaluate((b) => b.scrollHeight > b.clientHeight && b.scrollTop + b.clientHeight >= b.scrollHeight - 2);
    const shows = (text) => box.evaluate((b, t) => b.textContent.includes(t), text);
    await call(page, "POST", "/game/announce", { message: "first of two", where: "chat" });
    await zarvo.waitFor(async () => (await refreshNow(page), await shows("say: first of two")), "the first line");
    assert.equal(await atEnd(), true);

    await page.getByRole("button", { name: "Pause" }).click();
    await call(page, "POST", "/game/announce", { message: "second of two", where: "chat" });
    await zarvo.waitFor(async () => (await consoleLines(page)).some((l) => l.includes("second of two")), "the second line");
    await refreshNow(page);
    await refreshNow(page);
    assert.equal(await shows("second of two"), false);
    await page.getByRole("button", { name: "Paused" }).click();
    await zarvo.waitFor(() => shows("say: second of two"), "the line after the pause");
    await page.waitForFunction(() => {
      const b = document.querySelector("[data-testid=console]");
      return b.scrollTop + b.clientHeight >= b.scrollHeight - 2;
    });
    // The game's echoes of zarvo's own commands show only on asking.
    assert.equal(await shows("Rcon from"), false);
    await page.getByRole("button", { name: "zarvo's commands" }).click();
    await zarvo.waitFor(() => shows("Rcon from"), "zarvo's own commands, on asking");
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it("lift a ban after confirming", async () => {
    const page = await open(1280, "#/bans");
    await signIn(page);
    const human = (await call(page, "GET", "/players")).body.results.find((p) => p.connected && !p.bot && p.session?.address);
    const banned = await call(page, "POST", "/players/" + human.session.slot + "/ban", { reason: "wallhack", minutes: 60 });
    assert.equal(banned.status, 200, JSON.stringify(banned.body));
    const ip = banned.body.ip;
    const row = page.locator(`tr[data-ip="${ip}"]`);
    await zarvo.waitFor(async () => (await refreshNow(page), await row.isVisible()), "the ban in the list");
    await row.getByText("wallhack").waitFor();
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: join(shots, `bans-one-${width}.png`), fullPage: true });
    }
    await row.getByRole("button", { name: "Lift the ban on " + ip }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Lift the ban on " + ip + "?").waitFor();
    await dialog.getByRole("button", { name: "Lift the ban" }).click();
    await page.getByText("Ban on " + ip + " lifted").waitFor();
    await row.waitFor({ state: "detached" });
    const left = (await call(page, "GET", "/bans")).body.results;
    assert.equal(left.some((b) => b.ip === ip), false);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  it("read the game's state at most every 30 s while the game page is shown", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.clock.install();
    await page.goto(zarvo.url + "#/game");
    await page.clock.pauseAt(Date.now() + 1000);
    const reads = [];
    page.on("request", (r) => new URL(r.url()).pathname === "/api/v1/game/control" && reads.push(r));
    const first = page.waitForResponse((r) => r.url().endsWith("/api/v1/game/control"));
    await signIn(page);
    await first;
    // Five refreshes in 25 s: the server store each time, the game's
    // state not again.
    for (let i = 0; i < 5; i++) {
      const refreshed = page.waitForResponse((r) => r.url().endsWith("/api/v1/status"));
      await page.clock.runFor(5000);
      await refreshed;
    }
    assert.equal(reads.length, 1);
    const again = page.waitForResponse((r) => r.url().endsWith("/api/v1/game/control"));
    await page.clock.runFor(5000);
    await again;
    assert.equal(reads.length, 2);
    await context.close();
  });

  it("tell why a relay was not set, with 27960 offered as the port", async () => {
    const page = await open(1280, "#/relay");
    await signIn(page);
    await page.getByRole("button", { name: "Set a relay" }).click();
    assert.equal(await page.getByRole("spinbutton", { name: /Public port/ }).inputValue(), "27960");
    // Nobody listens there.
    await page.getByRole("textbox", { name: "Control address of the relay" }).fill("http://" + zarvo.silentAddress);
    await page.getByLabel("Token").fill("not-a-real-token");
    await page.getByRole("button", { name: "Register" }).click();
    await page.locator("[data-kind=error]", { hasText: "the relay was not set" }).waitFor();
    assert.equal((await call(page, "GET", "/relay")).body.state, "none");
    await page.context().close();
  });

  it("set the relay, turn it off and on, and remove it, asking first when that cuts players", async () => {
    const relay = await startRelay("relay-token-1");
    try {
      const page = await open(1280, "#/relay");
      await signIn(page);
      const state = page.getByTestId("relay-state");
      await page.getByRole("button", { name: "Set a relay" }).click();
      await page.getByRole("textbox", { name: "Control address of the relay" }).fill(relay.url);
      await page.getByLabel("Token").fill("relay-token-1");
      await page.getByRole("button", { name: "Register" }).click();
      await page.getByText("Relay set: the server is registered").waitFor();
      await state.getByText(/^Registered \(\d+ ms\)$/).waitFor();
      // (The masters page, hidden, may know the same address.)
      await page.locator("section[aria-labelledby=relay-title]").getByText("127.0.0.1:27960", { exact: true }).waitFor();
      assert.equal(relay.servers.size, 1);
      await page.screenshot({ path: join(shots, "relay-on-1280.png"), fullPage: true });

      const on = page.getByRole("switch", { name: "Relay on" });
      await on.click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("Turn the relay off?").waitFor();
      await dialog.getByRole("button", { name: "Turn off" }).click();
      await state.getByText("Turned off").waitFor();
      assert.equal(relay.servers.size, 0, "the server left the relay");
      // Turning on cuts nobody: no question.
      await on.click();
      await state.getByText(/^Registered/).waitFor();
      assert.equal(relay.servers.size, 1);

      await page.getByRole("button", { name: "Remove the relay set here" }).click();
      await dialog.getByText("Remove the relay set here?").waitFor();
      await dialog.getByRole("button", { name: "Remove", exact: true }).click();
      await state.getByText("No relay").waitFor();
      assert.equal(relay.servers.size, 0);
      assert.deepEqual(page.problems, []);
      await page.context().close();
    } finally {
      await relay.close();
    }
  });

  // Last: it leaves the game on No Quarter.
  it("tell a stopped server, switch the mod after confirming, and set a level", async () => {
    const page = await open(1280, "#/players");
    await signIn(page);
    await page.locator("section[aria-labelledby=players-title] tbody tr").first().waitFor();
    const stopped = await call(page, "POST", "/process/stop");
    assert.equal(stopped.status, 200, JSON.stringify(stopped.body));
    await page.evaluate(() => (location.hash = "#/game"));
    const gamePage = page.locator("section[aria-labelledby=game-title]");
    await gamePage.getByText("The server isn't running.").waitFor();
    // Only the mods are offered.
    assert.equal(await page.getByRole("spinbutton", { name: "Gravity" }).count(), 0);
    await page.screenshot({ path: join(shots, "game-stopped-1280.png"), fullPage: true });

    await gamePage.getByRole("button", { name: "Switch to nq" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Switch the game to nq?").waitFor();
    await dialog.getByText("Nobody is dropped.").waitFor();
    await dialog.getByText(/Admin tools: Admin levels/).waitFor();
    await dialog.getByRole("button", { name: "Switch", exact: true }).click();
    await page.getByText("Switched to nq").waitFor();
    assert.equal((await call(page, "GET", "/game/mods")).body.meta.current, "nq");
    // Away from the pages that read the game while it starts.
    await page.evaluate(() => (location.hash = "#/masters"));
    const started = await call(page, "POST", "/process/start");
    assert.equal(started.status, 200, JSON.stringify(started.body));
    // The game answers, then its console (the remote-console password comes
    // after the start): asked from here, not from the page, whose failed
    // requests count as problems.
    const cookie = (await page.context().cookies()).map((c) => c.name + "=" + c.value).join("; ");
    await zarvo.waitFor(async () => (await fetch(zarvo.url + "api/v1/game/control", { headers: { cookie } })).status === 200, "the game on nq");

    // A level for an admin who is not on the server, by GUID, from the
    // players page seen before the switch: it reads the levels again.
    await page.evaluate(() => (location.hash = "#/players"));
    await page.getByRole("button", { name: "Details of Old Friend" }).click();
    const details = page.getByRole("dialog");
    await details.getByRole("combobox", { name: "Admin level" }).selectOption("5");
    await details.getByRole("button", { name: "Set level" }).click();
    await page.getByText("Level 5 given to Old Friend").waitFor();
    const friend = (await call(page, "GET", "/players")).body.results.find((p) => p.guid === OLD_FRIEND);
    assert.equal(friend.level, 5);

    // No Quarter's levels, with their flags.
    await page.evaluate(() => (location.hash = "#/levels"));
    const regular = page.locator("section[aria-labelledby=levels-title] tbody tr", { hasText: "Regular" });
    await regular.waitFor();
    assert.equal(await regular.getByText("x", { exact: true }).getAttribute("class"), "token token-unknown");
    assert.match(await regular.getByText("C", { exact: true }).getAttribute("title"), /commands: time/);
    await page.getByRole("heading", { name: "Privileges" }).waitFor();
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: join(shots, `levels-nq-${width}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1280, height: 900 });

    // No Quarter's game page: team actions, war modes, custom commands.
    await page.evaluate(() => (location.hash = "#/game"));
    await page.getByRole("button", { name: "Run !rules" }).waitFor();
    await page.getByRole("group", { name: "War modes" }).getByRole("button", { name: "panzers" }).waitFor();
    for (const width of [1280, 360]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: join(shots, `game-nq-${width}.png`), fullPage: true });
    }
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

// The serious and critical violations axe-core finds on the page.
async function axe(page) {
  // Evaluated by the test, not through a script element the page's policy
  // would refuse.
  await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    return await axe.run(document, { resultTypes: ["violations"] });
  });
  return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
}
