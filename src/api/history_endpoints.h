// The history group: how busy the server was, for anyone, and the players'
// history, for those signed in. Private to the API.
//
//   GET    /api/v1/history/server?range=24h|7d|30d|90d
//   GET    /api/v1/history/players?q=fox&ordering=-seconds&page=2&limit=50
//   GET    /api/v1/history/players/{guid}?page=1&limit=50
//   DELETE /api/v1/history/players/{guid}
#pragma once

#include <memory>

#include "api/endpoints.h"
#include "bans/manager.h"
#include "history/history.h"

namespace zarvo::api {

// The most entries a page holds, and the number when not asked.
inline constexpr int kHistoryMaxLimit = 500;
inline constexpr int kHistoryDefaultLimit = 50;

class HistoryEndpoints {
 public:
  HistoryEndpoints(const Config& cfg, const Common& common);
  HistoryEndpoints(const HistoryEndpoints&) = delete;
  HistoryEndpoints& operator=(const HistoryEndpoints&) = delete;

  void addRoutes(Router& router) const;

 private:
  bool withHistory(Call& call) const;
  void server(Call& call) const;
  void players(Call& call) const;
  void player(Call& call) const;
  void forget(Call& call) const;
  // Answers a failed read: 503 while history is not available, else 500.
  void readFailed(Call& call, const Error& error) const;

  const Common& common_;
  const std::shared_ptr<history::Records> history_;       // null: history off
  const std::shared_ptr<bans::Bans> bans_;                // may be null
  const std::shared_ptr<addrbook::Addresses> addresses_;  // may be null
};

}  // namespace zarvo::api
