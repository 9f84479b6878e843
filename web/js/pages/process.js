// Process: what needs a restart, the process state and resources, the
// install checks and the console's last lines (filter, follow, pause).
import Alpine from "../alpine.js";
import { api } from "../api.js";
import { change, failed } from "../change.js";
import { onRefresh } from "../refresh.js";
import { onEvent } from "../live.js";
import { dateTime } from "../format.js";

export const TAIL_SIZES = [100, 200, 500, 1000];

// The daily restart in a sentence: when it comes, or why it waits.
export function scheduleText(s) {
  if (!s) return "";
  const on = s.humans + (s.humans === 1 ? " player" : " players") + " on";
  let text = "Next " + dateTime(s.next) + " (daily at " + s.at + " once nobody plays)";
  if (s.state === "postponed") text = "Postponed: " + on + "; at the latest " + dateTime(s.until);
  if (s.state === "announced") text = "At " + dateTime(s.until) + " with " + on + ", who were told";
  return s.last_error ? text + ". The last one failed: " + s.last_error : text;
}

// One sentence per restart reason; an unknown kind is shown as it is.
export function reasonText(r) {
  switch (r.kind) {
    case "omnibot_installed":
      return "Omni-bot was installed since the game started: the bots come with a restart.";
    case "omnibot_removed":
      return "Omni-bot was removed since the game started: the game still runs it until a restart.";
    case "options_changed":
      return "The launch options changed since the game started (a mod switch or zarvo's flags).";
    case "file_updated":
      return "The file " + (r.file || "?") + " was updated on disk; the game still runs the old one.";
    default:
      return r.kind + (r.file ? " (" + r.file + ")" : "");
  }
}

// The kind of a console line, for its colour. Chat, kills and connection
// events are told by how the line begins (after ET: Legacy's time stamp),
// first, so that what a player writes or is named never turns a line red.
const STAMP = String.raw`^\s*(?:\d+\s+)?`;
const CHAT = new RegExp(STAMP + String.raw`(?:say|sayteam|saybuddy|tell|vsay|vsay_team|Kill|Obituary)\s*:`, "i");
const CONNECTION = new RegExp(STAMP + String.raw`(?:ClientConnect|ClientBegin|ClientDisconnect|ClientUserinfoChanged|Userinfo)\b`);
export function lineKind(line) {
  if (CHAT.test(line)) return "chat";
  if (CONNECTION.test(line)) return "connection";
  if (/\b(?:error|fatal|failed|failure|can't|couldn't)\b/i.test(line)) return "error";
  if (/\bwarning\b/i.test(line)) return "warning";
  if (/\b(?:connected|disconnected|timed out)\b/i.test(line)) return "connection";
  return "";
}

export function process() {
  return {
    sizes: TAIL_SIZES,
    lines: [],
    loaded: false,
    error: "",
    tail: 200,
    filter: "",
    follow: true,
    paused: false,
    // zarvo's own remote-console commands echo on the console; left out
    // unless asked for (the log files keep them).
    showMine: false,
    checks: null,
    checksError: "",
    checking: false,
    checkedOnce: false,

    init() {
      onRefresh("process", () => this.load());
      onEvent("console", (e) => this.liveLine(e));
      this.$watch("$store.router.page", (p) => {
        if (p !== "process") this.checkedOnce = false;
      });
    },

    get p() {
      return Alpine.store("server").process;
    },

    async load() {
      const jobs = [];
      if (!this.checkedOnce) {
        this.checkedOnce = true;
        jobs.push(this.runChecks());
      }
      if (!this.paused) jobs.push(this.loadLines());
      await Promise.all(jobs);
    },

    async loadLines() {
      try {
        const list = await api("GET", "/logs?tail=" + this.tail + (this.showMine ? "" : "&mine=hide"));
        if (this.paused) return;
        this.lines = list.results;
        this.error = "";
      } catch (e) {
        if (e.status === 401) failed(e);
        this.error = e.message;
      }
      this.loaded = true;
      if (this.follow) this.$nextTick(() => this.toEnd());
    },

    // A line from the event stream: added at once, unless paused or one of
    // zarvo's own commands' echoes left out.
    liveLine(e) {
      if (this.paused || !this.loaded || (e.mine && !this.showMine)) return;
      this.lines.push(e.line);
      if (this.lines.length > this.tail) this.lines.splice(0, this.lines.length - this.tail);
      if (this.follow) this.$nextTick(() => this.toEnd());
    },

    toEnd() {
      const box = this.$refs.console;
      if (box) box.scrollTop = box.scrollHeight;
    },

    setTail(n) {
      this.tail = Number(n);
      this.loadLines();
    },
    togglePause() {
      this.paused = !this.paused;
      if (!this.paused) this.loadLines();
    },
    toggleMine() {
      this.showMine = !this.showMine;
      this.loadLines();
    },
    toggleFollow() {
      this.follow = !this.follow;
      if (this.follow) this.$nextTick(() => this.toEnd());
    },

    get shown() {
      const q = this.filter.trim().toLowerCase();
      const out = [];
      this.lines.forEach((text, i) => {
        if (!q || text.toLowerCase().includes(q)) out.push({ i, text, kind: lineKind(text) });
      });
      return out;
    },
    lineClass(kind) {
      return { error: "text-red-300", warning: "text-amber-300", connection: "text-sky-300", chat: "text-zinc-500" }[kind] ?? "text-zinc-200";
    },

    async runChecks() {
      this.checking = true;
      try {
        this.checks = await api("GET", "/process/check");
        this.checksError = "";
      } catch (e) {
        if (e.status === 401) failed(e);
        this.checksError = e.message;
      }
      this.checking = false;
    },

    get reasons() {
      return (this.p?.restart_needed ?? []).map(reasonText);
    },
    restart() {
      Alpine.store("server").restart();
    },

    scheduleText,
    exitText(e) {
      if (!e) return "";
      const how = e.signal ? "ended by a signal: " + e.signal : "exit code " + e.code;
      return how + (e.uptime ? " after " + e.uptime : "");
    },
  };
}
