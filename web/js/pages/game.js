// Game: the installed mods and the switch, then, when the game answers, its
// name, download server, message of the day, game type, map, announcements,
// team actions, settings, Omni-bot, Lua modules, war modes and custom
// commands. Drafts stay until applied or cancelled; the state comes back
// from the game after every change.
import Alpine from "../alpine.js";
import { api } from "../api.js";
import { change, failed } from "../change.js";
import { onRefresh } from "../refresh.js";

const ACTION_LABELS = {
  restart: "Restart the map", next: "Next map", shuffle: "Shuffle the teams", swap: "Swap the teams",
  lock_teams: "Lock the teams", unlock_teams: "Unlock the teams", pause: "Pause", unpause: "Resume",
};
// Actions that disturb the players ask first.
const CONFIRMED = {
  restart: ["Restart the map?", "The map starts over: scores and objectives are reset."],
  next: ["Load the next map?", "The game leaves this map for the next one of the rotation."],
  shuffle: ["Shuffle the teams?", "Players are spread over the teams again; the map restarts."],
  swap: ["Swap the teams?", "Axis become Allies and Allies Axis; the map restarts."],
};
const BOT_LABELS = {
  min_bots: "Fewest bots", max_bots: "Most bots", difficulty: "Difficulty", move_skill: "Movement skill",
  balance_teams: "Balance the teams",
};
const SETTING_LABELS = {
  gravity: "Gravity", speed: "Speed", knockback: "Knockback", friendly_fire: "Friendly fire",
  timelimit: "Time limit (minutes)", double_jump: "Double jump", double_jump_height: "Double jump height",
};
const TYPE_LABELS = { objective: "Objective", stopwatch: "Stopwatch", campaign: "Campaign", lms: "Last man standing" };
const ADMIN_TOOLS = {
  shrubbot: "Admin levels, kicks, bans and custom commands through its shrubbot file",
  jaymod: "Admin levels, kicks and bans through Jaymod's own files",
};

function labelOf(table, id) {
  return table[id] ?? id.charAt(0).toUpperCase() + id.slice(1).replace(/_/g, " ");
}

// The step of a number field with `decimals` digits after the point.
export function stepOf(decimals) {
  return decimals > 0 ? (1 / 10 ** decimals).toFixed(decimals) : "1";
}

export function game() {
  return {
    name: null, // drafts: null means the game's value
    motd: null,
    download: null,
    type: null,
    settings: {},
    bots: {},
    war: null,
    args: {},
    mapSearch: "",
    announce: { message: "", where: "chat" },
    check: null, // the download check's answer
    checkError: "",
    checking: false,

    init() {
      onRefresh("game", () => this.load());
    },

    get store() {
      return Alpine.store("game");
    },
    get c() {
      return this.store.control;
    },

    async load() {
      try {
        await this.store.loadIfOld();
      } catch (e) {
        failed(e);
      }
    },

    // A change to the game: the notice, and the state reloaded at once.
    async apply(label, call, notice) {
      if (this.store.busy) return false;
      this.store.busy = label;
      try {
        return await change(async () => {
          try {
            return await call();
          } finally {
            this.store.stale();
          }
        }, notice);
      } finally {
        this.store.busy = "";
      }
    },

    // Mods.
    switchMod(m) {
      const running = Alpine.store("server").status?.process !== "stopped";
      const tools = ADMIN_TOOLS[m.admin] ?? "No admin system zarvo knows: no admin levels; bans go through the game's IP filter";
      Alpine.store("confirm").ask({
        title: "Switch the game to " + m.name + "?",
        message: running ? "The game server restarts with the new mod." : "The game server is stopped: the new mod runs at its next start.",
        change: { from: this.store.current || "none", to: m.name },
        points: [running ? Alpine.store("server").players("will be dropped and can reconnect.") : "Nobody is dropped.", "Admin tools: " + tools + "."],
        button: "Switch",
        danger: running,
        action: () => this.apply("mod", () => api("PUT", "/game/mod", { name: m.name }), "Switched to " + m.name),
      });
    },
    adminOf(m) {
      return m.admin ? "Admin system: " + m.admin : "No admin system";
    },

    // Server name.
    get nameShown() {
      return this.name ?? this.c?.name?.value ?? "";
    },
    saveName() {
      const value = this.nameShown.trim();
      this.apply("name", () => api("PUT", "/game/name", { name: value }), "Server name set").then((ok) => ok && (this.name = null));
    },
    resetName() {
      this.apply("name", () => api("DELETE", "/game/name"), "Server name back to the configuration's").then((ok) => ok && (this.name = null));
    },

    // Download server.
    get downloadShown() {
      return this.download ?? this.c?.download?.url ?? "";
    },
    async saveDownload() {
      const url = this.downloadShown.trim();
      const ok = await this.apply("download", () => api("PUT", "/game/download", { url }), url ? "Download server set" : "Downloads turned off");
      if (ok) {
        this.download = null;
        this.runCheck();
      }
    },
    async resetDownload() {
      const ok = await this.apply("download", () => api("DELETE", "/game/download"), "Download server back to the configuration's");
      if (ok) {
        this.download = null;
        this.runCheck();
      }
    },
    async runCheck() {
      this.checking = true;
      try {
        this.check = await api("GET", "/game/download/check");
        this.checkError = "";
      } catch (e) {
        if (e.status === 401) failed(e);
        this.check = null;
        this.checkError = e.message;
      }
      this.checking = false;
    },

    // Message of the day.
    get motdShown() {
      return this.motd ?? [...(this.c?.motd?.lines ?? ["", "", "", "", "", ""])];
    },
    editMotd(i, value) {
      const lines = [...this.motdShown];
      lines[i] = value;
      this.motd = lines;
    },
    saveMotd() {
      const lines = this.motdShown;
      this.apply("motd", () => api("PUT", "/game/motd", { lines }), "Message of the day set").then((ok) => ok && (this.motd = null));
    },
    resetMotd() {
      this.apply("motd", () => api("DELETE", "/game/motd"), "Message of the day back to the configuration's").then((ok) => ok && (this.motd = null));
    },

    // Game type.
    typeLabel(id) {
      return id ? labelOf(TYPE_LABELS, id) : "Unknown";
    },
    get typeShown() {
      return this.type ?? this.c?.type?.current ?? "";
    },
    setType() {
      const to = this.typeShown;
      Alpine.store("confirm").ask({
        title: "Play " + this.typeLabel(to) + "?",
        message: "The map starts over at once under the new game type.",
        change: { from: this.typeLabel(this.c?.type?.current), to: this.typeLabel(to) },
        points: [Alpine.store("server").players("lose their scores on this map."), "The choice is kept for the next launches, with the rotation."],
        button: "Change the game type",
        danger: true,
        action: () => this.apply("type", () => api("PUT", "/game/type", { type: to }), "Game type: " + this.typeLabel(to)).then((ok) => ok && (this.type = null)),
      });
    },
    resetType() {
      this.apply("type", () => api("DELETE", "/game/type"), "The configuration's rotation comes back at the next launch");
    },

    // Map.
    get maps() {
      const q = this.mapSearch.trim().toLowerCase();
      return (this.c?.map?.installed ?? []).filter((m) => !q || m.toLowerCase().includes(q));
    },
    loadMap(name) {
      Alpine.store("confirm").ask({
        title: "Load " + name + "?",
        message: "The game leaves the current map at once; the rotation goes on from where it was.",
        change: { from: this.c?.map?.current ?? "", to: name },
        points: [Alpine.store("server").players("lose their scores on this map.")],
        button: "Load the map",
        danger: true,
        action: () => this.apply("map", () => api("POST", "/game/map", { name }), "Loading " + name),
      });
    },

    // Team and map actions.
    actionLabel(id) {
      return labelOf(ACTION_LABELS, id);
    },
    get teamActions() {
      return (this.c?.features?.actions ?? []).filter((id) => id !== "restart" && id !== "next");
    },
    action(id) {
      const run = () => this.apply("action", () => api("POST", "/game/actions/" + encodeURIComponent(id)), this.actionLabel(id) + ": done");
      const ask = CONFIRMED[id];
      if (!ask) return run();
      Alpine.store("confirm").ask({
        title: ask[0],
        message: ask[1],
        points: [Alpine.store("server").players("are on the server.")],
        button: this.actionLabel(id),
        danger: true,
        action: run,
      });
    },

    // Announcement.
    async sendAnnounce() {
      const message = this.announce.message.trim();
      if (!message) return;
      const ok = await this.apply("announce", () => api("POST", "/game/announce", { message, where: this.announce.where }), "Announced");
      if (ok) this.announce.message = "";
    },

    // Settings.
    settingLabel(s) {
      return labelOf(SETTING_LABELS, s.id);
    },
    shown(s) {
      return this.settings[s.id] ?? s.value;
    },
    step(s) {
      return stepOf(s.decimals ?? 0);
    },
    // What a reset goes back to.
    backTo(s) {
      if (s.kind === "bool") return s.initial === "1" ? "on" : "off";
      return s.initial === "" ? "nothing" : s.initial;
    },
    toggleSetting(s) {
      const value = s.value === "1" ? "0" : "1";
      this.apply("setting", () => api("PUT", "/game/settings/" + encodeURIComponent(s.id), { value }), this.settingLabel(s) + (value === "1" ? " on" : " off"));
    },
    saveSetting(s) {
      const value = String(this.shown(s)).trim();
      this.apply("setting", () => api("PUT", "/game/settings/" + encodeURIComponent(s.id), { value }), this.settingLabel(s) + " set to " + value).then(
        (ok) => ok && delete this.settings[s.id],
      );
    },
    resetSetting(s) {
      this.apply("setting", () => api("DELETE", "/game/settings/" + encodeURIComponent(s.id)), this.settingLabel(s) + " back to " + this.backTo(s)).then(
        (ok) => ok && delete this.settings[s.id],
      );
    },

    // Omni-bot.
    botLabel(b) {
      return labelOf(BOT_LABELS, b.id);
    },
    botShown(b) {
      return this.bots[b.id] ?? b.value;
    },
    setBot(b, value) {
      this.apply("bots", () => api("PUT", "/game/bots/" + encodeURIComponent(b.id), { value: String(value).trim() }), this.botLabel(b) + ": " + value).then(
        (ok) => ok && delete this.bots[b.id],
      );
    },

    // Lua modules.
    moduleText(m) {
      if (!m.enabled) return "Turned off: the game drops it at the next map.";
      if (m.loaded) return "The game runs it on this map.";
      return "Listed: the game loads it at the next map (it takes a No Quarter built with Lua).";
    },
    toggleModule(m) {
      const enabled = !m.enabled;
      this.apply("module", () => api("PUT", "/game/modules/" + encodeURIComponent(m.id), { enabled }), m.file + (enabled ? " turned on" : " turned off"));
    },

    // War modes.
    get warShown() {
      return this.war ?? [...(this.c?.war?.modes ?? [])];
    },
    warOn(mode) {
      return this.warShown.includes(mode);
    },
    pickWar(mode) {
      const now = this.warShown;
      if (this.c?.war?.exclusive) this.war = now.includes(mode) ? [] : [mode];
      else this.war = now.includes(mode) ? now.filter((m) => m !== mode) : [...now, mode];
    },
    get warDirty() {
      const a = [...this.warShown].sort().join(" ");
      return this.war !== null && a !== [...(this.c?.war?.modes ?? [])].sort().join(" ");
    },
    setWar(modes) {
      this.apply("war", () => api("PUT", "/game/war", { modes }), modes.length ? "War: " + modes.join(", ") : "War turned off").then((ok) => ok && (this.war = null));
    },

    // Custom commands.
    arg(cmd, i) {
      return this.args[cmd.name]?.[i] ?? "";
    },
    setArg(cmd, i, value) {
      const list = Array.from({ length: cmd.params }, (_, j) => this.arg(cmd, j));
      list[i] = value;
      this.args[cmd.name] = list;
    },
    runCommand(cmd) {
      const args = Array.from({ length: cmd.params }, (_, i) => this.arg(cmd, i).trim());
      this.apply("command", () => api("POST", "/game/commands/" + encodeURIComponent(cmd.name), { args }), "!" + cmd.name + " sent").then(
        (ok) => ok && delete this.args[cmd.name],
      );
    },
  };
}
