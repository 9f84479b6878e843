// Levels: the admin levels of the mod's admin system, their flags as tokens,
// and the legend of the flags grouped by kind.
import Alpine from "../alpine.js";
import { failed } from "../change.js";
import { onRefresh } from "../refresh.js";

const KINDS = [
  { kind: "command", title: "Commands" },
  { kind: "privilege", title: "Privileges" },
  { kind: "special", title: "Special" },
];

export function levels() {
  return {
    search: "",

    init() {
      onRefresh("levels", () => this.load());
    },

    async load() {
      try {
        await Alpine.store("admin").load();
      } catch (e) {
        failed(e);
      }
    },

    get store() {
      return Alpine.store("admin");
    },
    // The flag records by flag.
    get byFlag() {
      return new Map((this.store.flags ?? []).map((f) => [f.flag, f]));
    },
    // The legend, grouped by kind, filtered by the search.
    get legend() {
      const q = this.search.trim().toLowerCase();
      const flags = (this.store.flags ?? []).filter(
        (f) => !q || [f.flag, f.description, ...(f.commands ?? [])].some((t) => String(t ?? "").toLowerCase().includes(q)),
      );
      return KINDS.map((k) => ({ ...k, flags: flags.filter((f) => f.kind === k.kind) })).filter((k) => k.flags.length);
    },
    // The tooltip of a token: its commands and description.
    tip(token) {
      if (!token.flag) return token.text + ": not a flag this admin system knows";
      const f = this.byFlag.get(token.flag);
      const parts = [token.flag + (token.denied ? " (taken away)" : "")];
      if (f?.commands?.length) parts.push("commands: " + f.commands.join(", "));
      if (f?.description) parts.push(f.description);
      return parts.join(" · ");
    },
    tokenClass(token) {
      if (!token.flag) return "token token-unknown";
      return token.denied ? "token token-denied" : "token";
    },
  };
}
