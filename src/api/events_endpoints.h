// The live updates: GET /api/v1/events, a Server-Sent Events stream of the
// hub's events. A signed-in caller (session or bearer token) gets every
// event, anyone else the public ones. Private to the API.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "api/endpoints.h"
#include "events/hub.h"

namespace zarvo::api {

class EventEndpoints {
 public:
  // Bytes a listener may have waiting before its stream is cut.
  static constexpr size_t kQueueBytes = 64 * 1024;
  // The reconnection delay a client is told, in milliseconds.
  static constexpr int kRetryMillis = 3000;

  EventEndpoints(const Config& cfg, const Common& common);
  EventEndpoints(const EventEndpoints&) = delete;
  EventEndpoints& operator=(const EventEndpoints&) = delete;

  // How long a session's stream goes on without asking the sign-in
  // service again (which reads the users file), unless someone signed out
  // meanwhile.
  static constexpr std::chrono::seconds kRecheck{1};

  void addRoutes(Router& router) const;
  // Called after every sign-out: the session streams ask again at their
  // next event or heartbeat.
  void signedOut() const { sign_outs_->fetch_add(1); }

 private:
  bool withEvents(Call& call) const;
  void events(Call& call) const;

  const Common& common_;
  const std::shared_ptr<events::Hub> hub_;          // may be null
  const std::shared_ptr<auth::Sessions> sessions_;  // may be null
  const std::shared_ptr<std::atomic<uint64_t>> sign_outs_ =
      std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace zarvo::api
