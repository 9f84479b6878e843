// What the program counts for its metrics as it goes: the API's requests by
// route group and status (a counter and a latency histogram), and the round
// trips to the game (remote console and status queries). Cheap to update
// from any thread; written into the exposition text at each scrape.
//
//   recorder.Request("players", 200, 0.004);
//   recorder.Rcon(0.012, true);
//   recorder.Write(text);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/exposition.h"

namespace zarvo::metrics {

class Recorder {
 public:
  // One answered request of the route group (a fixed word, never a raw
  // path) with its status and duration.
  void Request(std::string_view group, int status, double seconds);
  // One round trip to the game; `ok` false for an error or no answer.
  void Rcon(double seconds, bool ok);
  void Query(double seconds, bool ok);

  // The families zarvo_http_requests_total, zarvo_http_request_duration_seconds,
  // zarvo_rcon_duration_seconds and zarvo_query_duration_seconds.
  void Write(Text& text) const;

  // The status label: the code itself when it is one the API answers,
  // else its class ("2xx" ... "5xx", "other").
  static std::string statusLabel(int status);

 private:
  mutable std::mutex mu_;  // guards requests_ and latency_
  std::map<std::pair<std::string, std::string>, uint64_t> requests_;
  std::map<std::string, std::unique_ptr<Histogram>> latency_;
  // Round trips by result ("ok", "error").
  Histogram rcon_ok_, rcon_error_, query_ok_, query_error_;
};

}  // namespace zarvo::metrics
