// Which lane of the server's workers a request waits in (httpserver/lane.h):
// signed-in and token calls first, on workers of their own; sign-ins and
// other anonymous requests from addresses whose sign-ins failed lately
// last; everyone else between. Runs on the server's I/O thread for every
// request that goes to a worker, so it only does cheap checks: the bearer
// token compared in constant time, a session cookie's signature, expiry
// and sign-out (no file read), a look-up in the sign-in throttle. A header
// that is merely present earns nothing.
//
//   httpserver::Options options;
//   options.lane = api.Lanes();
#pragma once

#include <memory>
#include <string>

#include "auth/service.h"
#include "httpserver/lane.h"
#include "httpserver/message.h"

namespace zarvo::api {

class LaneChooser {
 public:
  // `token`: the bearer token, empty for none; `sessions`: may be null.
  LaneChooser(std::string token, std::shared_ptr<auth::Sessions> sessions);

  // Thread-safe.
  httpserver::Lane operator()(const httpserver::Request& req) const;

 private:
  bool authenticated(const httpserver::Request& req) const;

  const std::string token_;
  const std::shared_ptr<auth::Sessions> sessions_;
};

}  // namespace zarvo::api
