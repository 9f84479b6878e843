#include "etproto/client.h"

#include <array>
#include <memory>

#include "etproto/udp.h"

namespace zarvo::etproto {
namespace {

using internal::StopSignal;
using internal::UdpSocket;

constexpr std::string_view kOutOfBand = "\xff\xff\xff\xff";
// Room for the largest UDP datagram; one datagram is read at a time.
constexpr std::size_t kDatagramBuffer = 65535;

constexpr std::string_view kPrintHeader = "print\n";

// The error of a context that is done; cancellation when it only stopped.
Error contextError(const Context& ctx) {
  zarvo::Status err = ctx.err();
  return err ? Error(ErrCanceled) : err.error();
}

bool validPassword(std::string_view password) {
  return !password.empty() && password.find_first_of(" \t\r\n\";") == std::string_view::npos;
}

// The engines' refusals: the stock engine ends them with a full stop,
// ET: Legacy does not.
bool refusedPassword(std::string_view answer) {
  std::string_view first = answer.substr(0, answer.find('\n'));
  for (std::string_view refusal : {"Bad rconpassword", "No rconpassword set on the server"}) {
    if (first == refusal ||
        (first.size() == refusal.size() + 1 && first.starts_with(refusal) && first.back() == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The remote-console turn: held from taking it until the exchange ends.
class Client::RconTurn {
 public:
  explicit RconTurn(Client* client) : client_(client) {}
  // Moves the pacing mark to the actual send, so that the interval holds
  // between the datagrams themselves, not between the turns.
  void markSent() {
    std::lock_guard lock(client_->mu_);
    client_->rcon_sent_ = Clock::now();
  }
  RconTurn(RconTurn&& other) noexcept : client_(std::exchange(other.client_, nullptr)) {}
  RconTurn& operator=(RconTurn&&) = delete;
  ~RconTurn() {
    if (client_ != nullptr) client_->releaseRconTurn();
  }

 private:
  Client* client_;
};

Client::Client(ClientOptions options) : options_(options), limited_(options.limited_at_first) {}

void Client::setLimited(bool limited) {
  std::lock_guard lock(budget_mu_);
  limited_ = limited;
  known_ = true;
}

bool Client::limitKnown() const {
  std::lock_guard lock(budget_mu_);
  return known_;
}

bool Client::limited() const {
  std::lock_guard lock(budget_mu_);
  return limited_;
}

// A token bucket per address, full at first: each request takes a token,
// one comes back every budget_period. A request that finds none reserves
// the next one and sleeps until it is due.
zarvo::Status Client::takeBudget(const Context& ctx, std::string_view address) const {
  if (options_.budget_burst <= 0 || options_.budget_period <= Duration::zero()) return {};
  Clock::time_point due;
  {
    std::lock_guard lock(budget_mu_);
    if (!limited_) return {};
    Clock::time_point now = Clock::now();
    auto [it, fresh] = budgets_.try_emplace(std::string(address));
    Budget& b = it->second;
    const double burst = options_.budget_burst;
    if (fresh) {
      b.tokens = burst;
    } else {
      std::chrono::duration<double> period = options_.budget_period;
      b.tokens = std::min(burst, b.tokens + std::chrono::duration<double>(now - b.at) / period);
    }
    b.at = now;
    b.tokens -= 1;
    if (b.tokens >= 0) return {};
    due = now + std::chrono::duration_cast<Clock::duration>(-b.tokens * options_.budget_period);
  }
  if (std::optional<Clock::time_point> deadline = ctx.deadline(); deadline && *deadline < due) {
    std::lock_guard lock(budget_mu_);
    if (auto it = budgets_.find(address); it != budgets_.end()) it->second.tokens += 1;
    return fail(ErrBudgetSpent);
  }
  Clock::time_point now = Clock::now();
  if (now < due && !ctx.sleepFor(due - now)) return fail(contextError(ctx));
  return {};
}

zarvo::Status Client::exchange(const Context& ctx, std::string_view address,
                               std::string_view request, std::string_view header, bool all,
                               const std::function<void(std::string_view)>& accept,
                               const std::function<void()>& sent) const {
  if (ctx.cancelled()) return fail(contextError(ctx));
  if (zarvo::Status room = takeBudget(ctx, address); !room) return room;
  // The client's own timeout bounds every exchange: a request the peer
  // dropped is never answered, and waiting longer only holds up the next.
  Clock::time_point deadline = Clock::now() + options_.timeout;
  if (options_.timeout <= Duration::zero()) deadline = Clock::time_point::max();
  if (std::optional<Clock::time_point> until = ctx.deadline())
    deadline = std::min(deadline, *until);
  Result<UdpSocket> socket = UdpSocket::connect(address);
  if (!socket) return fail(std::move(socket).error());
  std::string datagram;
  datagram.reserve(kOutOfBand.size() + request.size());
  datagram.append(kOutOfBand).append(request);
  if (zarvo::Status st = socket->send(datagram); !st) return st;
  if (sent) sent();
  return readAnswers(ctx, *socket, deadline, header, all, accept);
}

// The read loop: before the first accepted datagram the exchange's deadline
// holds; after it, each read waits at most `idle` (never past the deadline),
// so a multi-datagram answer ends with a quiet spell. Datagrams without the
// 0xFF prefix and the expected header are ignored. A read error ends the
// loop; it is the result only when nothing was accepted.
zarvo::Status Client::readAnswers(const Context& ctx, const UdpSocket& socket,
                                  Clock::time_point deadline, std::string_view header, bool all,
                                  const std::function<void(std::string_view)>& accept) const {
  StopSignal stop(ctx.stopToken());
  auto buffer = std::make_unique_for_overwrite<char[]>(kDatagramBuffer);
  std::size_t accepted = 0;  // bytes of accepted datagrams
  bool any = false;
  while (true) {
    Clock::time_point until = any ? std::min(Clock::now() + options_.idle, deadline) : deadline;
    Result<UdpSocket::Wait> waited = socket.wait(until, stop.fd());
    if (!waited) {
      if (any) break;
      return fail(std::move(waited).error());
    }
    if (*waited == UdpSocket::Wait::kStopped) return fail(contextError(ctx));
    if (*waited == UdpSocket::Wait::kTimeout) break;
    Result<std::optional<std::size_t>> got = socket.receive({buffer.get(), kDatagramBuffer});
    if (!got) {
      if (any) break;
      return fail(std::move(got).error());
    }
    if (!*got) continue;
    std::string_view received(buffer.get(), **got);
    if (!received.starts_with(kOutOfBand) ||
        !received.substr(kOutOfBand.size()).starts_with(header)) {
      continue;
    }
    accepted += received.size();
    if (accepted > options_.max_answer_bytes) {
      return failf("answer larger than {} bytes", options_.max_answer_bytes);
    }
    accept(received.substr(kOutOfBand.size()));
    any = true;
    if (!all) break;
  }
  if (!any) return fail(ErrNoAnswer);
  return {};
}

Result<Status> Client::GetStatus(const Context& ctx, std::string_view address) {
  std::string payload;
  zarvo::Status st = exchange(ctx, address, "getstatus", "statusResponse", false,
                              [&](std::string_view p) { payload.assign(p); });
  if (!st) return fail(wrap(std::move(st).error(), "getstatus {}", address));
  return ParseStatus(payload);
}

Result<InfoMap> Client::GetInfo(const Context& ctx, std::string_view address) {
  std::string payload;
  zarvo::Status st = exchange(ctx, address, "getinfo zarvo", "infoResponse", false,
                              [&](std::string_view p) { payload.assign(p); });
  if (!st) return fail(wrap(std::move(st).error(), "getinfo {}", address));
  return ParseInfo(payload);
}

Result<std::vector<std::string>> Client::GetServers(const Context& ctx, std::string_view master) {
  std::vector<std::string> servers;
  zarvo::Status st = exchange(ctx, master, "getservers 84 empty full", "getserversResponse", true,
                              [&](std::string_view p) {
                                std::vector<std::string> more = ParseServers(p);
                                servers.insert(servers.end(), std::make_move_iterator(more.begin()),
                                               std::make_move_iterator(more.end()));
                              });
  if (!st) return fail(wrap(std::move(st).error(), "getservers {}", master));
  return servers;
}

Result<std::string> Client::Rcon(const Context& ctx, std::string_view address,
                                 std::string_view password, std::string_view command) {
  if (!validPassword(password)) return failf("rcon: empty or invalid password");
  std::string answer;
  {
    Result<RconTurn> turn = takeRconTurn(ctx);
    if (!turn) return fail(wrap(std::move(turn).error(), "rcon {}", address));
    std::string request;
    request.append("rcon ").append(password).append(" ").append(command);
    zarvo::Status st = exchange(
        ctx, address, request, kPrintHeader, true,
        [&](std::string_view p) { answer.append(p.substr(kPrintHeader.size())); },
        [&] { turn->markSent(); });
    if (!st) return fail(wrap(std::move(st).error(), "rcon {}", address));
  }
  if (refusedPassword(answer)) return fail(wrap(ErrBadRconPassword, "rcon {}", address));
  return answer;
}

// Waits for the turn, then for the rest of the interval since the last send;
// records the send time once both are over.
Result<Client::RconTurn> Client::takeRconTurn(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (!ctx.wait(rcon_free_, lock, [&] { return !rcon_busy_; })) return fail(contextError(ctx));
  rcon_busy_ = true;
  RconTurn turn(this);
  if (rcon_sent_ && options_.rcon_interval > Duration::zero()) {
    Clock::time_point ready = *rcon_sent_ + options_.rcon_interval;
    lock.unlock();
    Clock::time_point now = Clock::now();
    if (now < ready && !ctx.sleepFor(ready - now)) return fail(contextError(ctx));
    lock.lock();
  }
  rcon_sent_ = Clock::now();
  return turn;
}

void Client::releaseRconTurn() {
  {
    std::lock_guard lock(mu_);
    rcon_busy_ = false;
  }
  rcon_free_.notify_one();
}

}  // namespace zarvo::etproto
