// The API client: one function for every call to /api/v1.

// An API failure: the HTTP status (0 when zarvo could not be reached) and
// the API's "error" text, or the status text.
export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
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
    res = await fetch("/api/v1" + path, init);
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
