// Dates, durations and sizes as the pages show them.

const LOCALE = "en-GB";

// "never", "just now", "12 seconds ago", "3 minutes ago", "1 hour ago"...
export function ago(date, now = Date.now()) {
  if (!date) return "never";
  const t = new Date(date).getTime();
  if (Number.isNaN(t)) return "never";
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 5) return "just now";
  const [n, unit] = s < 60 ? [s, "second"] : s < 3600 ? [Math.floor(s / 60), "minute"] : s < 86400 ? [Math.floor(s / 3600), "hour"] : [Math.floor(s / 86400), "day"];
  return n + " " + unit + (n === 1 ? "" : "s") + " ago";
}

// The time since `date`: "2 d 4 h", "3 h 12 min" or "7 min".
export function since(date, now = Date.now()) {
  if (!date) return "";
  const t = new Date(date).getTime();
  if (Number.isNaN(t)) return "";
  const m = Math.max(0, Math.floor((now - t) / 60000));
  const d = Math.floor(m / 1440), h = Math.floor((m % 1440) / 60), min = m % 60;
  if (d > 0) return d + " d " + h + " h";
  if (h > 0) return h + " h " + min + " min";
  return min + " min";
}

// A date and time in British English.
export function dateTime(date) {
  if (!date) return "";
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleString(LOCALE, { dateStyle: "medium", timeStyle: "short" });
}

// 512 KiB, 12.5 MiB, 1.25 GiB.
export function size(bytes) {
  if (bytes === null || bytes === undefined || Number.isNaN(Number(bytes))) return "";
  const b = Number(bytes);
  if (b < 1024 * 1024) return Math.round(b / 1024) + " KiB";
  if (b < 1024 * 1024 * 1024) return (b / 1024 / 1024).toFixed(1) + " MiB";
  return (b / 1024 / 1024 / 1024).toFixed(2) + " GiB";
}

// A percentage with one decimal.
export function percent(value) {
  if (value === null || value === undefined) return "";
  return Number(value).toFixed(1) + " %";
}
