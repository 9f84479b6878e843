// The dashboard: the server at a glance, the process, game, masters and
// players cards; logged in, start/restart/stop and the lock switch; under
// them the server's history (serverhistory.js).
import Alpine from "../alpine.js";
import { api } from "../api.js";
import { change, failed } from "../change.js";
import { onRefresh } from "../refresh.js";
import { historyPart } from "./serverhistory.js";

export function dashboard() {
  return {
    ...historyPart(),
    lock: null, // {locked, password}
    lockBusy: false,

    init() {
      onRefresh("dashboard", () => this.load());
    },

    async load() {
      await Promise.all([this.loadLock(), this.loadHistory()]);
    },

    async loadLock() {
      if (!Alpine.store("session").signedIn) {
        this.lock = null;
        return;
      }
      try {
        this.lock = await api("GET", "/game/lock");
      } catch (e) {
        if (e.status === 401) failed(e);
        this.lock = null;
      }
    },

    get teams() {
      const t = Alpine.store("server").stats?.teams;
      if (!t) return [];
      const parts = [
        { key: "axis", label: "Axis", count: t.axis },
        { key: "allies", label: "Allies", count: t.allies },
        { key: "spectators", label: "Spectators", count: t.spectators },
        { key: "connecting", label: "Connecting", count: t.connecting },
      ];
      const total = parts.reduce((n, p) => n + p.count, 0);
      return parts.map((p) => ({ ...p, share: total ? (100 * p.count) / total : 0 }));
    },

    start() {
      change(() => api("POST", "/process/start"), "Server starting");
    },
    restart() {
      Alpine.store("server").restart();
    },
    stop() {
      Alpine.store("confirm").ask({
        title: "Stop the game server?",
        message: "The game server stops and stays stopped until started again.",
        points: [Alpine.store("server").players("will be dropped.")],
        button: "Stop",
        danger: true,
        action: () => change(() => api("POST", "/process/stop"), "Server stopped"),
      });
    },
    async toggleLock() {
      if (this.lockBusy || !this.lock) return;
      this.lockBusy = true;
      const locking = !this.lock.locked;
      await change(
        async () => {
          this.lock = await api("POST", locking ? "/game/lock" : "/game/unlock");
        },
        locking ? "Server locked" : "Server open to everyone",
      );
      this.lockBusy = false;
    },
  };
}
