// Who is logged in, and the login form.
import Alpine from "../alpine.js";
import { api, settled } from "../api.js";
import { refresh } from "../refresh.js";

export const session = {
  identity: null, // {user, method}
  formOpen: false,
  username: "",
  password: "",
  busy: false,
  error: "",

  get signedIn() {
    return this.identity !== null;
  },
  get user() {
    return this.identity ? this.identity.user || "token" : "";
  },

  // Asks who the caller is; any failure means nobody.
  async check() {
    try {
      this.identity = await api("GET", "/auth/me");
    } catch {
      this.identity = null;
    }
  },

  openForm() {
    this.error = "";
    this.formOpen = true;
  },
  closeForm() {
    this.formOpen = false;
    this.password = "";
    this.error = "";
  },

  async login() {
    if (this.busy) return;
    this.busy = true;
    this.error = "";
    try {
      await api("POST", "/auth/login", { username: this.username, password: this.password });
      await this.check();
      this.formOpen = false;
      Alpine.store("toasts").info("Logged in as " + this.user);
      refresh();
    } catch (e) {
      this.error = e.status === 401 ? "Wrong username or password" : e.message;
    } finally {
      this.password = "";
      this.busy = false;
    }
  },

  // Signed out here at once; the session ends on the server once the calls
  // already sent with it are answered, so none of them meets a 401.
  async logout() {
    this.identity = null;
    Alpine.store("toasts").info("Logged out");
    Alpine.store("router").leaveAdminPage();
    await settled();
    try {
      await api("POST", "/auth/logout");
    } catch {
      // Logged out here in any case.
    }
    refresh();
  },

  // A 401 on any call: the session ended on the server.
  expired() {
    if (!this.identity) return;
    this.identity = null;
    Alpine.store("toasts").error("Session expired, log in again");
    refresh();
  },
};
