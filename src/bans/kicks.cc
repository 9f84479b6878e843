/*
 * Turns connections into kicks through a queue. Connected parses the address and queues the player
 * if the address is banned or a relay might hide another one; Run takes entries in order, looks
 * the ban up again, asks for the real address if needed, and kicks. The queue under mu_ is the
 * only changing state of the class, and the lock is released before any relay query or kick, so
 * Connected never waits for those.
 */
#include "bans/kicks.h"

#include <fmt/format.h>

#include <cassert>
#include <utility>

namespace zarvo::bans {
namespace {

// "1 day", "3 hours", "90 minutes": the largest whole unit.
std::string kickDurationText(int64_t minutes) {
  auto unit = [](int64_t n, std::string_view name) {
    return fmt::format("{} {}{}", n, name, n >= 2 ? "s" : "");
  };
  // Units must divide evenly: 2880 gives "2 days", but 1500 gives "25 hours" and 90 stays "90
  // minutes". A 0 would come out as "0 day", so banMessage handles it first.
  if (minutes % 1440 == 0) return unit(minutes / 1440, "day");
  if (minutes % 60 == 0) return unit(minutes / 60, "hour");
  return unit(minutes, "minute");
}

// The address of "a.b.c.d:port", "[v6]:port" or a bare address.
std::optional<IP> connectedIP(std::string_view value) {
  // The whole value is tried first, because cutting a bare "2001:db8::1" at its last colon would
  // damage it.
  if (std::optional<IP> ip = parseIP(value)) return ip;
  size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = value.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return parseIP(host);
}

}  // namespace

std::string banMessage(const Record& record, Time now) {
  int64_t minutes = record.MinutesLeft(now);
  std::string text =
      minutes == 0 ? "Banned permanently" : "Banned for " + kickDurationText(minutes);
  if (!record.Reason.empty()) text += ": " + record.Reason;
  return text;
}

Kicks::Kicks(KicksConfig cfg) : cfg_(std::move(cfg)) { assert(cfg_.Records != nullptr); }

Time Kicks::now() const { return cfg_.Now ? cfg_.Now() : Time(Time::Clock::now()); }

void Kicks::Connected(int slot, std::string_view address) {
  std::optional<IP> ip = connectedIP(address);
  // Nothing is queued without a Kick function, which is why Run calls it unchecked.
  if (!ip || !cfg_.Kick) return;
  std::optional<Record> record = cfg_.Records->Get(*ip);
  bool banned = record && !record->Expired(now());
  if (!banned && !cfg_.RealAddress) return;
  std::lock_guard lock(mu_);
  queue_.push_back(Queued{.slot = slot, .ip = *ip, .address = std::string(address)});
  queued_.notify_all();
}

void Kicks::Run(const Context& ctx) {
  while (true) {
    Queued next{};
    {
      std::unique_lock lock(mu_);
      if (!ctx.wait(queued_, lock, [&] { return !queue_.empty(); })) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // The entry may have waited, so a ban lifted or expired since then must not kick.
    std::optional<Record> record = cfg_.Records->Get(next.ip);
    if ((!record || record->Expired(now())) && cfg_.RealAddress) {
      // Behind a relay the game shows the relay's tunnel address.
      std::optional<IP> real = cfg_.RealAddress(ctx, next.address);
      if (real && *real != next.ip) {
        next.ip = *real;
        record = cfg_.Records->Get(next.ip);
      }
    }
    if (!record || record->Expired(now())) continue;
    std::string message = banMessage(*record, now());
    std::string ip = ipString(next.ip);
    // A failed kick is logged and dropped, not queued again.
    if (Status kicked = cfg_.Kick(ctx, next.slot, message); !kicked) {
      cfg_.Logger.warn("kick a banned player",
                       {{"ip", ip}, {"slot", next.slot}, {"err", kicked.error()}});
    } else {
      cfg_.Logger.info("banned player kicked",
                       {{"ip", ip}, {"slot", next.slot}, {"message", message}});
    }
  }
}

}  // namespace zarvo::bans
