#include "masters/checker.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "masters/pass.h"

namespace zarvo::masters {
namespace {

using internal::Fetched;
using internal::Listing;
using Steady = std::chrono::steady_clock;

// How long a server's details are served from the cache.
constexpr Duration kDetailsFresh = std::chrono::seconds(10);

Duration positiveOr(Duration d, Duration fallback) { return d > Duration::zero() ? d : fallback; }

Config withDefaults(Config cfg) {
  if (!cfg.Client) cfg.Client = std::make_shared<UDPClient>();
  if (!cfg.Resolve) cfg.Resolve = ResolveIPv4;
  cfg.Interval = positiveOr(cfg.Interval, std::chrono::minutes(5));
  cfg.Watch = positiveOr(cfg.Watch, std::chrono::seconds(5));
  cfg.Timeout = positiveOr(cfg.Timeout, std::chrono::seconds(10));
  cfg.InfoTimeout = positiveOr(cfg.InfoTimeout, std::chrono::seconds(2));
  if (cfg.InfoWorkers <= 0) cfg.InfoWorkers = 32;
  return cfg;
}

// The error of a context that is done; cancellation when it only stopped.
Error contextError(const Context& ctx) {
  zarvo::Status err = ctx.err();
  return err ? Error(ErrCanceled) : err.error();
}

// A periodic tick that, like a ticker dropping the ticks nobody took, is
// due at most once however late it is looked at.
class Tick {
 public:
  Tick(Steady::time_point start, Duration period) : next_(start + period), period_(period) {}
  Steady::time_point next() const { return next_; }
  bool take(Steady::time_point now) {
    if (now < next_) return false;
    while (next_ <= now) next_ += period_;
    return true;
  }

 private:
  Steady::time_point next_;
  Duration period_;
};

// Runs work(0) .. work(n-1) on up to `workers` threads and waits for them.
// When no thread can be started the calling thread does the work.
void runParallel(size_t n, size_t workers, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < n; i = next++) work(i);
  };
  std::vector<std::jthread> threads;
  threads.reserve(std::min(n, workers));
  for (size_t w = 0; w < std::min(n, workers); ++w) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (threads.empty()) worker();
}

}  // namespace

Checker::Checker(Config cfg) : cfg_(withDefaults(std::move(cfg))) {
  report_.Error = kPublicUnknown;
}

void Checker::Run(const Context& ctx) {
  Steady::time_point start = Steady::now();
  Tick pass_tick(start, cfg_.Interval);
  Tick watch_tick(start, cfg_.Watch);
  std::vector<Fetched> lists;
  std::string last_public;
  if (!fullPass(ctx, lists, last_public)) return;
  while (true) {
    Steady::time_point next = std::min(pass_tick.next(), watch_tick.next());
    if (!ctx.sleepFor(next - Steady::now())) return;
    Steady::time_point now = Steady::now();
    bool pass_due = pass_tick.take(now);
    bool watch_due = watch_tick.take(now);
    if (pass_due) {
      if (!fullPass(ctx, lists, last_public)) return;
    } else if (watch_due) {
      std::string current = publicAddress();
      if (current == last_public) continue;
      relist(ctx, lists, current);
      if (ctx.done()) return;
      last_public = std::move(current);
    }
  }
}

// One pass: the masters' lists, the registration report and the browsed
// list, stored together. False when the context ended during the pass,
// which is then dropped.
bool Checker::fullPass(const Context& ctx, std::vector<Fetched>& lists, std::string& last_public) {
  std::vector<Fetched> fetched = fetchLists(ctx);
  std::string public_addr = publicAddress();
  masters::Report report = registration(ctx, fetched, public_addr);
  if (ctx.done()) return false;
  if (report.Enabled) {
    cfg_.Logger.info(
        "masters checked",
        {{"public", report.Resolved}, {"listed", report.Listed}, {"error", report.Error}});
  }
  masters::List list = browse(ctx, fetched, report.Resolved);
  if (ctx.done()) return false;
  if (report.Enabled) {
    list.Meta.Public = report.Public;
    list.Meta.Listed = report.Listed;
  }
  cfg_.Logger.debug("masters browsed", {{"servers", list.Data.size()},
                                        {"online", list.Meta.Online},
                                        {"players", list.Meta.Players}});
  std::optional<masters::Report> told;
  if (cfg_.OnChecked) told = report;
  {
    std::lock_guard lock(mu_);
    report_ = std::move(report);
    list_ = std::move(list);
  }
  lists = std::move(fetched);
  last_public = std::move(public_addr);
  if (told) cfg_.OnChecked(*told);
  return true;
}

masters::Report Checker::Check(const Context& ctx) {
  std::vector<Fetched> lists = fetchLists(ctx);
  return registration(ctx, lists, publicAddress());
}

masters::Report Checker::Report() const {
  std::lock_guard lock(mu_);
  return report_;
}

masters::List Checker::List() const {
  std::lock_guard lock(mu_);
  return list_;
}

// Every master at once, within one Timeout.
std::vector<Fetched> Checker::fetchLists(const Context& ctx) const {
  Context limited = ctx.withTimeout(cfg_.Timeout);
  std::vector<Fetched> lists(cfg_.Masters.size());
  runParallel(lists.size(), lists.size(), [&](size_t i) {
    lists[i].Master = cfg_.Masters[i];
    lists[i].Servers = cfg_.Client->GetServers(limited, cfg_.Masters[i]);
  });
  return lists;
}

masters::Report Checker::registration(const Context& ctx, const std::vector<Fetched>& lists,
                                      const std::string& public_addr) const {
  masters::Report report;
  if (public_addr.empty()) {
    report.Error = kPublicUnknown;
    return report;
  }
  report.Enabled = true;
  report.Public = public_addr;
  report.CheckedAt = now();
  Result<std::string> resolved = cfg_.Resolve(ctx.withTimeout(cfg_.Timeout), public_addr);
  if (!resolved) {
    report.Error = "resolve public address: " + resolved.error().message();
    return report;
  }
  report.Resolved = std::move(*resolved);
  report.Masters = internal::masterStates(lists, report.Resolved);
  report.Listed = internal::anyListed(report.Masters);
  return report;
}

masters::List Checker::browse(const Context& ctx, const std::vector<Fetched>& lists,
                              const std::string& resolved) const {
  masters::List list;
  list.Meta.CheckedAt = now();
  std::vector<Listing> listings = internal::gatherAddresses(lists);
  std::vector<Result<etproto::InfoMap>> infos = queryInfos(ctx, listings);
  list.Data.reserve(listings.size());
  for (size_t i = 0; i < listings.size(); ++i) {
    list.Data.push_back(internal::serverFromInfo(std::move(listings[i]), infos[i], resolved));
  }
  list.Meta.Masters = internal::masterStates(lists, resolved);
  internal::countOnline(list.Data, list.Meta);
  internal::sortServers(list.Data);
  return list;
}

// Each listing's info answer in its slot, at most InfoWorkers in flight.
std::vector<Result<etproto::InfoMap>> Checker::queryInfos(
    const Context& ctx, const std::vector<Listing>& listings) const {
  std::vector<Result<etproto::InfoMap>> infos(listings.size());
  runParallel(listings.size(), static_cast<size_t>(cfg_.InfoWorkers), [&](size_t i) {
    infos[i] = cfg_.Client->GetInfo(ctx.withTimeout(cfg_.InfoTimeout), listings[i].Address);
  });
  return infos;
}

// A new public address: a new report from the lists already fetched, and
// the current list re-marked; no server is queried.
void Checker::relist(const Context& ctx, const std::vector<Fetched>& lists,
                     const std::string& public_addr) {
  masters::Report report = registration(ctx, lists, public_addr);
  if (ctx.done()) return;
  cfg_.Logger.info("public address changed",
                   {{"public", report.Public}, {"listed", report.Listed}, {"error", report.Error}});
  std::vector<MasterState> states = internal::masterStates(lists, report.Resolved);
  std::lock_guard lock(mu_);
  for (Server& s : list_.Data) s.Self = s.Address == report.Resolved;
  list_.Meta.Masters = std::move(states);
  list_.Meta.Public = report.Enabled ? report.Public : std::string();
  list_.Meta.Listed = report.Enabled ? std::optional<bool>(report.Listed) : std::nullopt;
  report_ = std::move(report);
}

// Requests for a server whose query is under way wait for it instead of
// asking again: however many ask at once, a server is asked once, and its
// answer (or its silence) is then served from the cache.
Result<masters::Details> Checker::Details(const Context& ctx, std::string_view address) {
  Server listed;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(list_.Data.begin(), list_.Data.end(),
                           [&](const Server& s) { return s.Address == address; });
    if (it == list_.Data.end()) return fail(ErrNotListed);
    listed = *it;
  }
  while (true) {
    if (auto hit = cached(listed.Address)) return std::move(*hit);
    std::unique_lock lock(mu_);
    if (in_flight_.insert(listed.Address).second) break;
    // Another request asks this server now: its answer comes through the
    // cache, unless it gave up, and then this one asks.
    if (!ctx.wait(flight_done_, lock, [&] { return !in_flight_.contains(listed.Address); })) {
      return fail(contextError(ctx));
    }
  }
  struct Flight {
    Checker* checker;
    const std::string& address;
    ~Flight() {
      {
        std::lock_guard lock(checker->mu_);
        checker->in_flight_.erase(address);
      }
      checker->flight_done_.notify_all();
    }
  } flight{this, listed.Address};
  return query(ctx, listed);
}

Result<masters::Details> Checker::query(const Context& ctx, const Server& listed) {
  if (!takePlace(ctx)) return fail(contextError(ctx));
  struct Place {
    Checker* checker;
    ~Place() { checker->releasePlace(); }
  } place{this};
  Result<etproto::Status> status =
      cfg_.Client->GetStatus(ctx.withTimeout(cfg_.InfoTimeout), listed.Address);
  // A caller that gave up says nothing about the server: nothing is cached.
  if (!status && ctx.done()) return fail(contextError(ctx));
  CacheEntry entry{monotonic(), {}, std::nullopt};
  if (status) {
    entry.details = internal::detailsFromStatus(listed, *status, now());
  } else {
    cfg_.Logger.debug("server status", {{"address", listed.Address}, {"error", status.error()}});
    entry.error = Error(ErrNoAnswer);
  }
  std::lock_guard lock(mu_);
  const CacheEntry& stored =
      cache_.insert_or_assign(listed.Address, std::move(entry)).first->second;
  if (stored.error) return fail(*stored.error);
  return stored.details;
}

// The cached answer for `address`, after dropping every stale entry.
std::optional<Result<masters::Details>> Checker::cached(const std::string& address) {
  Steady::time_point now = monotonic();
  std::lock_guard lock(mu_);
  std::erase_if(cache_, [&](const auto& kv) { return now - kv.second.fetched > kDetailsFresh; });
  auto it = cache_.find(address);
  if (it == cache_.end()) return std::nullopt;
  if (it->second.error) return fail(*it->second.error);
  return it->second.details;
}

bool Checker::takePlace(const Context& ctx) {
  std::unique_lock lock(places_mu_);
  if (!ctx.wait(place_free_, lock, [&] { return places_ > 0; })) return false;
  --places_;
  return true;
}

void Checker::releasePlace() {
  {
    std::lock_guard lock(places_mu_);
    ++places_;
  }
  place_free_.notify_one();
}

std::string Checker::publicAddress() const { return cfg_.Public ? cfg_.Public() : std::string(); }

Time Checker::now() const { return cfg_.Now ? cfg_.Now() : std::chrono::system_clock::now(); }

Steady::time_point Checker::monotonic() const {
  return cfg_.Monotonic ? cfg_.Monotonic() : Steady::now();
}

}  // namespace zarvo::masters
