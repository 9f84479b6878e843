// Live updates: the event stream (GET /api/v1/events) while the tab is
// visible. Pages listen to its events by name ("console", "player",
// "process", "bans"). The 5 s refresh stays as it is: while the stream is
// down the pages simply wait for it.
//
// A hidden tab holds no stream. A stream the server refuses (an error
// status, too many streams) or that drops is opened again after a delay
// that doubles up to a minute, so that a refusal never loops fast; one
// that dropped after it was open is first retried by the browser itself,
// at the delay the server gives.
import Alpine from "./alpine.js";

const NAMES = ["console", "player", "process", "bans"];
const FIRST_DELAY_MS = 2000;
const MAX_DELAY_MS = 60000;

const handlers = new Map(NAMES.map((n) => [n, new Set()]));
let source = null;
let retry = null;
let delay = FIRST_DELAY_MS;

// Calls `fn(data)` for every event of that name.
export function onEvent(name, fn) {
  handlers.get(name)?.add(fn);
}

function dispatch(name, e) {
  let data;
  try {
    data = JSON.parse(e.data);
  } catch {
    return;
  }
  for (const fn of handlers.get(name)) fn(data);
}

function close() {
  clearTimeout(retry);
  retry = null;
  if (source) source.close();
  source = null;
  Alpine.store("live").open = false;
}

function open() {
  if (source || retry || document.visibilityState === "hidden" || typeof EventSource === "undefined") return;
  const es = new EventSource("/api/v1/events");
  source = es;
  es.onopen = () => {
    delay = FIRST_DELAY_MS;
    Alpine.store("live").open = true;
  };
  for (const name of NAMES) es.addEventListener(name, (e) => dispatch(name, e));
  es.onerror = () => {
    Alpine.store("live").open = false;
    if (es.readyState !== EventSource.CLOSED) return; // the browser tries again
    if (source === es) source = null;
    retry = setTimeout(() => {
      retry = null;
      open();
    }, delay);
    delay = Math.min(delay * 2, MAX_DELAY_MS);
  };
}

// Opens the stream, and keeps it open while the tab is visible; opens it
// anew when the sign-in changes, so that it carries what the new caller
// may see.
export function startLive() {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") {
      close();
    } else {
      open();
    }
  });
  let signedIn = Alpine.store("session").signedIn;
  Alpine.effect(() => {
    const now = Alpine.store("session").signedIn;
    if (now === signedIn) return;
    signedIn = now;
    close();
    open();
  });
  open();
}

export const live = { open: false };
