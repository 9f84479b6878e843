/*
 * Reads and raises the process's open-file limit, and turns a limit into a number of HTTP
 * connections. The limit belongs to the whole process, so raising it affects every thread.
 */
#include "app/descriptors.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/syserror.h"
#include "httpserver/server.h"

namespace zarvo::app {

Result<DescriptorLimit> raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(wrap(errnoError(errno, "getrlimit"), "descriptor limit"));
  }
  DescriptorLimit found{limit.rlim_cur, limit.rlim_cur, limit.rlim_max};
  if (limit.rlim_cur == limit.rlim_max) return found;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return fail(wrap(errnoError(errno, "setrlimit"), "descriptor limit"));
  }
  found.soft = limit.rlim_max;
  return found;
}

uint64_t softDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur;
}

unsigned httpConnections(uint64_t soft) {
  uint64_t reserved = uint64_t{kOwnDescriptors} + httpserver::kServerDescriptors;
  // Compared before subtracting, as the unsigned difference would wrap to a huge number.
  uint64_t left = soft > reserved ? soft - reserved : 0;
  // Capped before the cast: an unlimited soft limit does not fit in unsigned and would be cut to
  // its low bits.
  left = std::min<uint64_t>(left, std::numeric_limits<unsigned>::max());
  return std::max(kMinConnections, static_cast<unsigned>(left));
}

}  // namespace zarvo::app
