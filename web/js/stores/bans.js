// The ban list, where bans apply (the game's and the relay's lists could be
// read or not), as the bans and players pages need it: a player's ban is
// the one on the host part of the player's address.
import { api } from "../api.js";

// The host of "1.2.3.4:27960" or "[::1]:27960": "1.2.3.4", "::1".
export function hostOf(address) {
  if (!address) return "";
  const a = String(address);
  const bracketed = /^\[([^\]]*)\](?::\d+)?$/.exec(a);
  if (bracketed) return bracketed[1];
  const colon = a.lastIndexOf(":");
  if (colon > 0 && a.indexOf(":") === colon) return a.slice(0, colon);
  return a;
}

export const bans = {
  list: [],
  meta: null, // {game, game_error, relay, relay_error}
  error: "",
  loaded: false,

  async load() {
    try {
      const answer = await api("GET", "/bans");
      this.list = answer.results;
      this.meta = answer.meta ?? null;
      this.error = "";
    } catch (e) {
      this.list = [];
      this.meta = null;
      this.error = e.status === 501 ? "No game to ban in (no mod installed) and no relay." : e.message;
      if (e.status === 401) throw e;
    }
    this.loaded = true;
  },

  // The ban of a player record, or null.
  of(player) {
    const host = hostOf(player?.session?.address || player?.last_seen?.address);
    if (!host) return null;
    return this.list.find((b) => b.ip === host) ?? null;
  },
};
