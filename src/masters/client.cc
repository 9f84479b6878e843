/*
 * Resolves addresses to IPv4 and passes the game's UDP queries on to one etproto::Client.
 * ResolveIPv4 returns an IPv4 literal at once; a name goes to lookupWithin, which has a detached
 * thread run the blocking lookupIPv4 and waits no longer than the context allows. Waiter and
 * thread share a Lookup, whose result is written before done is set, both under its mutex.
 */
#include "masters/client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/netaddr.h"
#include "base/syserror.h"

namespace zarvo::masters {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// The first IPv4 address of `host`, by the system resolver (blocking).
Result<IP> lookupIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type, so that getaddrinfo doesn't repeat an address for stream, datagram and raw
  // sockets.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the reason is in errno; the other codes have texts of their own.
    std::string why = rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc);
    return failf("lookup {}: {}", host, why);
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    std::optional<AddrPort> ap = fromSocketAddress(ai->ai_addr, ai->ai_addrlen);
    if (ap && ap->ip.is4()) return ap->ip;
  }
  return failf("lookup {}: no IPv4 address", host);
}

// One look-up handed to a thread of its own; whichever of the waiter and
// the thread ends last frees it.
struct Lookup {
  std::mutex mu;                   // guards done and result
  std::condition_variable_any cv;  // signalled when done
  bool done = false;
  std::optional<Result<IP>> result;
};

Error lookupEnded(const Context& ctx, const std::string& host) {
  // Falls back to ErrCanceled when the context carries no error, so there is something to wrap.
  zarvo::Status err = ctx.err();
  return wrap(err ? Error(ErrCanceled) : err.error(), "lookup {}", host);
}

Result<IP> lookupWithin(const Context& ctx, const std::string& host) {
  if (ctx.done()) return fail(lookupEnded(ctx, host));
  auto lookup = std::make_shared<Lookup>();
  try {
    // Captures copies, since the waiter may have returned, and its host be gone, while the
    // resolver still runs.
    std::thread([lookup, host] {
      Result<IP> got = lookupIPv4(host);
      {
        std::lock_guard lock(lookup->mu);
        lookup->result.emplace(std::move(got));
        lookup->done = true;
      }
      lookup->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // The thread constructor throws when the system can't start a thread.
    return failf("lookup {}: {}", host, e.what());
  }
  std::unique_lock lock(lookup->mu);
  if (!ctx.wait(lookup->cv, lock, [&] { return lookup->done; })) {
    return fail(lookupEnded(ctx, host));
  }
  return std::move(*lookup->result);
}

}  // namespace

UDPClient::UDPClient(etproto::ClientOptions options) : client_(options) {}

Result<std::vector<std::string>> UDPClient::GetServers(const Context& ctx,
                                                       std::string_view master) {
  return client_.GetServers(ctx, master);
}

Result<etproto::InfoMap> UDPClient::GetInfo(const Context& ctx, std::string_view address) {
  return client_.GetInfo(ctx, address);
}

Result<etproto::Status> UDPClient::GetStatus(const Context& ctx, std::string_view address) {
  return client_.GetStatus(ctx, address);
}

Result<std::string> ResolveIPv4(const Context& ctx, std::string_view address) {
  Result<HostPort> hp = splitHostPort(address);
  if (!hp) return fail(std::move(hp).error());
  std::optional<IP> literal = parseIP(hp->host);
  if (literal && literal->is4()) return joinHostPort(ipString(*literal), hp->port);
  Result<IP> ip = lookupWithin(ctx, hp->host);
  if (!ip) return fail(std::move(ip).error());
  return joinHostPort(ipString(*ip), hp->port);
}

}  // namespace zarvo::masters
