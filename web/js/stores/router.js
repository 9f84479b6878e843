// The requested page: the hash route "#/<page>". A page that does not exist
// for the user (an admin page without a session, or an unknown one) shows
// the dashboard while the URL keeps the request.
import Alpine from "../alpine.js";

export const PAGES = [
  { id: "dashboard", title: "Dashboard", admin: false },
  { id: "players", title: "Players", admin: false },
  { id: "game", title: "Game", admin: true },
  { id: "levels", title: "Levels", admin: true },
  { id: "bans", title: "Bans", admin: true },
  { id: "relay", title: "Relay", admin: true },
  { id: "process", title: "Process", admin: true },
  { id: "activity", title: "Activity", admin: true },
  { id: "masters", title: "Masters", admin: false },
];

function requestedFromHash() {
  const m = /^#\/([a-z]*)/.exec(location.hash);
  return m && m[1] ? m[1] : "dashboard";
}

export const router = {
  requested: requestedFromHash(),
  menuOpen: false,

  // The pages the user has, in menu order.
  get pages() {
    const signedIn = Alpine.store("session").signedIn;
    return PAGES.filter((p) => signedIn || !p.admin);
  },
  // The page on screen.
  get page() {
    return this.pages.some((p) => p.id === this.requested) ? this.requested : "dashboard";
  },
  get title() {
    return PAGES.find((p) => p.id === this.page).title;
  },
  href(id) {
    return "#/" + (id === "dashboard" ? "" : id);
  },
  follow() {
    this.requested = requestedFromHash();
    this.menuOpen = false;
  },
  // Leaves an admin page for the dashboard (after logging out).
  leaveAdminPage() {
    if (PAGES.find((p) => p.id === this.requested)?.admin) location.hash = "#/";
  },
};
