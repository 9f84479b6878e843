// The dashboard's history: players over time as a graph (with the points
// as a table for screen readers), the busiest hours as a heat map and the
// maps played, from /history/server. Public: counts, never who. Part of the
// dashboard's component (historyPart() is spread into it, so it holds no
// getters: a spread would read them once).
import Alpine from "../alpine.js";
import { api } from "../api.js";
import { playersChart } from "../chart.js";

// Reloaded at most this often on the refreshes; at once on a range change
// and on every refresh while it lags behind the server (no point yet, or
// the game's map not among the maps played: a history that just began).
const HISTORY_EVERY_MS = 30000;

export const HISTORY_RANGES = [
  { id: "24h", label: "24 hours" },
  { id: "7d", label: "7 days" },
  { id: "30d", label: "30 days" },
];
const DAY_NAMES = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
// The heat map's shades, from an empty hour to the busiest.
const HEAT_SHADES = ["bg-zinc-700/50", "bg-accent/15", "bg-accent/35", "bg-accent/55", "bg-accent/80", "bg-accent"];
const LOCALE = "en-GB";

// 6.5 or 7: averages with one decimal when they need it.
export function humansText(v) {
  if (v === null || v === undefined) return "—";
  const r = Math.round(v * 10) / 10;
  return Number.isInteger(r) ? String(r) : r.toFixed(1);
}

// "3 h 20 min", "45 min".
export function minutesText(m) {
  const h = Math.floor(m / 60);
  return h > 0 ? h + " h " + (m % 60) + " min" : m + " min";
}

function pointTime(at, step) {
  const d = new Date(at);
  const options = step >= 86400 ? { dateStyle: "medium" } : { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" };
  return d.toLocaleString(LOCALE, options);
}

// The graph's columns: times in seconds, humans and bots; a step the game
// never answered in is a gap.
export function chartData(points) {
  const times = [], humans = [], bots = [];
  for (const p of points) {
    times.push(Math.floor(new Date(p.at).getTime() / 1000));
    humans.push(p.up > 0 ? p.humans : null);
    bots.push(p.up > 0 ? p.bots : null);
  }
  return [times, humans, bots];
}

// The heat map's rows: a day's name and its 24 hours, each with its shade
// and its words.
export function heatRows(busiest) {
  let max = 0;
  for (const day of busiest ?? []) for (const v of day) if (v !== null && v > max) max = v;
  return (busiest ?? []).map((day, d) => ({
    day: DAY_NAMES[d] ?? String(d),
    short: (DAY_NAMES[d] ?? String(d)).slice(0, 3),
    hours: day.map((v, h) => {
      const hour = String(h).padStart(2, "0") + ":00";
      const text = v === null ? "no data" : humansText(v) + " humans on average";
      let shade = "bg-panel-2";
      if (v !== null) shade = v <= 0 || max <= 0 ? HEAT_SHADES[0] : HEAT_SHADES[Math.max(1, Math.ceil((v / max) * (HEAT_SHADES.length - 1)))];
      return { hour, shade, text, label: DAY_NAMES[d] + " " + hour + " UTC: " + text };
    }),
  }));
}

export function historyPart() {
  // Outside Alpine's reach: the graph is not made reactive.
  let chart = null;
  let loadedAt = 0;
  let loadedRange = null;

  return {
    historyRanges: HISTORY_RANGES,
    historyRange: "24h",
    history: null, // the answer of /history/server
    historyError: "",
    historyBusy: false,
    historyRows: [], // the points as the table shows them
    historyHeat: [],
    historyHover: null, // the index of the point under the cursor
    historyTableOpen: false,
    humansText,
    minutesText,

    async loadHistory(force = false) {
      const range = this.historyRange;
      const fresh = Date.now() - loadedAt < HISTORY_EVERY_MS;
      // The game's map not in the maps table yet: a history that just began.
      const map = Alpine.store("server").stats?.map;
      const behind = !this.history?.points?.length || (map && !this.history.maps.some((m) => m.map === map));
      if (!force && range === loadedRange && fresh && !behind) return;
      if (this.historyBusy) return;
      this.historyBusy = true;
      let again = false;
      try {
        const h = await api("GET", "/history/server?range=" + encodeURIComponent(range));
        // A range picked meanwhile is loaded below instead.
        again = range !== this.historyRange;
        if (!again) this.showHistory(h, range);
      } catch (e) {
        this.historyError = e.status === 501 ? "History is not kept on this server." : "History not available: " + e.message;
      } finally {
        this.historyBusy = false;
      }
      if (again) await this.loadHistory(true);
    },

    showHistory(h, range) {
      loadedAt = Date.now();
      loadedRange = range;
      this.history = h;
      this.historyError = "";
      this.historyRows = h.points.map((p) => ({
        at: p.at,
        time: pointTime(p.at, h.step),
        humans: p.up > 0 ? humansText(p.humans) : "—",
        range: p.up > 0 && p.humans_min !== p.humans_max ? p.humans_min + "–" + p.humans_max : "",
        bots: p.up > 0 ? humansText(p.bots) : "—",
        map: p.up > 0 ? p.map || "—" : "server down",
      }));
      this.historyHeat = heatRows(h.busiest);
      this.historyHover = null;
      this.drawHistory();
    },

    pickHistoryRange(id) {
      if (this.historyRange === id) return;
      this.historyRange = id;
      this.loadHistory(true);
    },

    drawHistory() {
      const data = chartData(this.history.points);
      const from = Math.floor(new Date(this.history.from).getTime() / 1000);
      const to = Math.floor(new Date(this.history.to).getTime() / 1000);
      if (chart) return chart.update(data, from, to);
      const box = this.$refs.historyChart;
      if (!box) return;
      chart = playersChart(box, data, from, to, (i) => {
        this.historyHover = i;
      });
    },

    // The legend: the point under the cursor, else the latest.
    historyLegend() {
      const rows = this.historyRows;
      if (!rows.length) return null;
      const i = this.historyHover ?? rows.length - 1;
      return rows[i] ?? null;
    },

    historySummary() {
      const points = this.history?.points ?? [];
      const label = HISTORY_RANGES.find((r) => r.id === this.historyRange)?.label ?? this.historyRange;
      const up = points.filter((p) => p.up > 0);
      if (!up.length) return "Players over the last " + label + ": no data yet.";
      const peak = Math.max(...up.map((p) => p.humans_max));
      const avg = up.reduce((n, p) => n + p.humans, 0) / up.length;
      return "Players over the last " + label + ": at most " + peak + " humans, " + humansText(avg) + " on average. The points are in the table below.";
    },
  };
}
