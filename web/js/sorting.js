// Orderings the API applies (its "ordering" parameter): a column, with "-"
// in front for descending.

// The ordering after a click on `column`: ascending, then descending, then
// the API's own order.
export function nextOrdering(current, column) {
  if (current === column) return "-" + column;
  if (current === "-" + column) return "";
  return column;
}

// aria-sort of a column header.
export function ariaSort(current, column) {
  if (current === column) return "ascending";
  if (current === "-" + column) return "descending";
  return "none";
}

// The arrow shown beside a column's title.
export function arrow(current, column) {
  if (current === column) return "▲";
  if (current === "-" + column) return "▼";
  return "";
}
