// Refreshing: the server store, then the page on screen, at once, every 5 s
// while the tab is visible and again when it becomes visible. A hidden tab
// sends nothing.
import Alpine from "./alpine.js";

const EVERY_MS = 5000;
const pageLoaders = new Map();
let timer = null;
let running = null;
let again = false;

// A page component asks to be reloaded at every refresh while on screen.
export function onRefresh(page, load) {
  pageLoaders.set(page, load);
}

// Reloads the server store (not when `pageOnly`: it was just loaded), then
// the page on screen. A refresh asked while one runs runs once more after
// it, in full.
export function refresh(pageOnly = false) {
  if (document.visibilityState === "hidden") return Promise.resolve();
  if (running) {
    again = true;
    return running;
  }
  running = (async () => {
    try {
      if (!pageOnly) await Alpine.store("server").load();
      // A tab hidden meanwhile leaves the page's own calls for later.
      const load = pageLoaders.get(Alpine.store("router").page);
      if (load && document.visibilityState !== "hidden") await load();
    } finally {
      running = null;
      if (again) {
        again = false;
        refresh();
      }
    }
  })();
  return running;
}

function schedule() {
  clearInterval(timer);
  timer = null;
  if (document.visibilityState === "hidden") return;
  timer = setInterval(() => {
    Alpine.store("clock").tick();
    refresh();
  }, EVERY_MS);
}

// Starts the refreshes: one now (of the page alone when the server store
// was just loaded), then the timer.
export function startRefreshing(serverLoaded = false) {
  document.addEventListener("visibilitychange", () => {
    schedule();
    if (document.visibilityState === "visible") {
      Alpine.store("clock").tick();
      refresh();
    }
  });
  refresh(serverLoaded);
  schedule();
}
