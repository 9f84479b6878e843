// Relay: the relay front's state, its record of this server and the last
// ban synchronisation; the form to set or change it, on/off and removal.
import Alpine from "../alpine.js";
import { api } from "../api.js";
import { change, failed } from "../change.js";
import { onRefresh } from "../refresh.js";

export const DEFAULT_PORT = 27960;

export function relay() {
  return {
    view: null,
    error: "",
    loaded: false,
    busy: false,
    form: null, // the draft: {url, token, port, game_addr}

    init() {
      onRefresh("relay", () => this.load());
    },

    async load() {
      try {
        this.view = await api("GET", "/relay");
        this.error = "";
      } catch (e) {
        if (e.status === 401) failed(e);
        this.view = null;
        this.error = e.status === 501 ? "Relay settings are not available on this server." : e.message;
      }
      this.loaded = true;
    },

    get state() {
      const v = this.view;
      if (!v) return { label: "", badge: "badge badge-gray" };
      switch (v.state) {
        case "ok":
          return { label: "Registered (" + v.latency_ms + " ms)", badge: "badge badge-green" };
        case "error":
          return { label: "Not registered", badge: "badge badge-red" };
        case "off":
          return { label: "Turned off", badge: "badge badge-gray" };
        default:
          return { label: "No relay", badge: "badge badge-gray" };
      }
    },
    get sourceText() {
      const s = this.view?.source;
      if (s === "ui") return "This page";
      if (s === "flags") return "zarvo's command line";
      return "—";
    },
    // The relay carries the game's players (turning it off or removing it
    // cuts them).
    get carries() {
      return !!this.view?.url && !this.view.off;
    },

    openForm() {
      const v = this.view;
      this.form = {
        url: v?.url ?? "",
        token: "",
        port: v?.port || DEFAULT_PORT,
        game_addr: v?.game_addr ?? "",
      };
    },
    closeForm() {
      this.form = null;
    },
    get portValid() {
      const p = Number(this.form?.port);
      return Number.isInteger(p) && p >= 1 && p <= 65535;
    },
    async save() {
      if (this.busy || !this.form || !this.portValid) return;
      this.busy = true;
      const f = this.form;
      const body = { url: f.url.trim(), token: f.token.trim(), port: Number(f.port), game_addr: f.game_addr.trim() };
      const ok = await change(async () => {
        this.view = await api("PUT", "/relay", body);
      }, "Relay set: the server is registered");
      this.busy = false;
      if (ok) this.form = null;
    },

    async run(call, notice) {
      this.busy = true;
      await change(async () => {
        this.view = await api(...call);
      }, notice);
      this.busy = false;
    },
    // Turning the relay off or removing it cuts the players who came
    // through it: asked first while it carries the server.
    cutting(title, message, button, call, notice) {
      if (!this.carries) return this.run(call, notice);
      Alpine.store("confirm").ask({
        title,
        message,
        points: [Alpine.store("server").players("on the server may be cut off if they came through the relay."), "The relay stops announcing the server to the masters."],
        button,
        danger: true,
        action: () => this.run(call, notice),
      });
    },
    toggle() {
      if (this.view?.off) return this.run(["POST", "/relay/enable"], "Relay turned on");
      this.cutting("Turn the relay off?", "The server leaves the relay; its settings are kept for later.", "Turn off", ["POST", "/relay/disable"], "Relay turned off");
    },
    remove() {
      const back = this.view?.flags ? "zarvo goes back to the relay of its command line (" + this.view.flags + ")." : "zarvo runs without a relay.";
      this.cutting("Remove the relay set here?", back, "Remove", ["DELETE", "/relay"], "Relay settings removed");
    },
  };
}
