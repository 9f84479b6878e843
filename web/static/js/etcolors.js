// The game's colour codes: "^" and a character other than "^" picks the
// colour of what follows.

export const COLORS = [
  "#555555", "#ff0000", "#00ff00", "#ffff00", "#3b5bff", "#00ffff", "#ff00ff", "#ffffff",
  "#ff7f00", "#7f7f7f", "#bfbfbf", "#bfbfbf", "#007f00", "#7f7f00", "#3b3bbf", "#7f0000",
  "#7f3f00", "#ff9919", "#007f7f", "#7f007f", "#007fff", "#7f00ff", "#3399cc", "#ccffcc",
  "#006633", "#ff0033", "#b21919", "#993300", "#cc9933", "#999933", "#ffffbf", "#ffff7f",
];

// The text cut into runs: [{text, color}], color null before any code.
export function colorRuns(text) {
  const runs = [];
  let color = null;
  let current = "";
  const s = String(text ?? "");
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === "^" && i + 1 < s.length && s[i + 1] !== "^") {
      if (current) runs.push({ text: current, color });
      current = "";
      color = COLORS[(s.charCodeAt(i + 1) - 48) & 31];
      i++;
      continue;
    }
    current += c;
  }
  if (current) runs.push({ text: current, color });
  return runs;
}

// The text without its colour codes.
export function stripColors(text) {
  return String(text ?? "").replace(/\^([^^])/g, "");
}

// Replaces the element's content by the coloured text, as text nodes.
export function renderColored(el, text) {
  el.replaceChildren();
  for (const run of colorRuns(text)) {
    if (run.color === null) {
      el.append(document.createTextNode(run.text));
    } else {
      const span = document.createElement("span");
      span.style.color = run.color;
      span.textContent = run.text;
      el.append(span);
    }
  }
}

// x-etname="expression": the element shows the expression's text in its
// colours.
export function etnameDirective(el, { expression }, { effect, evaluateLater }) {
  const value = evaluateLater(expression);
  effect(() => value((text) => renderColored(el, text)));
}
