// List status: what a list with no row shows instead of rows.
//
//   <p x-liststatus="{loaded, error, rows: items.length, empty: 'Nobody online'}">
//
// Before the first answer a loader, then the error, else why it is empty;
// nothing when there are rows (but a failed reload shows its error). Later loads never bring the loader back,
// since `loaded` stays true.
export function listStatusDirective(el, { expression }, { effect, evaluateLater }) {
  const value = evaluateLater(expression);
  effect(() =>
    value((s) => {
      el.replaceChildren();
      el.classList.remove("text-red-300");
      el.removeAttribute("aria-busy");
      let text = "";
      if (!s.loaded && !s.error) {
        el.setAttribute("aria-busy", "true");
        const spin = document.createElement("span");
        spin.className = "inline-block h-4 w-4 animate-spin rounded-full border-2 border-zinc-600 border-t-accent align-[-3px] mr-2";
        spin.setAttribute("aria-hidden", "true");
        el.append(spin);
        text = "Loading…";
      } else if (s.error) {
        el.classList.add("text-red-300");
        text = s.error;
      } else if (!s.rows) {
        text = s.empty;
      }
      el.append(document.createTextNode(text));
      el.hidden = !text;
    }),
  );
}
