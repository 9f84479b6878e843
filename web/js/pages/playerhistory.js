// A player's history in the players page's details dialog, signed in:
// names, addresses, sessions (a page at a time, drawn on a timeline), the
// GUIDs seen from the same addresses and the bans, from
// /history/players/{guid}. Part of the players component (profilePart() is
// spread into it, so it holds no getters).
import { api } from "../api.js";
import { minutesText } from "./serverhistory.js";

const SESSIONS_A_PAGE = 20;

// "2 h 5 min" from seconds.
export function playedText(seconds) {
  return minutesText(Math.floor((seconds ?? 0) / 60));
}

// The sessions as bars on one line from the first join shown to now:
// left and width in percent, at least a sliver so that a short one shows.
export function sessionBars(sessions, now = Date.now()) {
  if (!sessions.length) return [];
  const ends = sessions.map((s) => (s.left ? new Date(s.left).getTime() : now));
  const start = Math.min(...sessions.map((s) => new Date(s.joined).getTime()));
  const span = Math.max(1, Math.max(now, ...ends) - start);
  return sessions.map((s, i) => {
    const from = new Date(s.joined).getTime();
    return {
      key: s.joined + "/" + i,
      left: (100 * (from - start)) / span,
      width: Math.max(0.5, (100 * (ends[i] - from)) / span),
    };
  });
}

export function profilePart() {
  let asked = 0; // the latest call, so that an older answer is dropped

  return {
    profile: null, // the answer of /history/players/{guid}
    profileError: "",
    profilePage: 1,
    profileBars: [],
    playedText,

    async loadProfile(guid, page = 1) {
      const mine = ++asked;
      this.profileError = "";
      try {
        const p = await api("GET", "/history/players/" + encodeURIComponent(guid) + "?limit=" + SESSIONS_A_PAGE + "&page=" + page);
        if (mine !== asked) return;
        this.profile = p;
        this.profilePage = page;
        this.profileBars = sessionBars(p.sessions?.results ?? []);
      } catch (e) {
        if (mine !== asked) return;
        this.profile = null;
        this.profileBars = [];
        if (e.status === 404) this.profileError = "No history of this player yet.";
        else if (e.status === 501) this.profileError = "History is not kept on this server.";
        else this.profileError = "History not available: " + e.message;
      }
    },

    forgetProfile() {
      asked++;
      this.profile = null;
      this.profileError = "";
      this.profileBars = [];
      this.profilePage = 1;
    },
  };
}
