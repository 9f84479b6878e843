// The players-over-time graph: uPlot drawing humans (a filled line) and
// bots (a thin line) against time, in the interface's colours, as wide as
// its box and redrawn when the box changes size. Its legend is the page's
// own: `onCursor` is told the index of the point under the cursor (null
// when the cursor leaves the graph).
import uPlot from "uplot";

const HEIGHT_PX = 220;
const NARROW_PX = 480; // below this, a shorter graph
const ACCENT = "#f5a524";
const ACCENT_FILL = "rgba(245, 165, 36, 0.18)";
const BOTS = "#38bdf8";
const MUTED = "#9aa3b2";
const LINE = "#2a2f3a";
const FONT = '12px ui-sans-serif, system-ui, sans-serif';

function chartAxis(space) {
  return { stroke: MUTED, font: FONT, space, grid: { stroke: LINE, width: 1 }, ticks: { stroke: LINE, width: 1 } };
}

// The time axis in British English: "18 Dec" for days, "14:00" for hours,
// the date at midnight.
function chartTimes(_u, splits, _axis, _space, incr) {
  return splits.map((v) => {
    const d = new Date(v * 1000);
    if (incr >= 86400 || (d.getHours() === 0 && d.getMinutes() === 0)) {
      return d.toLocaleDateString("en-GB", { day: "numeric", month: "short" });
    }
    return d.toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" });
  });
}

function chartSize(box) {
  const width = Math.max(200, Math.floor(box.clientWidth));
  return { width, height: width < NARROW_PX ? Math.round(HEIGHT_PX * 0.8) : HEIGHT_PX };
}

// The uPlot options for a graph of `size` over `span` ({from, to} in
// seconds, read at each drawing: the whole range asked, however few points).
function chartOptions(size, span, onCursor) {
  return {
    ...size,
    legend: { show: false },
    cursor: { drag: { x: false, y: false }, points: { size: 7 } },
    scales: {
      x: { time: true, range: (_u, min, max) => (span.from < span.to ? [span.from, span.to] : [min, max]) },
      y: { range: (_u, _min, max) => [0, Math.max(4, Math.ceil(max * 1.1))] },
    },
    axes: [{ ...chartAxis(70), values: chartTimes }, { ...chartAxis(30), size: 36, incrs: [1, 2, 4, 5, 8, 10, 16, 20, 32, 64] }],
    series: [
      {},
      { label: "Humans", stroke: ACCENT, fill: ACCENT_FILL, width: 2, spanGaps: false },
      { label: "Bots", stroke: BOTS, width: 1.5, dash: [4, 3], spanGaps: false },
    ],
    hooks: {
      setCursor: [
        (u) => {
          const i = u.cursor.idx;
          onCursor(i === null || i === undefined ? null : i);
        },
      ],
    },
  };
}

// A graph in `box` of `data` ([times in seconds, humans, bots]) from `from`
// to `to` (seconds). Answers { update(data, from, to) }; the graph lives as
// long as the page.
export function playersChart(box, data, from, to, onCursor) {
  const span = { from, to };
  const plot = new uPlot(chartOptions(chartSize(box), span, onCursor), data, box);
  const resized = new ResizeObserver(() => {
    const size = chartSize(box);
    if (size.width !== plot.width || size.height !== plot.height) plot.setSize(size);
  });
  resized.observe(box);
  return {
    update(next, nextFrom, nextTo) {
      span.from = nextFrom;
      span.to = nextTo;
      plot.setData(next);
    },
  };
}
