// Starts the web interface: registers the stores, the formats, the
// directives and the page components, asks who is logged in and the
// server's state, then starts Alpine and the refreshes.
import Alpine from "./alpine.js";
import { clock } from "./stores/clock.js";
import { toasts } from "./stores/toasts.js";
import { confirm } from "./stores/confirm.js";
import { session } from "./stores/session.js";
import { server } from "./stores/server.js";
import { game } from "./stores/game.js";
import { admin } from "./stores/admin.js";
import { bans } from "./stores/bans.js";
import { router } from "./stores/router.js";
import { etnameDirective, stripColors } from "./etcolors.js";
import { listStatusDirective } from "./status.js";
import { ago, since, dateTime, size, percent } from "./format.js";
import { label, badge } from "./look.js";
import { ariaSort, arrow, nextOrdering } from "./sorting.js";
import { copy } from "./clipboard.js";
import { refresh, startRefreshing } from "./refresh.js";
import { live, onEvent, startLive } from "./live.js";
import { dashboard } from "./pages/dashboard.js";
import { players } from "./pages/players.js";
import { masters } from "./pages/masters.js";
import { activity } from "./pages/activity.js";
import { game as gamePage } from "./pages/game.js";
import { levels } from "./pages/levels.js";
import { bans as bansPage } from "./pages/bans.js";
import { relay } from "./pages/relay.js";
import { process } from "./pages/process.js";

// x-modal="open": the <dialog> is shown as a modal while `open` is true;
// focus goes back to where it was when it closes. Escape asks the page to
// close it through the dialog's cancel event.
function modalDirective(el, { expression }, { effect, evaluateLater, cleanup }) {
  const value = evaluateLater(expression);
  let returnTo = null;
  effect(() =>
    value((open) => {
      if (open && !el.open) {
        returnTo = document.activeElement;
        el.showModal();
      } else if (!open && el.open) {
        el.close();
        if (returnTo && document.contains(returnTo)) returnTo.focus();
        returnTo = null;
      }
    }),
  );
  cleanup(() => el.open && el.close());
}

Alpine.store("clock", clock);
Alpine.store("toasts", toasts);
Alpine.store("confirm", confirm);
Alpine.store("session", session);
Alpine.store("server", server);
Alpine.store("game", game);
Alpine.store("admin", admin);
Alpine.store("bans", bans);
Alpine.store("router", router);
Alpine.store("live", live);

Alpine.directive("etname", etnameDirective);
Alpine.directive("liststatus", listStatusDirective);
Alpine.directive("modal", modalDirective);

Alpine.magic("ago", () => (date) => ago(date, Alpine.store("clock").now));
Alpine.magic("since", () => (date) => since(date, Alpine.store("clock").now));
Alpine.magic("dateTime", () => dateTime);
Alpine.magic("size", () => size);
Alpine.magic("percent", () => percent);
Alpine.magic("label", () => label);
Alpine.magic("badge", () => badge);
Alpine.magic("strip", () => stripColors);
Alpine.magic("copy", () => copy);
Alpine.magic("ariaSort", () => ariaSort);
Alpine.magic("arrow", () => arrow);
Alpine.magic("nextOrdering", () => nextOrdering);

Alpine.data("dashboard", dashboard);
Alpine.data("players", players);
Alpine.data("game", gamePage);
Alpine.data("levels", levels);
Alpine.data("bans", bansPage);
Alpine.data("relay", relay);
Alpine.data("process", process);
Alpine.data("masters", masters);
Alpine.data("activity", activity);

// The pages not on screen at the start are set up the first time they are
// shown (a page's section is named by its component, x-data="<page>"):
// setting up all of them at once holds the first one back by a few hundred
// milliseconds. Once set up, a page stays so, shown or hidden as before.
function setUpPagesOnFirstShow() {
  const waiting = new Map();
  for (const section of document.querySelectorAll("main > section[x-data]")) {
    if (section.getAttribute("x-data") === Alpine.store("router").page) continue;
    section.setAttribute("x-ignore", "");
    section.hidden = true;
    waiting.set(section.getAttribute("x-data"), section);
  }
  Alpine.effect(() => {
    const page = Alpine.store("router").page;
    const section = waiting.get(page);
    if (!section) return;
    waiting.delete(page);
    // Outside the effect, so that the page's own reads do not become its.
    queueMicrotask(() => {
      Alpine.mutateDom(() => {
        section.removeAttribute("x-ignore");
        section.hidden = false;
      });
      delete section._x_ignore;
      Alpine.initTree(section);
    });
  });
}

window.addEventListener("hashchange", () => {
  Alpine.store("router").follow();
  refresh();
});

// Who is logged in and the server's state, both before the first drawing,
// which shows them at once (the page asks for these answers in its head,
// before the scripts load). The process is shown to a signed-in user only:
// then the first refresh loads the server's state again, with it.
await Promise.all([Alpine.store("session").check(), Alpine.store("server").load()]);
setUpPagesOnFirstShow();
Alpine.start();
startRefreshing(!Alpine.store("session").signedIn);
// Joins, leaves, state and ban changes refresh what is on screen at once.
onEvent("player", () => refresh());
onEvent("process", () => refresh());
onEvent("bans", () => Alpine.store("router").page === "bans" && refresh());
startLive();
