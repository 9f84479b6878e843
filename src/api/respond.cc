/*
 * Turns handler results into HTTP responses and request bodies into typed variables. Each body
 * writer fills in the status and body and passes its content type through setHeader, so answering
 * twice on one Response leaves a single Content-Type. On the way in, readBody hands the body to
 * decodeBody, which parses one JSON value and visits Store for every key that matches a field.
 * Targets are written as keys are met, so a failure on a later key leaves earlier targets already
 * changed.
 */
#include "api/respond.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/urls.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

namespace {

// Folds A to Z alone, independent of locale; other bytes must be equal, so "É" and "é" differ.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string Call::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return "";
}

std::optional<std::string> Call::queryParam(std::string_view name) const {
  return queryValue(query, name);
}

std::string Call::header(std::string_view name) const {
  return std::string(req.header(name).value_or(""));
}

void setHeader(httpserver::Response& res, std::string_view name, std::string_view value) {
  std::erase_if(res.headers,
                [name](const httpserver::Header& h) { return asciiEqualFold(h.name, name); });
  auto breaks = [](std::string_view text) { return text.find_first_of("\r\n") != text.npos; };
  if (breaks(name) || breaks(value)) return;
  res.headers.push_back({std::string(name), std::string(value)});
}

std::string jsonText(const Json& value) {
  // With the replace handler, dump turns invalid UTF-8 into U+FFFD, where the default strict
  // handler would throw in the middle of an answer.
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

std::string jsonLine(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void writeJSON(httpserver::Response& res, int status, const Json& value) {
  res.status = status;
  res.body = jsonText(value);
  setHeader(res, "Content-Type", "application/json");
}

void writeError(httpserver::Response& res, int status, std::string_view text) {
  Json body = Json::object();
  body["error"] = std::string(text);
  writeJSON(res, status, body);
}

void writeError(httpserver::Response& res, int status, const Error& error) {
  writeError(res, status, error.message());
}

void writeText(httpserver::Response& res, int status, std::string_view text) {
  res.status = status;
  std::string body(text);
  body.push_back('\n');
  res.body = std::move(body);
  setHeader(res, "Content-Type", "text/plain; charset=utf-8");
}

void writeNoContent(httpserver::Response& res) {
  res.status = 204;
  res.body.clear();
  // A 204 has no body, so a content type left by an earlier writer would describe nothing.
  std::erase_if(res.headers,
                [](const httpserver::Header& h) { return asciiEqualFold(h.name, "Content-Type"); });
}

namespace {

Status typeError(std::string_view key, std::string_view want, const Json& value) {
  return failf("json: cannot use {} for {:?} ({})", value.type_name(), key, want);
}

// Stores one JSON value into a field's target.
struct Store {
  std::string_view key;
  const Json& value;

  Status operator()(std::string* out) const {
    if (!value.is_string()) return typeError(key, "a string", value);
    *out = value.get<std::string>();
    return {};
  }
  Status operator()(bool* out) const {
    if (!value.is_boolean()) return typeError(key, "a bool", value);
    *out = value.get<bool>();
    return {};
  }
  Status operator()(int* out) const {
    // Goes through the int64_t overload to share its type check, then narrows: 99999999999 passes
    // there and is refused here instead of being truncated.
    int64_t wide = 0;
    if (Status s = (*this)(&wide); !s) return s;
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
      return typeError(key, "an integer in range", value);
    }
    *out = static_cast<int>(wide);
    return {};
  }
  Status operator()(int64_t* out) const {
    // The parser keeps non-negative integers as unsigned, so 9223372036854775808 would turn
    // negative in the int64_t conversion without this check. A number such as 1e2 is stored as
    // floating point and falls to the type error below.
    if (value.is_number_integer() && value.is_number_unsigned()) {
      if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return typeError(key, "an integer in range", value);
      }
    } else if (!value.is_number_integer()) {
      return typeError(key, "an integer", value);
    }
    *out = value.get<int64_t>();
    return {};
  }
  Status operator()(std::vector<std::string>* out) const {
    if (!value.is_array()) return typeError(key, "a list of strings", value);
    // Items are gathered aside, so a wrong item halfway through leaves the target's old list
    // whole.
    std::vector<std::string> items;
    for (const Json& item : value) {
      if (!item.is_string()) return typeError(key, "a list of strings", item);
      items.push_back(item.get<std::string>());
    }
    *out = std::move(items);
    return {};
  }
  Status operator()(Json* out) const {
    *out = value;
    return {};
  }
};

}  // namespace

bool emptyBody(std::string_view body) {
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Status decodeBody(std::string_view body, std::initializer_list<BodyField> fields, size_t limit) {
  // The size test comes first, so white space counts too: a blank body over the limit is an error,
  // not an empty body.
  if (body.size() > limit) return failf("http: request body too large");
  if (emptyBody(body)) return {};
  Json value;
  try {
    // Reading from a stream takes the first value and leaves the rest.
    std::istringstream in{std::string(body)};
    in >> value;
  } catch (const Json::exception& e) {
    return failf("json: {}", e.what());
  }
  if (value.is_null()) return {};
  if (!value.is_object()) return failf("json: cannot use {} for an object", value.type_name());
  // ordered_json keeps keys in the order of the text, which is what lets a later "Name" overwrite
  // an earlier "name".
  for (const auto& [key, item] : value.items()) {
    if (item.is_null()) continue;
    for (const BodyField& field : fields) {
      if (!asciiEqualFold(key, field.key)) continue;
      if (Status s = std::visit(Store{field.key, item}, field.target); !s) return s;
    }
  }
  return {};
}

bool readBody(Call& call, std::string_view hint, std::initializer_list<BodyField> fields,
              EmptyBody empty) {
  Status decoded = decodeBody(call.req.body, fields);
  // A body of "null" is not empty by emptyBody, so it passes even with kRefused. The decoding
  // error itself is not sent; the client reads the hint alone.
  if (decoded && (empty == EmptyBody::kAllowed || !emptyBody(call.req.body))) return true;
  std::string text = "body: want ";
  text += hint;
  writeError(call.res, 400, text);
  return false;
}

}  // namespace zarvo::api
