#include "etproto/client.h"

#include <fmt/format.h>
#include <stdlib.h>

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

// Whether an answer's info string (its second line) holds `challenge` as
// the value of "challenge" (the last one, as the parser keeps).
bool repeatsChallenge(std::string_view answer, std::string_view challenge) {
  size_t start = answer.find('\n');
  if (start == std::string_view::npos) return false;
  std::string_view info = answer.substr(start + 1);
  info = info.substr(0, info.find('\n'));
  if (info.starts_with('\\')) info.remove_prefix(1);
  std::optional<std::string_view> found;
  while (!info.empty()) {
    size_t key_end = std::min(info.find('\\'), info.size());
    std::string_view key = info.substr(0, key_end);
    info.remove_prefix(std::min(key_end + 1, info.size()));
    size_t value_end = std::min(info.find('\\'), info.size());
    if (key == "challenge") found = info.substr(0, value_end);
    info.remove_prefix(std::min(value_end + 1, info.size()));
  }
  return found == challenge;
}

}  // namespace

// Sockets connected to a peer, kept between status requests: one for each
// of a few peers. Requests to one peer at the same time (the poll and a
// page's read) take new sockets beside it, closed after them, so that the
// descriptors zarvo holds do not grow with the moments of most requests. A
// socket is kept only after an exchange that succeeded on it.
class Client::KeptSockets {
 public:
  // A kept socket connected to `address`, if there is one.
  std::optional<UdpSocket> take(std::string_view address) {
    std::lock_guard lock(mu_);
    auto it = idle_.find(address);
    if (it == idle_.end() || it->second.empty()) return std::nullopt;
    std::optional<UdpSocket> socket(std::move(it->second.back()));
    it->second.pop_back();
    return socket;
  }

  // Keeps `socket` for the next request to `address`; closes it when that
  // peer has enough. Past kPeers peers the kept sockets are all let go.
  void give(std::string_view address, UdpSocket socket) {
    std::lock_guard lock(mu_);
    if (idle_.size() >= kPeers && !idle_.contains(address)) idle_.clear();
    std::vector<UdpSocket>& kept = idle_[std::string(address)];
    if (kept.size() < kPerPeer) kept.push_back(std::move(socket));
  }

 private:
  static constexpr std::size_t kPeers = 16;
  static constexpr std::size_t kPerPeer = 1;

  std::mutex mu_;  // guards idle_
  std::map<std::string, std::vector<UdpSocket>, std::less<>> idle_;
};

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

Client::Client(ClientOptions options)
    : options_(options),
      kept_(std::make_unique<KeptSockets>()),
      challenge_seed_(uint64_t{::arc4random()} << 32 | ::arc4random()),
      limited_(options.limited_at_first) {}

Client::~Client() = default;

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
                               const std::function<void()>& sent,
                               std::string_view challenge) const {
  if (ctx.cancelled()) return fail(contextError(ctx));
  if (zarvo::Status room = takeBudget(ctx, address); !room) return room;
  // The client's own timeout bounds every exchange: a request the peer
  // dropped is never answered, and waiting longer only holds up the next.
  Clock::time_point deadline = Clock::now() + options_.timeout;
  if (options_.timeout <= Duration::zero()) deadline = Clock::time_point::max();
  if (std::optional<Clock::time_point> until = ctx.deadline())
    deadline = std::min(deadline, *until);
  std::string datagram;
  datagram.reserve(kOutOfBand.size() + request.size() + challenge.size() + 1);
  datagram.append(kOutOfBand).append(request);
  if (challenge.empty()) {
    Result<UdpSocket> socket = UdpSocket::connect(address);
    if (!socket) return fail(std::move(socket).error());
    if (zarvo::Status st = socket->send(datagram); !st) return st;
    if (sent) sent();
    return readAnswers(ctx, *socket, deadline, header, all, accept, challenge);
  }
  datagram.append(" ").append(challenge);
  // A socket is kept only after an exchange that succeeded on it, and
  // nothing is sent on it until it is taken again, so an error it gives is
  // this request's; late answers are told apart by their challenge.
  std::optional<UdpSocket> socket = kept_->take(address);
  if (!socket) {
    Result<UdpSocket> fresh = UdpSocket::connect(address);
    if (!fresh) return fail(std::move(fresh).error());
    socket.emplace(std::move(*fresh));
  }
  if (zarvo::Status st = socket->send(datagram); !st) return st;
  if (sent) sent();
  zarvo::Status st = readAnswers(ctx, *socket, deadline, header, all, accept, challenge);
  if (st) kept_->give(address, std::move(*socket));
  return st;
}

// The read loop: before the first accepted datagram the exchange's deadline
// holds; after it, each read waits at most `idle` (never past the deadline),
// so a multi-datagram answer ends with a quiet spell. Datagrams without the
// 0xFF prefix and the expected header are ignored. A read error ends the
// loop; it is the result only when nothing was accepted.
zarvo::Status Client::readAnswers(const Context& ctx, const UdpSocket& socket,
                                  Clock::time_point deadline, std::string_view header, bool all,
                                  const std::function<void(std::string_view)>& accept,
                                  std::string_view challenge) const {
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
        !received.substr(kOutOfBand.size()).starts_with(header) ||
        (!challenge.empty() && !repeatsChallenge(received, challenge))) {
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
  // Not to be foreseen from outside, so that a forged answer from the
  // peer's address cannot pass for the real one on a socket kept for long:
  // the request's number, mixed with the client's random seed (a
  // splitmix64 step; the system's random numbers cost a system call each).
  uint64_t x = challenge_seed_ + (challenges_.fetch_add(1) + 1) * 0x9e3779b97f4a7c15;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  x ^= x >> 31;
  std::string challenge = fmt::format("{:016x}", x);
  zarvo::Status st = exchange(
      ctx, address, "getstatus", "statusResponse", false,
      [&](std::string_view p) { payload.assign(p); }, nullptr, challenge);
  if (!st) return fail(wrap(std::move(st).error(), "getstatus {}", address));
  Result<Status> status = ParseStatus(payload);
  if (status) status->cvars.erase("challenge");
  return status;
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
