// The admin levels of the mod's admin system, or the error of their load.
import { api } from "../api.js";

export const admin = {
  levels: [],
  flags: null,
  error: "",
  // The mod has no admin system: the engine kicks, without a reason, and
  // keeps the player out for a while.
  none: false,
  loaded: false,

  async load() {
    try {
      const list = await api("GET", "/game/levels");
      this.levels = list.results;
      this.flags = list.meta?.flags ?? null;
      this.error = "";
      this.none = false;
    } catch (e) {
      this.levels = [];
      this.none = e.status === 501;
      this.error = e.status === 501 ? "This mod has no admin system zarvo knows (NQ, Jaymod)." : e.message;
      if (e.status === 401) throw e;
    }
    this.loaded = true;
  },
};
