// The audit group: the trail of changes, GET /api/v1/audit, and the
// recording of every change request, which the route table's guard layer
// (Common::add) calls once the route has answered. Private to the API.
//
//   GET /api/v1/audit?q=kick&ordering=-time&page=2&limit=50
#pragma once

#include <memory>
#include <string>

#include "api/endpoints.h"
#include "audit/trail.h"

namespace zarvo::api {

// The most entries a page holds, and the number when not asked.
inline constexpr int kAuditMaxLimit = 1000;
inline constexpr int kAuditDefaultLimit = 100;

// A short summary of what a request asks, for the trail: the route's
// wildcards, the query's pairs and the top-level keys of a JSON body, as
// `key=value` joined by blanks, at most 400 characters. The value of a key
// that names a secret (password, token, secret, key, cookie, ...) is
// "***", so is the value of a setting whose name holds "password"; the user
// part and the query of a URL are hidden; a body that is no JSON object is
// given as its size only.
std::string auditParams(const Call& call);

// The error text of an answer that failed (status 400 or more): the JSON
// body's "error", else the body's text, its secrets hidden as the
// parameters' are, then cut to at most 300 characters; "" for success.
std::string auditError(const httpserver::Response& res);

class AuditEndpoints {
 public:
  AuditEndpoints(const Config& cfg, const Common& common);
  AuditEndpoints(const AuditEndpoints&) = delete;
  AuditEndpoints& operator=(const AuditEndpoints&) = delete;

  void addRoutes(Router& router) const;

 private:
  void list(Call& call) const;
  bool withAudit(Call& call) const;

  const Common& common_;
  const std::shared_ptr<audit::Trail> trail_;  // may be null
};

}  // namespace zarvo::api
