// Labels and badge colours of the states the API reports.

const LOOKS = {
  status: {
    ok: ["OK", "green"], info: ["Info", "blue"], warn: ["Warning", "amber"], fail: ["Failed", "red"],
  },
  process: {
    running: ["Running", "green"], stopping: ["Stopping", "amber"], backoff: ["Relaunch scheduled", "amber"],
    stopped: ["Stopped", "gray"],
  },
  team: {
    axis: ["Axis", "red"], allies: ["Allies", "blue"], spectator: ["Spectator", "gray"],
    connecting: ["Connecting", "amber"],
  },
};

// The label of a state of `kind` ("status", "process", "team"); an unknown
// state is shown as it is.
export function label(kind, state) {
  const look = LOOKS[kind]?.[state];
  return look ? look[0] : state || "—";
}

// The badge classes of a state.
export function badge(kind, state) {
  const look = LOOKS[kind]?.[state];
  return "badge badge-" + (look ? look[1] : "gray");
}
