/*
 * Header lookup and replacement, ignoring case, and the server's own JSON error answers, which are
 * built on them.
 */
#include "httpserver/message.h"

#include <strings.h>

#include <nlohmann/json.hpp>

namespace zarvo::httpserver {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string_view> findHeader(const std::vector<Header>& headers,
                                           std::string_view name) {
  // The view points into the header's own string, so it lasts only while that header is unchanged.
  for (const Header& h : headers) {
    if (sameName(h.name, name)) return h.value;
  }
  return std::nullopt;
}

void Response::set(std::string_view name, std::string_view value) {
  // A replaced header moves to the end of the sending order.
  std::erase_if(headers, [name](const Header& h) { return sameName(h.name, name); });
  headers.push_back({std::string(name), std::string(value)});
}

Response refusal(int status, std::string_view text) {
  Response res;
  res.status = status;
  res.set("Content-Type", "application/json");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Cache-Control", "no-store");
  res.set("Connection", "close");
  nlohmann::ordered_json body = {{"error", text}};
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw.
  res.body = body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  return res;
}

}  // namespace zarvo::httpserver
