#include "httpserver/head.h"

#include <strings.h>

#include <cstring>

namespace zarvo::httpserver {

namespace {

bool tokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// A control character other than a tab, or DEL: never in a header value.
bool controlChar(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

}  // namespace

// The library parses a head in place: a line's CRLF becomes two NULs (a
// bare LF one), the colon after a name a NUL; a folded value is copied
// elsewhere in its memory, and a value's length is where its first NUL
// stands. So the head was written as RFC 9112 says exactly when each
// header begins two bytes after the line before it ends, only blanks stand
// between a name's colon and its value, and the head's size (which the
// library counts from the bytes it took) matches the CRLFs assumed.
bool canonicalHead(const char* head, size_t head_size, const char* version,
                   const std::vector<RawHeader>& headers) {
  const char* end = head + head_size;
  auto inside = [&](const char* p, size_t n) {
    return p >= head && p <= end && n <= static_cast<size_t>(end - p);
  };
  if (!inside(version, 0)) return false;
  const char* at = version + std::strlen(version);
  for (const RawHeader& h : headers) {
    if (!inside(at, 2) || at[0] != '\0' || at[1] != '\0') return false;
    at += 2;
    if (h.name != at || !inside(h.name, h.name_size + 1) || h.name[h.name_size] != '\0') {
      return false;
    }
    const char* gap = h.name + h.name_size + 1;
    if (h.value < gap || !inside(h.value, h.value_size)) return false;
    for (; gap < h.value; ++gap) {
      if (*gap != ' ' && *gap != '\t') return false;
    }
    at = h.value + h.value_size;
  }
  // The last line's CRLF and the empty line's end the head.
  return inside(at, 4) && at + 4 == end && at[0] == '\0' && at[1] == '\0' && at[2] == '\0' &&
         at[3] == '\0';
}

std::optional<std::string> badHead(const Request& req, bool http11) {
  for (unsigned char c : req.target) {
    if (c == ' ' || controlChar(c)) return "bad request target";
  }
  int hosts = 0;
  for (const Header& h : req.headers) {
    if (h.name.empty()) return "bad header name";
    for (unsigned char c : h.name) {
      if (!tokenChar(c)) return "bad header name";
    }
    for (unsigned char c : h.value) {
      if (controlChar(c)) return "bad header value";
    }
    if (::strcasecmp(h.name.c_str(), "Host") == 0) ++hosts;
  }
  if (hosts > 1) return "two Host headers";
  if (hosts == 0 && http11) return "no Host header";
  return std::nullopt;
}

std::string hostName(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with('[')) {
    name = name.substr(0, name.find(']') + 1);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  if (name.ends_with('.')) name.remove_suffix(1);
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace zarvo::httpserver
