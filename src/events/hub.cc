/*
 * Numbers events, frames them as Server-Sent Events and fans them out to the listeners under one
 * mutex. Publish builds the frames, hands one to each listener by its sign-in, erases the
 * listeners that fail and keeps the event for later. Listen replays kept events and joins the list
 * under the same lock, so no event can fall between the two or arrive twice.
 */
#include "events/hub.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zarvo::events {

namespace {

// Bytes that are not valid UTF-8 become U+FFFD; the library's default handler would throw on them.
std::string dump(const nlohmann::ordered_json& data) {
  return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string frame(uint64_t id, std::string_view name, std::string_view data) {
  std::string out = fmt::format("id: {}\nevent: {}\n", id, name);
  size_t start = 0;
  while (true) {
    // For "a\rb\r\nc" the breaks are found at 1 and 3; the second is a pair, so the next line
    // starts at 5. Empty data still gets one "data: " line.
    size_t end = data.find_first_of("\r\n", start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? end : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  out += '\n';
  return out;
}

std::string comment(std::string_view text) {
  std::string out = ": ";
  for (char ch : text) out += ch == '\r' || ch == '\n' ? ' ' : ch;
  out += "\n\n";
  return out;
}

Hub::Hub(Limits limits) : limits_(limits) {}

Status Hub::Listen(Listener listener, std::optional<uint64_t> last) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [](const Listener& l) { return !l.sink->Open(); });
  if (const ErrorKind* why = refusal(listener)) {
    // Listeners whose peers have left free their slots here. A probe costs
    // a system call, so only the listeners that count against this one are
    // probed: one address's hammering costs at most perAddress probes.
    bool full = listeners_.size() >= limits_.listeners;
    // Comparing addresses works because refusal returns pointers to the shared constants. When
    // every slot is taken any listener's leaving helps; when only the visitors' share is used up,
    // just visitors are probed.
    auto counts = [&](const Listener& l) {
      if (why == &ErrTooManyFromAddress) {
        return l.signedIn == listener.signedIn && l.address == listener.address;
      }
      return full || !l.signedIn;
    };
    std::erase_if(listeners_, [&](const Listener& l) { return counts(l) && !l.sink->Probe(); });
    if ((why = refusal(listener)) != nullptr) return fail(*why);
  }
  // A listener that fails during the replay is never added, yet the result is still success.
  if (last) {
    for (const Kept& k : kept_) {
      if (k.id > *last && !deliver(listener, k)) return {};
    }
  }
  listeners_.push_back(std::move(listener));
  return {};
}

const ErrorKind* Hub::refusal(const Listener& listener) const {
  size_t kind = 0;  // listeners signed in as this one is (or not)
  size_t same = 0;  // of those, from its address
  for (const Listener& l : listeners_) {
    if (l.signedIn != listener.signedIn) continue;
    ++kind;
    if (l.address == listener.address) ++same;
  }
  // With the defaults, 512 - 64 = 448 visitors. The min keeps the unsigned subtraction from
  // wrapping when reserved exceeds listeners.
  size_t visitors = limits_.listeners - std::min(limits_.reserved, limits_.listeners);
  if (listeners_.size() >= limits_.listeners || (!listener.signedIn && kind >= visitors)) {
    return &ErrTooMany;
  }
  if (same >= limits_.perAddress) return &ErrTooManyFromAddress;
  return nullptr;
}

bool Hub::deliver(const Listener& l, const Kept& event) {
  if (l.signedIn) {
    if (l.authorized && !l.authorized()) {
      l.sink->Close();
      return false;
    }
    return l.sink->Send(event.signedIn);
  }
  // Nothing to send counts as delivered, so the visitor stays subscribed.
  if (event.visible.empty()) return true;
  return l.sink->Send(event.visible);
}

uint64_t Hub::Publish(std::string_view name, const nlohmann::ordered_json& data,
                      const std::optional<nlohmann::ordered_json>& visible) {
  std::lock_guard lock(mu_);
  uint64_t id = next_++;
  Kept k{id, frame(id, name, dump(data)), visible ? frame(id, name, dump(*visible)) : ""};
  // Must come before the move below, which takes the frames out of k.
  std::erase_if(listeners_, [&](const Listener& l) { return !deliver(l, k); });
  kept_.push_back(std::move(k));
  while (kept_.size() > limits_.kept) kept_.pop_front();
  return id;
}

void Hub::Heartbeat() {
  const std::string beat = comment("ping");
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [&](const Listener& l) {
    if (l.signedIn && l.authorized && !l.authorized()) {
      l.sink->Close();
      return true;
    }
    return !l.sink->Send(beat);
  });
}

void Hub::Run(const Context& ctx) {
  while (ctx.sleepFor(limits_.heartbeat)) Heartbeat();
}

// A closed sink can stay in the list until the next send or Listen, so only open ones are counted.
size_t Hub::Listeners() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(listeners_.begin(), listeners_.end(),
                                           [](const Listener& l) { return l.sink->Open(); }));
}

}  // namespace zarvo::events
