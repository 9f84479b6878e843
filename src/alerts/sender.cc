#include "alerts/sender.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "base/redact.h"

namespace zarvo::alerts {

namespace {

// The text with every copy of the secret address replaced by its redacted
// form: the client's errors name the address they were for, with only its
// user part and query hidden (a webhook's path may hold its secret too).
std::string redacted(std::string text, const Webhook& hook) {
  for (const std::string& named : {hook.URL, redactText(hook.URL)}) {
    for (size_t at = text.find(named); at != std::string::npos;
         at = text.find(named, at + hook.Redacted.size())) {
      text.replace(at, named.size(), hook.Redacted);
    }
  }
  return text;
}

// Whether another try may get a different answer: a server's failure, a
// time-out or too many requests; not a refusal of the request itself.
bool worthRetry(int status) { return status >= 500 || status == 408 || status == 429; }

}  // namespace

// One webhook's queue and the thread that empties it.
class Sender::Channel {
 public:
  Channel(const Config& cfg, Webhook hook)
      : cfg_(cfg), hook_(std::move(hook)), thread_([this](std::stop_token stop) { run(stop); }) {}

  void push(Message message) {
    std::lock_guard lock(mu_);
    if (queue_.size() >= std::max<size_t>(cfg_.QueueSize, 1)) {
      cfg_.Logger.warn("alert queue full: the oldest alert dropped",
                       {{"webhook", hook_.Redacted}, {"kind", queue_.front().Kind}});
      queue_.pop_front();
    }
    queue_.push_back(std::move(message));
    cv_.notify_all();
  }

  bool drain(const Context& ctx) {
    std::unique_lock lock(mu_);
    return ctx.wait(cv_, lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void run(std::stop_token stop) {
    Context ctx = Context::background().withStopToken(stop);
    while (true) {
      Message message;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
        message = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
      }
      deliver(ctx, message);
      std::lock_guard lock(mu_);
      busy_ = false;
      cv_.notify_all();
    }
  }

  void deliver(const Context& ctx, const Message& message) {
    httpclient::Request req{
        .Method = "POST",
        .URL = hook_.URL,
        .Headers = {{"Content-Type", "application/json"}},
        .Body = Body(hook_, message),
    };
    int tries = std::max(cfg_.Tries, 1);
    Duration wait = cfg_.Retry;
    std::string problem;
    for (int attempt = 1; attempt <= tries; ++attempt) {
      Result<httpclient::Response> answer = cfg_.Client->Do(ctx.withTimeout(cfg_.Timeout), req);
      if (answer && answer->Status >= 200 && answer->Status < 300) {
        cfg_.Logger.debug("alert sent", {{"webhook", hook_.Redacted}, {"kind", message.Kind}});
        return;
      }
      problem =
          answer ? httpclient::statusText(*answer) : redacted(answer.error().message(), hook_);
      if (answer && !worthRetry(answer->Status)) break;
      if (attempt < tries && !ctx.sleepFor(wait)) break;
      wait *= 2;
    }
    if (ctx.done()) problem = "stopped";
    cfg_.Logger.warn("alert not sent",
                     {{"webhook", hook_.Redacted}, {"kind", message.Kind}, {"err", problem}});
  }

  // Set at construction.
  const Config& cfg_;
  const Webhook hook_;

  std::mutex mu_;  // guards queue_ and busy_
  std::condition_variable_any cv_;
  std::deque<Message> queue_;
  bool busy_ = false;  // a message is being delivered

  // Declared last: the thread ends before the fields it uses go away.
  std::jthread thread_;
};

Sender::Sender(Config cfg) : cfg_(std::move(cfg)) {
  for (const Webhook& hook : cfg_.Webhooks)
    channels_.push_back(std::make_unique<Channel>(cfg_, hook));
}

Sender::~Sender() = default;

std::chrono::steady_clock::time_point Sender::monotonic() const {
  return cfg_.Monotonic ? cfg_.Monotonic() : std::chrono::steady_clock::now();
}

void Sender::Raise(std::string_view kind, std::string text) {
  {
    std::lock_guard lock(mu_);
    auto it = held_.find(kind);
    if (it == held_.end()) it = held_.emplace(std::string(kind), Held{}).first;
    Held& held = it->second;
    auto now = monotonic();
    if (held.sent && now - *held.sent < cfg_.Quiet) {
      ++held.count;
      cfg_.Logger.info("alert held back", {{"kind", kind}, {"text", text}});
      return;
    }
    if (held.count > 0) {
      text += fmt::format(" ({} more like this since the last alert)", held.count);
    }
    held.sent = now;
    held.count = 0;
  }
  cfg_.Logger.warn("alert", {{"kind", kind}, {"text", text}});
  if (channels_.empty()) return;
  Message message{
      .Kind = std::string(kind),
      .Text = std::move(text),
      .At = cfg_.Now ? cfg_.Now() : std::chrono::system_clock::now(),
      .Server = cfg_.Server ? cfg_.Server() : "",
      .Address = cfg_.Address,
  };
  for (const auto& channel : channels_) channel->push(message);
}

bool Sender::Drain(const Context& ctx) {
  bool all = true;
  for (const auto& channel : channels_) all = channel->drain(ctx) && all;
  return all;
}

}  // namespace zarvo::alerts
