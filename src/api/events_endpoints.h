// The live updates: GET /api/v1/events, a Server-Sent Events stream of the
// hub's events. A signed-in caller (session or bearer token) gets every
// event, anyone else the public ones. Private to the API.
#pragma once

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

  void addRoutes(Router& router) const;

 private:
  bool withEvents(Call& call) const;
  void events(Call& call) const;

  const Common& common_;
  const std::shared_ptr<events::Hub> hub_;          // may be null
  const std::shared_ptr<auth::Sessions> sessions_;  // may be null
};

}  // namespace zarvo::api
