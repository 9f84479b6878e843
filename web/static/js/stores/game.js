// The game-control state (features, god mode, player actions) as the
// players page needs it, loaded once per visit of that page.
import { api } from "../api.js";

export const game = {
  control: null,
  error: "",
  loadedAt: 0,

  async load() {
    try {
      this.control = await api("GET", "/game/control");
      this.error = "";
    } catch (e) {
      this.control = null;
      this.error = e.message;
      if (e.status === 401) throw e;
    }
    this.loadedAt = Date.now();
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
