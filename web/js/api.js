// The API client: one function for every call to /api/v1.

// An API failure: the HTTP status (0 when zarvo could not be reached) and
// the API's "error" text, or the status text.
export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The calls sent and not yet answered.
const pending = new Set();

// Resolves once no call is waiting for its answer, counting the calls sent
// on the answers of others; after 5 s at most.
export async function settled() {
  const end = Date.now() + 5000;
  while (pending.size && Date.now() < end) {
    await Promise.allSettled([...pending]);
    await new Promise((next) => setTimeout(next, 0));
  }
}

// Sends `method` to /api/v1 + `path` with `body` as JSON when given.
// Answers the decoded JSON, or null for 204.
export async function api(method, path, body) {
  const init = { method, credentials: "same-origin", headers: { Accept: "application/json" } };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    const sent = fetch("/api/v1" + path, init);
    pending.add(sent);
    try {
      res = await sent;
    } finally {
      pending.delete(sent);
    }
  } catch {
    throw new ApiError(0, "zarvo unreachable");
  }
  if (res.status === 204) return null;
  let data = null;
  try {
    data = await res.json();
  } catch {
    data = null;
  }
  if (!res.ok) {
    const text = data && typeof data.error === "string" && data.error ? data.error : res.statusText || "HTTP " + res.status;
    throw new ApiError(res.status, text);
  }
  return data;
}

// The path with "?ordering=" when an ordering is set.
export function withOrdering(path, ordering) {
  return ordering ? path + "?ordering=" + encodeURIComponent(ordering) : path;
}
