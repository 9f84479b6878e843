// One request as the API's handlers see it, and how they answer: JSON
// bodies, error bodies, plain text, and the reading of JSON request bodies.
// Private to the API.
//
//   void status(Call& call) {
//     writeJSON(call.res, 200, body);
//   }
//   std::string name;
//   if (!readBody(call, R"({"name": "map"})", {{"name", &name}})) return;
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "httpserver/message.h"

namespace zarvo::api {

// The caller as the API knows it. JSON {"user" (left out when empty),
// "method"}.
struct Identity {
  std::string user;
  std::string method;  // "token", "session", or empty
  bool ok = false;
};
void to_json(nlohmann::ordered_json& j, const Identity& identity);

// The request being answered.
struct Call {
  const httpserver::Request& req;
  httpserver::Response& res;
  // The request's context: its time limit (API::kRequestTimeout).
  Context ctx;
  // The decoded path and the raw query of the target.
  std::string path;
  std::string query;
  // The decoded texts of the route's {name} segments.
  std::vector<std::pair<std::string, std::string>> params;
  // The caller, once the authentication guard has let it through.
  std::optional<Identity> caller;
  // The pattern of the route that took the request ("POST
  // /api/v1/players/{id}/kick"); empty until one does.
  std::string_view route;

  // The decoded text of the wildcard {name}; empty when the route has none.
  std::string param(std::string_view name) const;
  // The first value of the query parameter, decoded ('+' a blank); nothing
  // when absent.
  std::optional<std::string> queryParam(std::string_view name) const;
  // The value of the request header (the first of that name), or "".
  std::string header(std::string_view name) const;
};

// Sets a response header, replacing every earlier value of it. A name or
// value holding a line break is not set (the earlier values are still
// removed): no header of ours can be split in two by what it carries.
void setHeader(httpserver::Response& res, std::string_view name, std::string_view value);

// The JSON text of a value as the API writes it: two blanks of indentation
// a level, '<', '>' and '&' as they are, bytes that are not UTF-8 replaced,
// one final line feed.
std::string jsonText(const nlohmann::ordered_json& value);

// The same on one line without the line feed, as a change's detail in the
// log and the audit trail: a request's path may carry any bytes.
std::string jsonLine(const nlohmann::ordered_json& value);

// Answers `status` with the value as JSON (Content-Type application/json).
void writeJSON(httpserver::Response& res, int status, const nlohmann::ordered_json& value);

// Answers `status` with {"error": text}.
void writeError(httpserver::Response& res, int status, std::string_view text);
void writeError(httpserver::Response& res, int status, const Error& error);

// Answers `status` with the text and a line feed as text/plain.
void writeText(httpserver::Response& res, int status, std::string_view text);

// Answers 204 with no body.
void writeNoContent(httpserver::Response& res);

// The most body bytes readBody takes.
inline constexpr size_t kMaxBodyBytes = 4096;

// One key of a request body and where its value goes. A JSON null leaves
// the target as it is; another type than the target's is an error.
struct BodyField {
  using Target = std::variant<std::string*, bool*, int*, int64_t*, std::vector<std::string>*,
                              nlohmann::ordered_json*>;
  std::string_view key;
  Target target;
};

// Decodes the first JSON value of `body` into the fields: it must be an
// object (or null); its keys are matched to the fields' keys without regard
// to ASCII case, the last matching key winning; other keys are ignored, and
// whatever follows the first value is not read. A body of white space only
// is empty: nothing is set. Errors: a body over `limit` bytes, bad syntax
// (bytes that are not UTF-8 in a string included), another type than a
// field's.
Status decodeBody(std::string_view body, std::initializer_list<BodyField> fields,
                  size_t limit = kMaxBodyBytes);

// Whether a body holds nothing but white space.
bool emptyBody(std::string_view body);

enum class EmptyBody { kAllowed, kRefused };

// decodeBody of the request's body; on failure (or an empty body when
// refused) answers 400 "body: want " and the hint, and gives false.
bool readBody(Call& call, std::string_view hint, std::initializer_list<BodyField> fields,
              EmptyBody empty = EmptyBody::kAllowed);

}  // namespace zarvo::api
