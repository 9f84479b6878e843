// The game-control state (features, settings, map, texts, war, bots, Lua
// modules, god mode, custom commands), the installed mods and the running
// one. Each read of the control costs the game a "cvarlist", so the game
// page reloads it at most every 30 s, and at once after each change.
import { api } from "../api.js";

export const RELOAD_MS = 30000;

export const game = {
  control: null,
  error: "", // why the control state is not there
  status: 0, // the HTTP status of that failure
  mods: [],
  current: "",
  modsError: "",
  modsLoaded: false,
  loaded: false,
  loadedAt: 0,
  busy: "", // the change running

  // The control state only, as the players page needs it.
  async load() {
    try {
      this.control = await api("GET", "/game/control");
      this.error = "";
      this.status = 0;
    } catch (e) {
      if (e.status === 401) throw e;
      this.control = null;
      this.status = e.status;
      this.error = e.status === 409 ? "The server isn't running." : e.message;
    }
    this.loadedAt = Date.now();
    this.loaded = true;
  },

  // The control state and the mods.
  async loadAll() {
    const mods = api("GET", "/game/mods").then(
      (list) => {
        this.mods = list.results;
        this.current = list.meta?.current ?? "";
        this.modsError = "";
        this.modsLoaded = true;
      },
      (e) => {
        if (e.status === 401) throw e;
        this.mods = [];
        this.modsError = e.message;
        this.modsLoaded = true;
      },
    );
    await Promise.all([this.load(), mods]);
  },

  // Loads when the last load is older than 30 s (or never was; the players
  // page loads the control state alone), or at once while the server is not
  // running: nothing is asked of the game then, and its state comes as soon
  // as it runs again.
  async loadIfOld(now = Date.now()) {
    const old = !this.loadedAt || !this.modsLoaded || now - this.loadedAt >= RELOAD_MS;
    if (old || this.status === 409) await this.loadAll();
  },

  // The next refresh reloads.
  stale() {
    this.loadedAt = 0;
  },

  // No mod runs: the control is not there (the page shows the mods only).
  get noControl() {
    return this.status === 501;
  },
  // The mod's player actions: ids, or none.
  get playerActions() {
    return this.control?.features?.player_actions ?? [];
  },
  // Whether the game offers god mode.
  get hasGod() {
    return !!this.control?.god;
  },
  isGod(guid) {
    const gods = this.control?.god?.players ?? [];
    return !!guid && gods.some((g) => g.toUpperCase() === guid.toUpperCase());
  },
};
