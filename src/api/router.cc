/*
 * Answers requests by comparing path segments with the registered patterns. Both sides go through
 * splitPath, a pattern when it is added and a path when it is served, so they are cut by the same
 * rule. serve first decodes the path as a whole, to refuse or redirect it, and then segment by
 * segment for matching. Routes are tried in the order they were added; those that fit the path but
 * not the method only add to the allowed set, which later decides between 404 and 405.
 */
#include "api/router.h"

#include <algorithm>
#include <set>

#include "api/urls.h"
#include "base/text.h"

namespace zarvo::api {

namespace {

// The path must not be empty, since its first character is dropped unseen. "/a/b" gives "a" and
// "b", "/a/" gives "a" and an empty segment, and "/" gives one empty segment. The views point into
// the caller's text.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// A bare "{}" has no name to bind, so it counts as literal text.
bool isWildcard(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

void redirect(Call& call, std::string_view clean) {
  std::string location = escapePath(clean);
  if (!call.query.empty()) {
    location += '?';
    location += escapeQuery(call.query);
  }
  bool safe = call.req.method == "GET" || call.req.method == "HEAD";
  setHeader(call.res, "Location", location);
  writeText(call.res, safe ? 301 : 308, safe ? "Moved Permanently" : "Permanent Redirect");
}

// The set keeps the names sorted and free of duplicates, so the header does not depend on the
// order of registration.
std::string allowHeader(const std::set<std::string>& methods) {
  std::string out;
  for (const std::string& m : methods) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

}  // namespace

void Router::add(std::string_view pattern, Handle handle) {
  size_t blank = pattern.find(' ');
  Route route{std::string(pattern.substr(0, blank)), {}, std::move(handle)};
  for (std::string_view s : splitPath(pattern.substr(blank + 1))) route.segments.emplace_back(s);
  routes_.push_back(std::move(route));
}

void Router::setFallback(Handle handle) { fallback_ = std::move(handle); }

bool Router::match(const Route& route, const std::vector<std::string>& segments,
                   std::vector<std::pair<std::string, std::string>>& params) {
  if (route.segments.size() != segments.size()) return false;
  // An earlier route may have bound some wildcards before failing on a later segment.
  params.clear();
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& want = route.segments[i];
    if (isWildcard(want)) {
      if (segments[i].empty()) return false;
      params.emplace_back(want.substr(1, want.size() - 2), segments[i]);
    } else if (want != segments[i]) {
      return false;
    }
  }
  return true;
}

void Router::serve(Call& call) const {
  Target target = splitTarget(call.req.target);
  call.query = std::string(target.query);
  std::optional<std::string> path = percentDecode(target.path, false);
  if (!target.path.starts_with('/') || !path || hasControl(*path)) {
    return writeText(call.res, 400, "400 Bad Request");
  }
  call.path = *path;
  if (std::string clean = cleanPath(call.path); clean != call.path) return redirect(call, clean);

  // Segments are decoded one by one, so that an escaped slash stays inside
  // its segment.
  std::vector<std::string> segments;
  // The leading slash that splitPath relies on was checked above.
  for (std::string_view raw : splitPath(target.path)) {
    segments.push_back(percentDecode(raw, false).value_or(std::string(raw)));
  }
  const std::string& method = call.req.method;
  std::set<std::string> allowed;
  for (const Route& route : routes_) {
    if (!match(route, segments, call.params)) continue;
    if (route.method == method || (method == "HEAD" && route.method == "GET")) {
      return route.handle(call);
    }
    allowed.insert(route.method);
    if (route.method == "GET") allowed.insert("HEAD");
  }
  // A route that failed partway, or fitted with another method, may have left parameters that the
  // fallback must not see.
  call.params.clear();
  if (fallback_) {
    if (method == "GET" || method == "HEAD") return fallback_(call);
    // From here on the set is not empty, so with a fallback a POST to an unknown path gets 405,
    // not 404.
    allowed.insert({"GET", "HEAD"});
  }
  if (allowed.empty()) return writeText(call.res, 404, "404 page not found");
  setHeader(call.res, "Allow", allowHeader(allowed));
  writeText(call.res, 405, "Method Not Allowed");
}

}  // namespace zarvo::api
