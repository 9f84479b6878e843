/*
 * Works out how a request body is delimited in one pass over the headers, stopping at the first
 * one it must refuse. With neither header present, the result has no length and is not chunked.
 */
#include "httpserver/framing.h"

#include <strings.h>

#include <charconv>

namespace zarvo::httpserver {

namespace {

bool named(const Header& h, const char* name) { return ::strcasecmp(h.name.c_str(), name) == 0; }

Error badFraming(std::string_view why) {
  return Error(fmt::format("bad request framing: {}", why));
}

}  // namespace

Result<Framing> readFraming(const std::vector<Header>& headers) {
  Framing framing;
  int encodings = 0;
  for (const Header& h : headers) {
    if (named(h, "Transfer-Encoding")) {
      ++encodings;
      // The whole value is compared, so "gzip, chunked" is refused too.
      if (encodings > 1 || ::strcasecmp(h.value.c_str(), "chunked") != 0) {
        return fail(badFraming("only one Transfer-Encoding: chunked"));
      }
      framing.chunked = true;
    } else if (named(h, "Content-Length")) {
      uint64_t n = 0;
      const char* end = h.value.data() + h.value.size();
      auto [ptr, ec] = std::from_chars(h.value.data(), end, n);
      // "12x" stops before the end, and a number beyond 64 bits sets ec.
      if (h.value.empty() || ec != std::errc() || ptr != end) {
        return fail(badFraming("Content-Length is not a number"));
      }
      // Compared as numbers, so repeats such as "5" and "05" agree.
      if (framing.length && *framing.length != n) {
        return fail(badFraming("two different Content-Lengths"));
      }
      framing.length = n;
    }
  }
  // Checked after the loop, so the headers' order does not matter.
  if (framing.chunked && framing.length) {
    return fail(badFraming("Content-Length with Transfer-Encoding"));
  }
  return framing;
}

}  // namespace zarvo::httpserver
