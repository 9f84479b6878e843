// The API's router: method and path patterns with {name} wildcards, the
// clean-path redirects, 404 and 405. Private to the API.
//
//   Router router;
//   router.add("GET /api/v1/masters/servers/{address}", serverHandler);
//   router.setFallback(uiHandler);   // every other GET and HEAD
//   router.serve(call);
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/respond.h"

namespace zarvo::api {

using Handle = std::function<void(Call&)>;

class Router {
 public:
  // Adds a pattern "METHOD /path", where a segment "{name}" matches one
  // whole non-empty path segment and hands its decoded text to the handler
  // as the parameter `name`. A GET pattern also answers HEAD. Patterns must
  // not overlap.
  void add(std::string_view pattern, Handle handle);

  // The handler of the GET and HEAD requests that no pattern takes; with
  // one, every path is taken for GET and HEAD.
  void setFallback(Handle handle);

  // Sets the call's path and query from the request target and answers it:
  // 400 for a target that is not an absolute path, has a malformed escape or
  // holds a control byte once decoded; a redirect to the clean form of a
  // path that is not clean (301 for GET and HEAD, 308 otherwise, so that a
  // body is sent again); the handler of the pattern that takes the method
  // and path; else 405 "Method Not Allowed" with Allow naming the methods
  // that would take the path; else 404 "404 page not found".
  void serve(Call& call) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{name}" for a wildcard
    Handle handle;
  };

  // Whether the route's segments take the path's; fills `params`.
  static bool match(const Route& route, const std::vector<std::string>& segments,
                    std::vector<std::pair<std::string, std::string>>& params);

  std::vector<Route> routes_;
  Handle fallback_;
};

}  // namespace zarvo::api
