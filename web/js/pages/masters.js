// Masters: this server's card, the servers the master servers list, and
// the details of one server.
import Alpine from "../alpine.js";
import { api, withOrdering } from "../api.js";
import { failed } from "../change.js";
import { onRefresh } from "../refresh.js";

const PAGE = 50;

// Labels of the rules shown first in a server's details.
const RULES = [
  ["mapname", "Map"], ["gamename", "Mod"], ["g_gametype", "Game type"], ["timelimit", "Time limit"],
  ["sv_maxclients", "Slots"], ["g_needpass", "Password"], ["sv_punkbuster", "PunkBuster"],
  ["g_antilag", "Antilag"], ["g_friendlyFire", "Friendly fire"], ["version", "Version"],
];

export function masters() {
  return {
    rows: [],
    loaded: false,
    error: "",
    ordering: "",
    // The sortable columns: [ordering name, title] (pages/parts/sort-head.html).
    columns: [["name", "Server"], ["map", "Map"], ["mod", "Mod"], ["players", "Players"], ["address", "Address"]],
    search: "",
    onlineOnly: true,
    withHumans: false,
    limit: PAGE,
    open: null, // address of the details dialog
    details: null,
    detailsError: "",

    init() {
      onRefresh("masters", () => this.load());
    },

    async load() {
      try {
        const list = await api("GET", withOrdering("/masters", this.ordering));
        this.rows = list.results;
        this.error = "";
      } catch (e) {
        if (e.status === 401) failed(e);
        this.error = e.message;
      }
      this.loaded = true;
      if (this.open) this.loadDetails();
    },

    sortBy(ordering) {
      this.ordering = ordering;
      this.load();
    },

    get meta() {
      return Alpine.store("server").masters?.meta ?? null;
    },
    get filtered() {
      const q = this.search.trim().toLowerCase();
      return this.rows.filter((s) => {
        if (this.onlineOnly && !s.online) return false;
        if (this.withHumans && !(s.humans > 0)) return false;
        if (!q) return true;
        return [s.name, s.address, s.map, s.mod].some((v) => (v ?? "").toLowerCase().includes(q));
      });
    },
    get shown() {
      return this.filtered.slice(0, this.limit);
    },
    more() {
      this.limit += PAGE;
    },
    get emptyText() {
      return this.rows.length ? "No server matches." : "The master servers list no server.";
    },
    masterCount(s) {
      return Array.isArray(s.masters) ? s.masters.length : s.masters ?? 0;
    },

    show(s) {
      this.open = s.address;
      this.details = null;
      this.detailsError = "";
      this.loadDetails();
    },
    close() {
      this.open = null;
    },
    async loadDetails() {
      const address = this.open;
      try {
        const d = await api("GET", "/masters/servers/" + encodeURIComponent(address));
        if (this.open === address) {
          this.details = d;
          this.detailsError = "";
        }
      } catch (e) {
        if (this.open === address) this.detailsError = e.status === 504 ? "The server doesn't answer." : e.message;
      }
    },
    get openRow() {
      return this.rows.find((s) => s.address === this.open) ?? { address: this.open };
    },
    get detailPlayers() {
      const rank = { axis: 0, allies: 1, spectator: 2, connecting: 3 };
      return [...(this.details?.players ?? [])].sort((a, b) => (rank[a.team] ?? 4) - (rank[b.team] ?? 4) || b.score - a.score);
    },
    get rules() {
      const cvars = this.details?.cvars ?? {};
      return RULES.filter(([k]) => cvars[k] !== undefined).map(([k, label]) => ({ key: k, label, value: cvars[k] }));
    },
    get cvars() {
      const cvars = this.details?.cvars ?? {};
      return Object.keys(cvars).filter((k) => k !== "P").sort((a, b) => a.localeCompare(b)).map((k) => ({ key: k, value: cvars[k] }));
    },
    get connectCommand() {
      return "/connect " + this.open;
    },
  };
}
