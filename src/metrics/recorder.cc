/*
 * Counts API requests and round trips to the game, and renders them as four metric families on
 * demand. Requests update two maps under mu_, which gain entries as new groups and statuses
 * appear; round trips go straight to fixed histograms that lock themselves. Write reads both kinds
 * and changes neither.
 */
#include "metrics/recorder.h"

#include <array>

namespace zarvo::metrics {

std::string Recorder::statusLabel(int status) {
  // Codes outside this list share a label by class, which bounds the number of series: 418 gives
  // "4xx", while 99 and 600 give "other".
  static constexpr std::array kKnown = {200, 201, 204, 301, 302, 304, 308, 400, 401, 403, 404, 405,
                                        406, 409, 413, 415, 422, 429, 500, 501, 502, 503, 504};
  for (int known : kKnown) {
    if (status == known) return std::to_string(status);
  }
  if (status >= 100 && status < 600) return std::to_string(status / 100) + "xx";
  return "other";
}

void Recorder::Request(std::string_view group, int status, double seconds) {
  std::string code = statusLabel(status);
  std::lock_guard lock(mu_);
  ++requests_[{std::string(group), code}];
  // A new group starts with a null pointer and gets its histogram before mu_ is released, so Write
  // finds no null entry.
  auto [it, added] = latency_.try_emplace(std::string(group));
  if (added) it->second = std::make_unique<Histogram>();
  it->second->Observe(seconds);
}

void Recorder::Rcon(double seconds, bool ok) { (ok ? rcon_ok_ : rcon_error_).Observe(seconds); }

void Recorder::Query(double seconds, bool ok) { (ok ? query_ok_ : query_error_).Observe(seconds); }

void Recorder::Write(Text& text) const {
  {
    // Held over both request families so that their totals agree. Each histogram's own lock is
    // taken inside mu_, the same order as in Request.
    std::lock_guard lock(mu_);
    text.family("zarvo_http_requests_total", "counter",
                "API requests answered, by route group and status.");
    for (const auto& [key, n] : requests_) {
      text.sample("zarvo_http_requests_total", {{"group", key.first}, {"code", key.second}},
                  static_cast<double>(n));
    }
    text.family("zarvo_http_request_duration_seconds", "histogram",
                "Time to answer an API request, by route group.");
    for (const auto& [group, h] : latency_) {
      text.histogram("zarvo_http_request_duration_seconds", {{"group", group}}, h->Read());
    }
  }
  text.family("zarvo_rcon_duration_seconds", "histogram",
              "Round trips of remote-console commands to the game, by result.");
  text.histogram("zarvo_rcon_duration_seconds", {{"result", "ok"}}, rcon_ok_.Read());
  text.histogram("zarvo_rcon_duration_seconds", {{"result", "error"}}, rcon_error_.Read());
  text.family("zarvo_query_duration_seconds", "histogram",
              "Round trips of status queries to the game, by result.");
  text.histogram("zarvo_query_duration_seconds", {{"result", "ok"}}, query_ok_.Read());
  text.histogram("zarvo_query_duration_seconds", {{"result", "error"}}, query_error_.Read());
}

}  // namespace zarvo::metrics
