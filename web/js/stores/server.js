// The server at a glance: status, game statistics, the process (logged in
// only) and the masters report. Reloaded at every refresh.
import Alpine from "../alpine.js";
import { api } from "../api.js";
import { change, failed } from "../change.js";

// Runs a load; answers [value, error text]. A 401 ends the session.
async function attempt(call) {
  try {
    return [await call(), ""];
  } catch (e) {
    if (e.status === 401) failed(e);
    return [null, e.message];
  }
}

export const server = {
  loaded: false,
  status: null,
  statusError: "",
  stats: null,
  statsError: "",
  process: null,
  processError: "",
  masters: null,
  mastersError: "",

  async load() {
    const signedIn = Alpine.store("session").signedIn;
    const [status, stats, masters, process] = await Promise.all([
      attempt(() => api("GET", "/status")),
      attempt(() => api("GET", "/game/stats")),
      attempt(() => api("GET", "/masters")),
      signedIn ? attempt(() => api("GET", "/process")) : Promise.resolve([null, ""]),
    ]);
    [this.status, this.statusError] = status;
    [this.stats, this.statsError] = stats;
    [this.masters, this.mastersError] = masters;
    [this.process, this.processError] = process;
    this.loaded = true;
  },

  get answers() {
    return this.stats !== null;
  },
  // The people playing: the game's count of humans when it tells one
  // (Omni-bot says how many players are its bots); every player when no
  // Omni-bot runs; null when bots may be among the players uncounted.
  get humans() {
    const p = this.stats?.players;
    if (!p) return 0;
    if (typeof p.humans === "number") return p.humans;
    return this.stats.omnibot?.enabled ? null : p.total;
  },
  // A sentence on the people playing: "3 players <what>", or that nobody
  // plays.
  players(what) {
    let n = this.humans;
    let who = "";
    if (n === null) {
      n = this.stats.players.total;
      who = ", bots included,";
    }
    if (!n) return "Nobody is playing right now.";
    return n + (n === 1 ? " player" : " players") + who + " " + what;
  },
  // Restarts the game server once the administrator confirms it.
  restart() {
    Alpine.store("confirm").ask({
      title: "Restart the game server?",
      message: "The game server stops and starts again with the current settings and files.",
      points: [this.players("will be dropped and can reconnect."), "The map starts over."],
      button: "Restart",
      danger: true,
      action: () => change(() => api("POST", "/process/restart"), "Server restarting"),
    });
  },
  // The masters' list meta record.
  get mastersMeta() {
    return this.masters?.meta ?? null;
  },
};
