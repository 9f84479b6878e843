// Short notices: info vanishes after 3.5 s, errors after 6 s.
let next = 1;

export const toasts = {
  items: [],
  info(text) {
    this.add(text, "info", 3500);
  },
  error(text) {
    this.add(text, "error", 6000);
  },
  add(text, kind, ms) {
    const id = next++;
    this.items.push({ id, text, kind });
    setTimeout(() => this.dismiss(id), ms);
  },
  dismiss(id) {
    this.items = this.items.filter((t) => t.id !== id);
  },
};
