// The alert sender: one message per event an operator wants to hear of at
// once, sent to every webhook without ever blocking the one that raises it.
//
// Each webhook has a bounded queue and a thread of its own, so a receiver
// that never answers delays no other. A message is tried a bounded number
// of times, each try with a time limit, with a doubling wait between tries;
// a full queue drops its oldest message. Alerts of one kind are held back
// for a quiet time after one was sent and counted into the next one, so a
// crash loop makes one message, not hundreds. The serve assembly builds one
// sender; the event watch (watch.h) and the serve loop raise alerts.
//
//   alerts::Config cfg;
//   cfg.Webhooks = hooks;
//   cfg.Client = std::make_shared<httpclient::Curl>();
//   alerts::Sender sender(std::move(cfg));
//   sender.Raise(alerts::kCrashed, "the game crashed");
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/webhook.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/log.h"
#include "httpclient/client.h"

namespace zarvo::alerts {

// The kinds of alert.
inline constexpr std::string_view kCrashed = "crashed";         // the game ended while wanted
inline constexpr std::string_view kBackoffMax = "backoff_max";  // relaunches at the longest wait
inline constexpr std::string_view kNotAnswering = "not_answering";  // polls unanswered
inline constexpr std::string_view kUnlisted = "unlisted";  // the masters dropped the server
inline constexpr std::string_view kHandoverFailed = "handover_failed";
inline constexpr std::string_view kPreflightFailed = "preflight_failed";  // install checks at start

struct Config {
  std::vector<Webhook> Webhooks;
  // Required when there are webhooks.
  std::shared_ptr<const httpclient::Client> Client;
  // The server's name and address as the messages show them; called on
  // the raising thread. Unset: none.
  std::function<std::string()> Server;
  std::string Address;
  // Limit of one try.
  Duration Timeout = std::chrono::seconds(10);
  // Tries of one message to one webhook (at least 1).
  int Tries = 4;
  // The wait after the first failed try; it doubles after each.
  Duration Retry = std::chrono::seconds(2);
  // Messages waiting for one webhook (at least 1).
  size_t QueueSize = 32;
  // After an alert of a kind, more of that kind within this time are only
  // counted, and the count goes into the next one sent.
  Duration Quiet = std::chrono::minutes(10);
  // Should carry component=alerts.
  zarvo::Logger Logger = zarvo::Logger::discard();
  // The wall clock (the messages' time) and the steady clock (the quiet
  // time); the system's when unset.
  std::function<std::chrono::system_clock::time_point()> Now;
  std::function<std::chrono::steady_clock::time_point()> Monotonic;
};

// Thread-safe: Raise and Drain may be called from any thread.
class Sender {
 public:
  // Starts one thread per webhook.
  explicit Sender(Config cfg);
  // Ends the threads at once: a try under way is cut short, messages not
  // sent yet are dropped. Drain first to give them time.
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Logs the alert and queues it for every webhook, unless its kind is in
  // its quiet time. Never blocks on a webhook.
  void Raise(std::string_view kind, std::string text);

  // Waits until every message queued so far has been sent or given up, or
  // until `ctx` ends; true when nothing is left.
  bool Drain(const Context& ctx);

 private:
  class Channel;
  struct Held {
    std::optional<std::chrono::steady_clock::time_point> sent;  // the last one sent
    int count = 0;                                              // held back since
  };

  std::chrono::steady_clock::time_point monotonic() const;

  // Set at construction.
  const Config cfg_;
  std::vector<std::unique_ptr<Channel>> channels_;

  std::mutex mu_;                                  // guards held_
  std::map<std::string, Held, std::less<>> held_;  // by kind
};

}  // namespace zarvo::alerts
