// The confirmation dialog of actions that disturb the players.
export const confirm = {
  open: false,
  title: "",
  message: "",
  change: null, // {from, to}
  points: [],
  button: "Confirm",
  danger: false,
  busy: false,
  action: null,

  // Opens the dialog; `action` runs on confirmation.
  ask({ title, message = "", change = null, points = [], button = "Confirm", danger = false, action }) {
    Object.assign(this, { title, message, change, points, button, danger, action, busy: false, open: true });
  },
  async accept() {
    if (this.busy || !this.action) return;
    this.busy = true;
    try {
      await this.action();
    } finally {
      this.busy = false;
      this.close();
    }
  },
  close() {
    this.open = false;
    this.action = null;
  },
};
