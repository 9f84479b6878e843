// The masters checker: is this game server listed on the game's master
// servers, and what does the public server list look like.
//
// At every interval it asks each master for its server list, resolves the
// server's public address and looks for it in each list (the registration
// report), then asks every listed server for its info, at most InfoWorkers
// at a time, and keeps the sorted public list with this server marked. When
// the public address changes between passes (a relay switched on or off) it
// re-marks the list from the lists it already has, without new queries. It
// also serves one listed server's full status through a 10 s cache. The
// serve assembly runs it; the API reads List, Report and Details; the
// `check` command calls Check.
//
//   masters::Config cfg;
//   cfg.Masters = {"etmaster.idsoftware.com:27950"};
//   cfg.Public = [&] { return publicAddress(); };
//   masters::Checker checker(std::move(cfg));
//   std::jthread loop([&](std::stop_token st) { checker.Run(ctx.withStopToken(st)); });
//   masters::List list = checker.List();
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "base/log.h"
#include "masters/client.h"
#include "masters/records.h"
#include "masters/registry.h"

namespace zarvo::masters {
namespace internal {
struct Fetched;
struct Listing;
}  // namespace internal

// The report's error while no public address is known.
inline constexpr std::string_view kPublicUnknown =
    "public address unknown (--public-addr, or a relay telling its own)";

struct Config {
  // The game queries; a UDPClient with the masters' time limits when unset.
  std::shared_ptr<masters::Client> Client;
  // Resolves the public address; ResolveIPv4 when unset.
  Resolver Resolve;
  // The master servers to ask, "host:port" each, in order. None given means
  // none asked: the caller chooses the defaults.
  std::vector<std::string> Masters;
  // The server's public address ("host:port") as the masters should see it,
  // or empty when there is none; called on the checker's threads.
  std::function<std::string()> Public;
  // Time between two full passes; 300 s when not positive.
  Duration Interval = std::chrono::minutes(5);
  // How often Run looks whether the public address changed; 5 s when not
  // positive.
  Duration Watch = std::chrono::seconds(5);
  // Limit of one round of master queries, and of one resolution; 10 s when
  // not positive.
  Duration Timeout = std::chrono::seconds(10);
  // Limit of one server's info or status query; 2 s when not positive.
  Duration InfoTimeout = std::chrono::seconds(2);
  // Most info queries in flight at once; 32 when not positive.
  int InfoWorkers = 32;
  // Called with the report of every full pass that Run completes, on Run's
  // thread and outside every lock. Unset: none.
  std::function<void(const masters::Report&)> OnChecked;
  // Should carry component=masters.
  zarvo::Logger Logger = zarvo::Logger::discard();
  // The wall clock for the times shown; the system clock when unset.
  std::function<std::chrono::system_clock::time_point()> Now;
  // The steady clock for the details cache; std::chrono::steady_clock when
  // unset.
  std::function<std::chrono::steady_clock::time_point()> Monotonic;
};

// Thread-safe: Report, List, Details and Check may be called from any
// thread at any time; Run from one thread at a time. No lock is held during
// a network query.
class Checker final : public Registry {
 public:
  // Applies the defaults of Config. The report starts with kPublicUnknown
  // and the list empty.
  explicit Checker(Config cfg);
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // A full pass at once, then one every Interval, and a re-marking of the
  // list whenever Public() changes (looked at every Watch). Returns when the
  // context ends; a pass cut short by it is dropped.
  void Run(const Context& ctx);

  // One round of master queries and the registration check, without the
  // list; nothing is stored. Bounded by Timeout (and the context).
  masters::Report Check(const Context& ctx);

  // Copies of the current report and list.
  masters::Report Report() const override;
  masters::List List() const override;

  // The full status of a server of the current list ("a.b.c.d:port"),
  // answered from a cache when fetched in the last 10 s (failures too); a
  // server is asked by one request at a time, the others asking for it
  // wait for that answer; at most 4 status queries run at once. Errors: ErrNotListed; ErrNoAnswer
  // (cached); the context's error when it ends while waiting for a query
  // place or during the query (not cached).
  Result<masters::Details> Details(const Context& ctx, std::string_view address) override;

 private:
  using Steady = std::chrono::steady_clock;
  struct CacheEntry {
    Steady::time_point fetched;
    masters::Details details;
    std::optional<Error> error;
  };

  bool fullPass(const Context& ctx, std::vector<internal::Fetched>& lists,
                std::string& last_public);
  std::vector<internal::Fetched> fetchLists(const Context& ctx) const;
  masters::Report registration(const Context& ctx, const std::vector<internal::Fetched>& lists,
                               const std::string& public_addr) const;
  masters::List browse(const Context& ctx, const std::vector<internal::Fetched>& lists,
                       const std::string& resolved) const;
  std::vector<Result<etproto::InfoMap>> queryInfos(
      const Context& ctx, const std::vector<internal::Listing>& listings) const;
  void relist(const Context& ctx, const std::vector<internal::Fetched>& lists,
              const std::string& public_addr);
  std::optional<Result<masters::Details>> cached(const std::string& address);
  // Asks the server and caches what it says; called by one request at a
  // time for a server.
  Result<masters::Details> query(const Context& ctx, const Server& listed);
  bool takePlace(const Context& ctx);
  void releasePlace();
  std::string publicAddress() const;
  Time now() const;
  Steady::time_point monotonic() const;

  // Set at construction.
  const Config cfg_;

  mutable std::mutex mu_;  // guards report_, list_, cache_ and in_flight_
  masters::Report report_;
  masters::List list_;
  std::map<std::string, CacheEntry, std::less<>> cache_;  // by address
  std::set<std::string, std::less<>> in_flight_;          // servers being asked now
  std::condition_variable_any flight_done_;               // signalled when one is no longer

  std::mutex places_mu_;                    // guards places_
  std::condition_variable_any place_free_;  // signalled when a place is given back
  int places_ = 4;                          // free status-query places, of 4
};

}  // namespace zarvo::masters
