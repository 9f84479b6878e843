// The server at a glance: status, game statistics, the process (logged in
// only) and the masters report. Reloaded at every refresh.
import Alpine from "../alpine.js";
import { api } from "../api.js";
import { failed } from "../change.js";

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
  // The masters' list meta record.
  get mastersMeta() {
    return this.masters?.meta ?? null;
  },
};
