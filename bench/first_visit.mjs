// A first visit's speed: how long after the start of the navigation the
// server's name is on screen, in Debian's Chromium headless on loopback,
// for zarvo's dashboard and for a static page holding the same name and
// stylesheet, served by a plain file server. Each visit is a fresh browser
// context (nothing cached); the two pages take turns, so that both meet the
// same machine load. Prints both medians and their ratio; the goal is a
// dashboard at most 1.5 times as slow as the static page.
//
//   node bench/first_visit.mjs --zarvo build/bin/zarvo --etsim build/bin/etsim [--visits 8]
//
// Exits 77 (skipped) when /usr/bin/chromium is missing.
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { parseArgs } from "node:util";
import { Zarvo, launchBrowser, CHROMIUM, SERVER_NAME } from "../tests/ui/harness.mjs";

const GOAL = 1.5;
const { values: opts } = parseArgs({
  options: { zarvo: { type: "string" }, etsim: { type: "string" }, visits: { type: "string", default: "8" } },
});
if (!existsSync(CHROMIUM)) {
  console.log("skipped: " + CHROMIUM + " is missing (scripts/setup installs it)");
  process.exit(77);
}
const visits = Number(opts.visits);

// The name as the dashboard shows it once coloured: its text without the
// colour codes (a doubled caret stands for one).
const shown = SERVER_NAME.replace(/\^\^/g, "\0").replace(/\^./g, "").replace(/\0/g, "^");

// A static page with the same name, the same stylesheet (fetched from zarvo
// once, served from here) and the same test id.
function staticPage(css) {
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>zarvo</title>
<link rel="stylesheet" href="app.css"></head><body class="min-h-screen">
<main class="mx-auto w-full max-w-7xl flex-1 px-3 py-5"><div class="card">
<p class="mt-1 text-2xl font-bold text-white" data-testid="server-name">${shown}</p></div></main></body></html>`;
  const server = createServer((req, res) => {
    if (req.url === "/app.css") {
      res.writeHead(200, { "Content-Type": "text/css; charset=utf-8" });
      res.end(css);
    } else {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(html);
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Milliseconds from the navigation's start to the name on screen.
async function visit(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    await page.goto(url, { waitUntil: "commit" });
    const named = await page.waitForFunction(
      (name) => {
        const el = document.querySelector("[data-testid=server-name]");
        return el && el.textContent.includes(name) && el.getClientRects().length > 0 && performance.now();
      },
      "White",
      { polling: "raf" },
    );
    return named.jsonValue();
  } finally {
    await context.close();
  }
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

const zarvo = new Zarvo({ zarvo: opts.zarvo, etsim: opts.etsim });
let browser;
let plain;
try {
  await zarvo.start();
  const css = await (await fetch(zarvo.url + "app.css")).text();
  plain = await staticPage(css);
  const plainUrl = "http://127.0.0.1:" + plain.address().port + "/";
  browser = await launchBrowser();
  // One visit each to warm the browser up, not counted.
  await visit(browser, plainUrl);
  await visit(browser, zarvo.url);
  const times = { static: [], zarvo: [] };
  for (let i = 0; i < visits; i++) {
    times.static.push(await visit(browser, plainUrl));
    times.zarvo.push(await visit(browser, zarvo.url));
  }
  const s = median(times.static);
  const z = median(times.zarvo);
  const fmt = (xs) => xs.map((x) => Math.round(x)).join(" ");
  console.log(`static page: median ${Math.round(s)} ms (${fmt(times.static)})`);
  console.log(`zarvo dashboard: median ${Math.round(z)} ms (${fmt(times.zarvo)})`);
  console.log(`ratio ${(z / s).toFixed(2)} (goal at most ${GOAL}): ${z <= GOAL * s ? "met" : "NOT met"}, ${visits} visits each`);
} finally {
  await browser?.close();
  plain?.close();
  await zarvo.stop();
}
