// Bans: zarvo's bans with where they are in force, the players last seen at
// each address, and the lift; the game's and the relay's errors on top.
import Alpine from "../alpine.js";
import { api } from "../api.js";
import { change, failed } from "../change.js";
import { onRefresh } from "../refresh.js";
import { stripColors } from "../etcolors.js";

const SOURCES = { zarvo: "zarvo", game: "the game", relay: "the relay" };

export function bans() {
  return {
    search: "",
    show: "all", // all, pending

    init() {
      onRefresh("bans", () => this.load());
    },

    async load() {
      try {
        await Alpine.store("bans").load();
      } catch (e) {
        failed(e);
      }
    },

    get store() {
      return Alpine.store("bans");
    },
    // A ban not yet in force everywhere it should be.
    pending(b) {
      return !b.game || b.relay === false;
    },
    get filters() {
      const l = this.store.list;
      return [
        { id: "all", label: "All", count: l.length },
        { id: "pending", label: "Not applied everywhere", count: l.filter((b) => this.pending(b)).length },
      ];
    },
    get rows() {
      const q = this.search.trim().toLowerCase();
      return this.store.list.filter((b) => {
        if (this.show === "pending" && !this.pending(b)) return false;
        if (!q) return true;
        const texts = [b.ip, b.reason, b.by, b.name, b.guid, ...(b.players ?? []).flatMap((p) => [stripColors(p.name ?? ""), p.guid])];
        return texts.some((t) => String(t ?? "").toLowerCase().includes(q));
      });
    },
    get emptyText() {
      return this.store.list.length ? "No ban matches." : "Nobody is banned.";
    },
    origin(b) {
      return SOURCES[b.source] ?? b.source ?? "";
    },
    // Where the ban is not in force yet.
    missing(b) {
      const where = [];
      if (!b.game) where.push("the game");
      if (b.relay === false) where.push("the relay");
      return where;
    },
    lift(b) {
      Alpine.store("confirm").ask({
        title: "Lift the ban on " + b.ip + "?",
        message: "Players from this address can join again.",
        points: (b.players ?? []).length ? ["Last seen there: " + b.players.map((p) => stripColors(p.name ?? p.guid)).join(", ") + "."] : [],
        button: "Lift the ban",
        danger: true,
        action: async () => {
          await change(() => api("DELETE", "/bans/" + encodeURIComponent(b.ip)), "Ban on " + b.ip + " lifted");
          await this.load();
        },
      });
    },
  };
}
