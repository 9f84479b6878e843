// The trail of changes: what a change request is recorded as, and the
// list of them.
#include "api/audit_endpoints.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "api/list.h"
#include "api/urls.h"
#include "base/number.h"
#include "base/redact.h"
#include "base/text.h"

namespace zarvo::api {

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kMaxParams = 400;
constexpr size_t kMaxValue = 80;
constexpr size_t kMaxError = 300;

std::string shortValue(std::string_view text) {
  std::string shown = toValidUTF8(redactText(text));
  std::string_view cut = cutCodePoints(shown, kMaxValue);
  std::string out(cut);
  if (cut.size() < shown.size()) out += "...";
  // Quoted when it holds a blank or is empty, so that pairs stay apart.
  if (out.empty() || out.find_first_of(" \t\"") != std::string::npos) {
    return Json(out).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return out;
}

std::string jsonValue(const Json& value) {
  if (value.is_string()) return shortValue(value.get<std::string>());
  if (value.is_array()) {
    std::string out = "[";
    size_t shown = 0;
    for (const Json& item : value) {
      if (shown == 5) {
        out += fmt::format(", ... {} in all", value.size());
        break;
      }
      if (shown++ > 0) out += ", ";
      out += item.is_structured() ? "..." : jsonValue(item);
    }
    return out + "]";
  }
  if (value.is_object()) return "{...}";
  return value.dump();
}

void addPair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out += toValidUTF8(key);
  out += '=';
  out += value;
}

}  // namespace

std::string auditParams(const Call& call) {
  std::string out;
  bool secret_setting = false;
  for (const auto& [name, value] : call.params) {
    addPair(out, name, shortValue(value));
    if (toLower(value).find("password") != std::string::npos) secret_setting = true;
  }
  std::string_view query = call.query;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = percentDecode(pair.substr(0, eq), true).value_or("?");
    std::string value =
        eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true).value_or("?");
    addPair(out, key, secretName(key) ? std::string(kHidden) : shortValue(value));
  }
  if (!emptyBody(call.req.body)) {
    Json body = call.req.body.size() <= kMaxBodyBytes ? Json::parse(call.req.body, nullptr, false)
                                                      : Json(Json::value_t::discarded);
    if (!body.is_object()) {
      addPair(out, "body", fmt::format("{}B", call.req.body.size()));
    } else {
      for (const auto& [key, value] : body.items()) {
        bool hidden = secretName(key) || (secret_setting && key == "value");
        addPair(out, key, hidden ? std::string(kHidden) : jsonValue(value));
      }
    }
  }
  std::string_view cut = cutCodePoints(out, kMaxParams);
  if (cut.size() == out.size()) return out;
  return std::string(cut) + "...";
}

std::string auditError(const httpserver::Response& res) {
  if (res.status < 400) return "";
  std::string text;
  Json body = Json::parse(res.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string()) {
    text = body["error"].get<std::string>();
  } else {
    text = std::string(trimSpace(res.body));
  }
  // Hidden before the cut, which could leave a URL's password without the
  // '@' that marks it.
  text = redactText(toValidUTF8(text));
  return std::string(cutCodePoints(text, kMaxError));
}

namespace {

constexpr std::string_view kSignInRoute = "POST /api/v1/auth/login";

// The user a sign-in's body names, or "".
std::string signInUser(const Call& call) {
  Json body =
      Json::parse(call.req.body.size() <= kMaxBodyBytes ? call.req.body : "", nullptr, false);
  for (const char* key : {"username", "user"}) {
    if (body.is_object() && body.contains(key) && body[key].is_string()) {
      return body[key].get<std::string>();
    }
  }
  return "";
}

}  // namespace

// A visitor's request is never written one by one: whatever it sends, it
// adds at most a count to a summary of the minute. Only a caller the
// sign-in guard, a sign-in or a sign-out has authenticated is `who`; the
// name a failed sign-in gives is its summary's `user`.
void Common::record(const Call& call) const {
  const std::string& method = call.req.method;
  if (!audit_ || method == "GET" || method == "HEAD" || method == "OPTIONS") return;
  try {
    audit::Entry e;
    e.At = now();
    e.Source = std::string(audit::kFromAPI);
    e.From = call.req.remoteAddr;
    e.What = std::string(call.route);
    if (std::uncaught_exceptions() > 0) {
      e.Status = 500;
      e.Error = "internal error";
    } else {
      e.Status = call.res.status;
      e.Error = auditError(call.res);
    }
    if (call.route == kSignInRoute && !call.caller) {
      e.User = signInUser(call);
      audit_->Summarise(std::move(e));
      return;
    }
    Identity who = call.caller ? *call.caller : identify(call);
    if (!who.ok) return;
    e.Who = who.method == "token" ? "token" : who.user;
    e.Params = auditParams(call);
    audit_->Append(std::move(e));
  } catch (const std::exception& err) {
    log_.error("audit entry", {{"err", err.what()}});
  }
}

AuditEndpoints::AuditEndpoints(const Config& cfg, const Common& common)
    : common_(common), trail_(cfg.Audit) {}

void AuditEndpoints::addRoutes(Router& router) const {
  using E = AuditEndpoints;
  common_.add(router, *this, {{"GET /api/v1/audit", kSignedIn, &E::list, &E::withAudit}});
}

bool AuditEndpoints::withAudit(Call& call) const {
  return setUp(call, trail_ != nullptr, "audit trail");
}

namespace {

using audit::Entry;

std::span<const Column<Entry>> auditColumns() {
  using E = Entry;
  static const Column<E> columns[] = {
      {"time", [](const E& e) -> SortValue { return e.At.timePoint().time_since_epoch().count(); }},
      {"source", [](const E& e) -> SortValue { return e.Source; }},
      {"who", [](const E& e) -> SortValue { return unicodeLower(e.Who); }},
      {"from", [](const E& e) -> SortValue { return e.From; }},
      {"what", [](const E& e) -> SortValue { return e.What; }},
      {"status", [](const E& e) -> SortValue { return int64_t{e.Status.value_or(0)}; },
       [](const E& e) { return !e.Status.has_value(); }},
  };
  return columns;
}

bool matches(const Entry& e, const std::string& q) {
  if (q.empty()) return true;
  for (const std::string* field :
       {&e.Who, &e.From, &e.What, &e.Params, &e.Error, &e.Source, &e.User}) {
    if (unicodeLower(*field).find(q) != std::string::npos) return true;
  }
  return e.Status && std::to_string(*e.Status) == q;
}

}  // namespace

// The trail is streamed: only the entries up to the end of the page asked
// for are kept, in a bounded heap, and the matches are counted as they go.
void AuditEndpoints::list(Call& call) const {
  std::optional<int> limit = positiveParam(call, "limit", kAuditDefaultLimit, kAuditMaxLimit);
  if (!limit) {
    return writeError(call.res, 400,
                      fmt::format("limit: want a number from 1 to {}", kAuditMaxLimit));
  }
  std::optional<int> number = positiveParam(call, "page", 1, 1'000'000);
  if (!number) return writeError(call.res, 400, "page: want a number from 1");
  std::string ordering = call.queryParam("ordering").value_or("");
  std::vector<SortKey> keys;
  if (!ordering.empty()) {
    Result<std::vector<SortKey>> parsed = parseOrdering(ordering, columnNames(auditColumns()));
    if (!parsed) return writeError(call.res, 400, parsed.error());
    keys = std::move(*parsed);
  }
  std::string q = unicodeLower(trimSpace(call.queryParam("q").value_or("")));
  // The files hold the oldest first. The newest come first when no
  // ordering is asked for, and among equals of a descending first key.
  bool latest_first = keys.empty() || keys.front().descending;
  size_t first = static_cast<size_t>(*number - 1) * static_cast<size_t>(*limit);
  FirstOf<Entry> top(first + static_cast<size_t>(*limit), keys, auditColumns(), latest_first);
  size_t count = 0;
  Status scanned = trail_->Scan(call.ctx, [&](Entry&& e) {
    if (!matches(e, q)) return;
    ++count;
    top.Add(std::move(e));
  });
  if (!scanned) {
    common_.log().error("audit read", {{"err", scanned.error().message()}});
    return writeError(call.res, 500, "audit trail not readable");
  }
  std::vector<Entry> sorted = std::move(top).Take();
  Json results = Json::array();
  for (size_t i = first; i < sorted.size(); ++i) results.push_back(sorted[i]);
  Json body = page(std::move(results));
  body["count"] = count;
  if (first + static_cast<size_t>(*limit) < count) body["next"] = pageLink(call, *number + 1);
  if (*number > 1) body["previous"] = pageLink(call, *number - 1);
  writeJSON(call.res, 200, body);
}

}  // namespace zarvo::api
