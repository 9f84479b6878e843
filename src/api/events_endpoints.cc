#include "api/events_endpoints.h"

#include <fmt/format.h>

#include "auth/throttle.h"
#include "base/number.h"
#include "httpserver/stream.h"

namespace zarvo::api {

namespace {

// The hub's sink over the connection's stream.
class StreamSink final : public events::Sink {
 public:
  explicit StreamSink(std::shared_ptr<httpserver::Stream> stream) : stream_(std::move(stream)) {}
  bool Send(std::string_view frame) override { return stream_->write(frame); }
  void Close() override { stream_->end(); }
  bool Open() const override { return stream_->open(); }
  bool Probe() override { return stream_->connected(); }

 private:
  const std::shared_ptr<httpserver::Stream> stream_;
};

}  // namespace

EventEndpoints::EventEndpoints(const Config& cfg, const Common& common)
    : common_(common), hub_(cfg.Events), sessions_(cfg.Sessions) {}

void EventEndpoints::addRoutes(Router& router) const {
  using E = EventEndpoints;
  common_.add(router, *this, {{"GET /api/v1/events", kPublic, &E::events, &E::withEvents}});
}

bool EventEndpoints::withEvents(Call& call) const { return setUp(call, hub_ != nullptr, "events"); }

// A caller whose credentials fail is a visitor: the stream then carries
// the public events, and the web interface learns of the ended sign-in
// from its other requests. A session's stream closes once the session
// ends: at once after a sign-out, within kRecheck of an expiry or of a
// changed password.
void EventEndpoints::events(Call& call) const {
  Identity who = common_.identify(call);
  events::Listener listener;
  // An IPv6 client counts by its /64, as the sign-in throttle counts it: one
  // host commonly holds the whole network.
  listener.address = auth::LoginThrottle::addressKey(call.req.remoteAddr);
  listener.signedIn = who.ok;
  if (who.ok && who.method == "session" && sessions_) {
    // Called under the hub's lock, one call at a time.
    listener.authorized = [sessions = sessions_, token = *sessionToken(call.req),
                           sign_outs = sign_outs_, seen = sign_outs_->load(),
                           checked = std::chrono::steady_clock::now()]() mutable {
      auto now = std::chrono::steady_clock::now();
      uint64_t count = sign_outs->load();
      if (count == seen && now - checked < kRecheck) return true;
      seen = count;
      checked = now;
      return sessions->Session(token).has_value();
    };
  }
  auto stream = std::make_shared<httpserver::Stream>(kQueueBytes);
  listener.sink = std::make_shared<StreamSink>(stream);
  setHeader(call.res, "Content-Type", "text/event-stream");
  setHeader(call.res, "X-Accel-Buffering", "no");
  if (call.req.method == "HEAD") return;
  (void)stream->write(
      fmt::format("retry: {}\n: {}\n\n", kRetryMillis, who.ok ? "signed in" : "public"));
  std::optional<uint64_t> last = parseInteger<uint64_t>(call.header("Last-Event-ID"));
  if (Status s = hub_->Listen(std::move(listener), last); !s) {
    call.res.headers.clear();
    setHeader(call.res, "X-Content-Type-Options", "nosniff");
    setHeader(call.res, "Cache-Control", "no-store");
    setHeader(call.res, "Retry-After", "30");
    return writeError(call.res, 503, s.error().message());
  }
  call.res.status = 200;
  call.res.stream = std::move(stream);
}

}  // namespace zarvo::api
