// Every change the user makes goes through `change`: a notice on success,
// the error's text on failure, a 401 ends the session, and a refresh in
// any case.
import Alpine from "./alpine.js";
import { refresh } from "./refresh.js";

// Runs `action`; shows `notice` (a text, or a function of the answer) when
// it succeeds. Answers whether it succeeded.
export async function change(action, notice) {
  try {
    const answer = await action();
    const text = typeof notice === "function" ? notice(answer) : notice;
    if (text) Alpine.store("toasts").info(text);
    return true;
  } catch (e) {
    failed(e);
    return false;
  } finally {
    refresh();
  }
}

// Shows a failure; a 401 ends the session.
export function failed(e) {
  if (e && e.status === 401) {
    Alpine.store("session").expired();
    return;
  }
  Alpine.store("toasts").error(e && e.message ? e.message : String(e));
}
