// Players: who is online for everyone; logged in, everyone the admin
// system and the address book know, with filters, a search and a details
// dialog with the actions on one player and its history (playerhistory.js).
import Alpine from "../alpine.js";
import { api, withOrdering } from "../api.js";
import { change, failed } from "../change.js";
import { onRefresh } from "../refresh.js";
import { stripColors } from "../etcolors.js";
import { profilePart } from "./playerhistory.js";

const ACTION_GROUPS = [
  { title: "Team", ids: ["put_axis", "put_allies", "put_spectator"] },
  { title: "Discipline", ids: ["warn", "mute", "unmute"] },
];
const ACTION_LABELS = {
  put_axis: "Put in Axis", put_allies: "Put in Allies", put_spectator: "Put in spectators",
};

function actionLabel(id) {
  return ACTION_LABELS[id] ?? id.charAt(0).toUpperCase() + id.slice(1).replace(/_/g, " ");
}

export const BAN_DURATIONS = [
  { minutes: 60, label: "1 hour" },
  { minutes: 1440, label: "1 day" },
  { minutes: 10080, label: "1 week" },
  { minutes: 43200, label: "30 days" },
  { minutes: 0, label: "Permanent" },
];

export function players() {
  return {
    ...profilePart(),
    rows: [],
    loaded: false,
    error: "",
    ordering: "",
    filter: "all",
    search: "",
    connected: null,
    open: null, // the record of the details dialog
    levelChoice: "",
    kickReason: "",
    kickBar: 300, // seconds the engine keeps a kicked player out, without an admin system
    warnReason: "",
    ban: { open: false, reason: "", minutes: 1440 },
    adminLoaded: false,
    liveOnly: "", // why the merged list is not there

    init() {
      onRefresh("players", () => this.load());
      this.$watch("$store.session.signedIn", () => {
        this.rows = [];
        this.loaded = false;
        this.error = "";
        this.adminLoaded = false;
        this.liveOnly = "";
      });
      // The levels, bans and game state are read again at each visit: a mod
      // switched meanwhile brings other levels and player actions.
      this.$watch("$store.router.page", (page) => {
        if (page !== "players") this.adminLoaded = false;
      });
    },

    // The sortable columns: [ordering name, title] (pages/parts/sort-head.html).
    get columns() {
      const shown = [["name", "Player"], ["team", "Team"], ["score", "Score"], ["ping", "Ping"]];
      return this.admin ? [...shown, ["level", "Level"], ["guid", "GUID"]] : shown;
    },
    get admin() {
      return Alpine.store("session").signedIn;
    },

    async load() {
      const admin = this.admin;
      try {
        if (admin && !this.adminLoaded) {
          this.adminLoaded = true;
          await Promise.all([Alpine.store("admin").load(), Alpine.store("bans").load(), Alpine.store("game").load()]);
        }
        let list = null;
        // (Asked again: the session may have ended meanwhile.)
        if (this.admin && !this.liveOnly) {
          try {
            list = await api("GET", withOrdering("/players", this.ordering));
          } catch (e) {
            // A server without the merged list: the live one, with a note.
            if (e.status !== 501) throw e;
            this.liveOnly = e.message;
          }
        }
        if (!list) {
          list = await api("GET", withOrdering("/game/players", this.ordering));
          list.results = list.results.map((p) => ({ ...p, connected: true }));
        }
        this.rows = list.results;
        this.connected = list.meta?.connected ?? null;
        this.error = "";
        if (this.open) this.reopen();
      } catch (e) {
        if (e.status === 401) failed(e);
        this.error = e.message;
        this.rows = [];
      }
      this.loaded = true;
    },

    sortBy(ordering) {
      this.ordering = ordering;
      this.load();
    },

    // Filters with their counts (logged in).
    get filters() {
      const r = this.rows;
      return [
        { id: "all", label: "All", count: r.length },
        { id: "online", label: "Online", count: r.filter((p) => p.connected).length },
        { id: "level", label: "With a level", count: r.filter((p) => p.level !== undefined).length },
        { id: "humans", label: "Humans", count: r.filter((p) => !p.bot).length },
      ];
    },

    get shown() {
      const q = this.search.trim().toLowerCase();
      return this.rows.filter((p) => {
        if (this.admin) {
          if (this.filter === "online" && !p.connected) return false;
          if (this.filter === "level" && p.level === undefined) return false;
          if (this.filter === "humans" && p.bot) return false;
        }
        if (!q) return true;
        return stripColors(p.name).toLowerCase().includes(q) || (p.guid ?? "").toLowerCase().includes(q);
      });
    },

    get emptyText() {
      if (this.rows.length) return "No player matches.";
      return this.admin ? "No player known yet." : "Nobody is playing right now.";
    },

    key(p) {
      return p.guid || "slot" + (p.session?.slot ?? p.slot) + p.name;
    },
    slot(p) {
      return p.session?.slot ?? p.slot;
    },
    team(p) {
      return p.session?.team ?? p.team ?? "";
    },
    score(p) {
      return p.session?.score ?? p.score;
    },
    ping(p) {
      return p.session?.ping ?? p.ping;
    },
    // The player's id in paths: the slot when connected, else the GUID.
    id(p) {
      return p.connected && this.slot(p) >= 0 ? String(this.slot(p)) : p.guid;
    },

    // The details dialog.
    show(p) {
      this.open = p;
      this.levelChoice = String(p.level ?? 0);
      this.kickReason = "";
      this.kickBar = 300;
      this.warnReason = "";
      this.forgetProfile();
      if (this.admin && p.guid) this.loadProfile(p.guid);
    },
    reopen() {
      const k = this.key(this.open);
      const fresh = this.rows.find((p) => this.key(p) === k);
      if (fresh) this.open = fresh;
    },
    close() {
      this.open = null;
      this.forgetProfile();
    },

    // The level menu: the defined levels and the player's own.
    get levelOptions() {
      const levels = Alpine.store("admin").levels.map((l) => ({ level: l.level, name: stripColors(l.name ?? "") }));
      const own = this.open?.level;
      if (own !== undefined && !levels.some((l) => l.level === own)) levels.push({ level: own, name: "" });
      if (!levels.some((l) => l.level === 0)) levels.push({ level: 0, name: "" });
      return levels.sort((a, b) => a.level - b.level);
    },
    get actionGroups() {
      const ids = Alpine.store("game").playerActions;
      const groups = ACTION_GROUPS.map((g) => ({ title: g.title, actions: g.ids.filter((id) => ids.includes(id)) }));
      const known = ACTION_GROUPS.flatMap((g) => g.ids);
      groups.push({ title: "Fun", actions: ids.filter((id) => !known.includes(id)) });
      return groups.filter((g) => g.actions.length).map((g) => ({ ...g, actions: g.actions.map((id) => ({ id, label: actionLabel(id) })) }));
    },
    get theBan() {
      return this.open ? Alpine.store("bans").of(this.open) : null;
    },
    get canGod() {
      return Alpine.store("game").hasGod && !!this.open?.guid;
    },
    get isGod() {
      return Alpine.store("game").isGod(this.open?.guid);
    },

    setLevel() {
      const p = this.open;
      const level = Number(this.levelChoice);
      const path = "/players/" + encodeURIComponent(this.id(p)) + "/level";
      change(
        () => (level === 0 ? api("DELETE", path) : api("PUT", path, { level })),
        level === 0 ? "Level removed from " + stripColors(p.name) : "Level " + level + " given to " + stripColors(p.name),
      );
    },
    kick() {
      const p = this.open;
      const body = Alpine.store("admin").none
        ? { seconds: Number(this.kickBar) }
        : this.kickReason.trim()
          ? { reason: this.kickReason.trim() }
          : undefined;
      change(() => api("POST", "/players/" + this.slot(p) + "/kick", body), stripColors(p.name) + " kicked");
    },
    runAction(id) {
      const p = this.open;
      const body = id === "warn" ? { reason: this.warnReason.trim() } : undefined;
      change(() => api("POST", "/players/" + this.slot(p) + "/actions/" + encodeURIComponent(id), body), actionLabel(id) + ": " + stripColors(p.name));
    },
    toggleGod() {
      const p = this.open;
      const on = !this.isGod;
      change(
        () => api(on ? "PUT" : "DELETE", "/players/" + encodeURIComponent(p.guid) + "/god"),
        (on ? "God mode on for " : "God mode off for ") + stripColors(p.name),
      );
    },
    unstuck() {
      const p = this.open;
      change(() => api("POST", "/players/" + this.slot(p) + "/unstuck"), stripColors(p.name) + " unstuck");
    },
    openBan() {
      this.ban = { open: true, reason: "", minutes: 1440 };
    },
    closeBan() {
      this.ban.open = false;
    },
    async submitBan() {
      const p = this.open;
      const ok = await change(
        () => api("POST", "/players/" + encodeURIComponent(this.id(p)) + "/ban", { reason: this.ban.reason.trim(), minutes: Number(this.ban.minutes) }),
        stripColors(p.name) + " banned",
      );
      if (ok) {
        this.ban.open = false;
        Alpine.store("bans").load();
      }
    },
    liftBan() {
      const b = this.theBan;
      Alpine.store("confirm").ask({
        title: "Lift the ban on " + b.ip + "?",
        message: "Players from this address can join again.",
        button: "Lift the ban",
        danger: true,
        action: async () => {
          await change(() => api("DELETE", "/bans/" + encodeURIComponent(b.ip)), "Ban on " + b.ip + " lifted");
          Alpine.store("bans").load();
        },
      });
    },
    durations: BAN_DURATIONS,
  };
}
