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

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The backdrop that keeps a colour readable (contrast 4.5 at least) where
// the pages' dark panels do not: none, black or white.
const READABLE_ON = "#1e222b";
export function backdrop(color) {
  if (contrast(color, READABLE_ON) >= 4.5) return null;
  return contrast(color, "#000000") >= 4.5 ? "#000000" : "#ffffff";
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
      const under = backdrop(run.color);
      if (under) {
        span.style.backgroundColor = under;
        span.style.borderRadius = "3px";
        span.style.padding = "0 2px";
      }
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
