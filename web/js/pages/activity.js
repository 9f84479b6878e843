// Activity: the audit trail, newest first: who changed what, from where,
// and how it went; the kicks and bans of the mod's admins in the game too.
// The filter is the server's (?q=), so that it reaches past the page shown.
import { api } from "../api.js";
import { onRefresh } from "../refresh.js";

const LIMIT = 200;

export function activity() {
  return {
    search: "",
    list: [],
    count: 0,
    loaded: false,
    error: "",

    init() {
      onRefresh("activity", () => this.load());
      this.$watch("search", () => this.load());
    },

    async load() {
      const q = this.search.trim();
      let path = "/audit?limit=" + LIMIT;
      if (q) path += "&q=" + encodeURIComponent(q);
      try {
        const page = await api("GET", path);
        // An answer to an older filter is not shown over a newer one.
        if (q !== this.search.trim()) return;
        this.list = page.results ?? [];
        this.count = page.count ?? this.list.length;
        this.error = "";
      } catch (e) {
        this.error = e.message;
      }
      this.loaded = true;
    },

    failedEntry(e) {
      return typeof e.status === "number" && e.status >= 400;
    },
    result(e) {
      if (e.source === "game") return "In the game";
      if (e.source === "zarvo") return e.error ? "Failed" : "Done";
      if (typeof e.status !== "number") return "";
      return this.failedEntry(e) ? "Failed (" + e.status + ")" : "Done (" + e.status + ")";
    },
    who(e) {
      if (e.who) return e.who;
      if (e.source === "game") return "A player";
      // A visitor's sign-in tries of a minute, summarised: the name the
      // visitor gave is not who the visitor is.
      if (e.count) {
        const named = e.user ? ' naming "' + e.user + '"' : "";
        return "Anonymous" + named + ", " + e.count + (e.count === 1 ? " try" : " tries");
      }
      return "Anonymous";
    },
    get emptyText() {
      return this.search.trim() ? "No change matches." : "No change recorded yet.";
    },
  };
}
