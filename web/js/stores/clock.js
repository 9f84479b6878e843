// The current time, ticked every 5 s so that relative dates move.
export const clock = {
  now: Date.now(),
  tick() {
    this.now = Date.now();
  },
};
