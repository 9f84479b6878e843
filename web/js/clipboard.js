// Copying to the clipboard (the browser allows it over HTTPS or on
// localhost only).
import Alpine from "./alpine.js";

export async function copy(text, what = "Copied") {
  try {
    if (!navigator.clipboard) throw new Error("no clipboard");
    await navigator.clipboard.writeText(String(text));
    Alpine.store("toasts").info(what + " to the clipboard");
  } catch {
    Alpine.store("toasts").error("Copy failed (HTTPS needed)");
  }
}
