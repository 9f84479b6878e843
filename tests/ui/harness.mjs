// What the browser tests run against: a demo installation around etsim,
// zarvo serve on a free loopback port with a user, a master server on
// loopback listing the game, and Debian's Chromium, kept off every address
// but loopback.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import dgram from "node:dgram";
import { createRequire } from "node:module";
import { startMaster } from "../../scripts/demo-master.mjs";

export const CHROMIUM = "/usr/bin/chromium";
export const USER = "alice";
export const PASSWORD = "correct horse battery";
// The game's name: colour codes, a doubled caret.
export const SERVER_NAME = "^1Red^7White ^^1x";

// No Quarter's admin levels: flags known and unknown (x), an admin who is
// not on the server, and a custom command.
export const OLD_FRIEND = "0123456789ABCDEF0123456789ABCDEF";
const SHRUBBOT = `[level]
level    = 0
name     = Guest
flags    = a

[level]
level    = 1
name     = ^2Regular
flags    = abC1x

[level]
level    = 5
name     = ^1Boss
flags    = *

[admin]
name     = Old Friend
guid     = ${OLD_FRIEND}
level    = 1
flags    =

[command]
command  = rules
exec     = qsay ^3Read the rules, [1]
desc     = ^3Remind a player of the rules
`;

const source = new URL("../..", import.meta.url).pathname;
const require = createRequire(join(source, "web/package.json"));
export const { chromium } = require("playwright-core");
export const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

function freeUdpPort() {
  return new Promise((resolve) => {
    const s = dgram.createSocket("udp4");
    s.bind(0, "127.0.0.1", () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
  });
}

// Resolves when `child` writes a line holding `text` on standard error;
// rejects when it ends first.
function waitForLine(child, text, lines) {
  return new Promise((resolve, reject) => {
    const found = lines.find((l) => l.includes(text));
    if (found) return resolve(found);
    const onLine = (l) => {
      if (l.includes(text)) {
        child.off("line", onLine);
        resolve(l);
      }
    };
    child.on("line", onLine);
    child.once("exit", (code) => reject(new Error("zarvo ended (" + code + ") before: " + text + "\n" + lines.join("\n"))));
  });
}

export class Zarvo {
  constructor({ zarvo, etsim }) {
    this.zarvoBin = zarvo;
    this.etsim = etsim;
    this.lines = [];
  }

  async start() {
    this.root = mkdtempSync(join(tmpdir(), "zarvo-ui-"));
    const buildDir = join(this.etsim, "..");
    execFileSync(join(source, "scripts/demo-install"), ["--build-dir", buildDir, this.root], { stdio: "ignore" });
    const cfg = join(this.root, "home/etmain/server.cfg");
    // Messages to the players show on the console, for the tests to see.
    writeFileSync(
      cfg,
      readFileSync(cfg, "utf8").replace(/^set sv_hostname .*$/m, `set sv_hostname "${SERVER_NAME}"\nset sim_echo_players 1`),
    );
    writeFileSync(join(this.root, "home/nq/shrubbot.cfg"), SHRUBBOT);
    const users = join(this.root, "users");
    execFileSync(this.zarvoBin, ["passwd", "--users-file", users, USER], { input: PASSWORD + "\n", stdio: ["pipe", "ignore", "ignore"] });
    this.gamePort = await freeUdpPort();
    const game = "127.0.0.1:" + this.gamePort;
    // The master lists the game and an address where nobody answers.
    this.silentAddress = "127.0.0.1:" + (await freeUdpPort());
    this.master = await startMaster("127.0.0.1:0", [game, this.silentAddress]);
    const args = [
      "serve", "--listen", "127.0.0.1:0", "--users-file", users, "--insecure-cookie",
      "--et-base", join(this.root, "base"), "--et-home", join(this.root, "home"),
      "--omnibot-path", join(this.root, "home/omni-bot"), "--ip", "127.0.0.1", "--port", String(this.gamePort),
      "--master", this.master.address, "--public-addr", game, "--masters-interval", "3s", "--poll-interval", "1s",
    ];
    this.child = spawn(this.zarvoBin, args, { stdio: ["ignore", "ignore", "pipe"] });
    let rest = "";
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (chunk) => {
      rest += chunk;
      const parts = rest.split("\n");
      rest = parts.pop();
      for (const l of parts) {
        this.lines.push(l);
        this.child.emit("line", l);
      }
    });
    const line = await waitForLine(this.child, 'msg="API listening"', this.lines);
    this.url = "http://" + /addr=(\S+)/.exec(line)[1].replace(/"/g, "") + "/";
    // The game answers once the monitor's first poll went through.
    await this.waitFor(async () => (await fetch(this.url + "healthz")).status === 200, "the game to answer");
  }

  // Polls `check` until it holds; the reason is told on failure.
  async waitFor(check, what, limitMs = 60000) {
    const end = Date.now() + limitMs;
    for (;;) {
      try {
        if (await check()) return;
      } catch {
        // not yet
      }
      if (Date.now() > end) throw new Error("timed out waiting for " + what + "\n" + this.lines.slice(-30).join("\n"));
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  async stop() {
    if (this.child && this.child.exitCode === null) {
      const ended = new Promise((r) => this.child.once("exit", r));
      this.child.kill("SIGTERM");
      await ended;
    }
    this.master?.close();
    if (this.root) rmSync(this.root, { recursive: true, force: true });
  }
}

// Chromium headless, with every host name but 127.0.0.1 unresolvable and
// its own background services off.
export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--disable-sync",
      "--no-first-run",
      "--disable-component-update",
      "--disable-background-networking",
      "--disable-domain-reliability",
      "--disable-breakpad",
    ],
  });
}
