// What every endpoint group of the API shares: who the caller is, the
// sign-in guard, the route table's form, the change-request pattern and the
// clocks. Private to the API.
//
// A group is a small class holding only the parts of the Config it uses;
// it adds its routes to the router with their guards:
//
//   void BanEndpoints::addRoutes(Router& router) const {
//     using E = BanEndpoints;
//     common_.add(router, *this, {{"GET /api/v1/bans", kSignedIn, &E::bans, &E::withBans}});
//   }
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "admin/system.h"
#include "api/api.h"
#include "api/respond.h"
#include "api/router.h"
#include "audit/trail.h"
#include "base/jsontime.h"
#include "base/log.h"
#include "base/scope.h"
#include "control/control.h"

namespace zarvo::api {

// Who may call a route: anyone, or a caller signed in (a session or the
// bearer token).
enum class Access { kPublic, kSignedIn };
inline constexpr Access kPublic = Access::kPublic;
inline constexpr Access kSignedIn = Access::kSignedIn;

// One route of a group: its pattern, who may call it, its endpoint (null:
// not built yet, answered 501) and the group's feature guard, if any, which
// runs after the sign-in guard and answers when the request may not go on.
template <class Group>
struct Route {
  std::string_view pattern;
  Access access;
  void (Group::*endpoint)(Call&) const;
  bool (Group::*guard)(Call&) const = nullptr;
};

// The endpoint of a route not built yet.
inline constexpr std::nullptr_t kNotBuilt = nullptr;

class Common {
 public:
  explicit Common(const Config& cfg);
  Common(const Common&) = delete;
  Common& operator=(const Common&) = delete;

  // Adds the group's routes; the group must outlive the router.
  template <class Group>
  void add(Router& router, const Group& group, std::initializer_list<Route<Group>> routes) const {
    for (const Route<Group>& r : routes) {
      router.add(r.pattern, [this, &group, r](Call& call) {
        call.route = r.pattern;
        if (r.access == Access::kSignedIn && !signedIn(call)) return;
        // Every change request let through goes into the audit trail.
        ScopeExit recorded([&] { record(call); });
        if (r.guard != nullptr && !(group.*r.guard)(call)) return;
        if (r.endpoint == nullptr) return notBuilt(call);
        (group.*r.endpoint)(call);
      });
    }
  }

  // The caller: the bearer token (compared in constant time) when the
  // Authorization header presents one, else the first zarvo_session cookie.
  // The sign-in guard keeps it in the call; other handlers ask here.
  Identity identify(const Call& call) const;
  // The sign-in guard: false (after a 403 or 401) when the request may not
  // go on.
  bool signedIn(Call& call) const;
  // Who makes a change: the caller's user, empty for the bearer token.
  std::string by(const Call& call) const;
  // The change-request pattern (changeRequest, errors.h) with the caller
  // as `by`.
  void change(Call& call, std::string_view label, std::string_view detail,
              const std::function<zarvo::Status(const Context&)>& operation) const;

  // Appends a change request (a method other than GET, HEAD and OPTIONS)
  // of an authenticated caller to the audit trail, when there is one, once
  // the route has answered; counts a failed sign-in into the visitors'
  // summaries; records nothing else of a visitor (audit_endpoints.cc).
  void record(const Call& call) const;

  const zarvo::Logger& log() const { return log_; }
  std::chrono::system_clock::time_point now() const;
  std::chrono::steady_clock::time_point monotonic() const;

 private:
  static void notBuilt(Call& call);

  const std::string token_;
  const std::shared_ptr<auth::Sessions> sessions_;
  const std::shared_ptr<audit::Trail> audit_;  // may be null
  const zarvo::Logger log_;
  const std::function<std::chrono::system_clock::time_point()> now_;
  const std::function<std::chrono::steady_clock::time_point()> monotonic_;
};

// The API's logger: Config's, else standard error at level info.
zarvo::Logger apiLogger(const Config& cfg);

// The first cookie called `name` of the request's Cookie headers.
std::optional<std::string> requestCookie(const httpserver::Request& req, std::string_view name);
// The first zarvo_session cookie of the request's Cookie headers.
std::optional<std::string> sessionToken(const httpserver::Request& req);

// The running mod's game control and admin system, asked anew; null, after
// a 501, when there is none.
std::shared_ptr<control::GameControl> currentControl(
    Call& call, const std::function<std::shared_ptr<control::GameControl>()>& control);
std::shared_ptr<admin::System> currentAdmin(
    Call& call, const std::function<std::shared_ptr<admin::System>()>& admin);
// The guard of a part that may not be set up: false, after a 501
// "<what> not set up", when it is not.
bool setUp(Call& call, bool present, std::string_view what);

}  // namespace zarvo::api
