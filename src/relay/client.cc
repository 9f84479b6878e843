/*
 * Talks to the relay's control API and keeps the game server's registration there confirmed. New
 * checks the configuration and splits the base URL. The session and ban operations go through
 * call, which sees to a registration, sends the request with the key and, after a 401, confirms
 * the registration again and repeats the request once. Pairing shows a proof on the game's console
 * and then sends PUT /server with the token. Sessions keeps sessions_mu_ locked while call takes
 * pairing_mu_, so code holding pairing_mu_ must not take sessions_mu_.
 */
#include "relay/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/redact.h"
#include "base/scope.h"
#include "base/text.h"
#include "relay/key.h"

namespace zarvo::relay {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Json = nlohmann::json;

constexpr Duration kRequestLimit = 15s;
// 1 MiB; it bounds the default HTTP client and is applied again in doRequest.
constexpr size_t kMaxAnswer = 1 << 20;
// A failed pairing is not tried again, unforced, for this long.
constexpr auto kPairingMemory = 30s;
// Sessions are asked again after this long.
constexpr auto kSessionsFresh = 3s;
// The proof is taken off the game within this limit, whatever the caller's.
constexpr Duration kClearLimit = 5s;
// The server-info variable the relay reads the proof from.
constexpr std::string_view kProofVar = "tunsko_proof";

// The parts of the base URL a request needs.
struct BaseURL {
  std::string scheme;
  std::string host;  // without brackets
  bool zone = false;
  std::string prefix;  // "http://10.8.0.1:8080/api", each path goes after it
  std::string suffix;  // "?<query>" or empty
};

// Copies the part into a std::string and frees libcurl's own copy with curl_free; a part the URL
// lacks gives nullopt.
std::optional<std::string> urlPart(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<BaseURL> parseBase(const std::string& text) {
  using Handle = std::unique_ptr<CURLU, void (*)(CURLU*)>;
  Handle url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  BaseURL base;
  base.scheme = urlPart(url.get(), CURLUPART_SCHEME).value_or("");
  base.host = urlPart(url.get(), CURLUPART_HOST).value_or("");
  // libcurl returns an IPv6 host in brackets: "[fd00::1]" becomes "fd00::1".
  if (base.host.size() >= 2 && base.host.front() == '[' && base.host.back() == ']') {
    base.host = base.host.substr(1, base.host.size() - 2);
  }
  base.zone = urlPart(url.get(), CURLUPART_ZONEID).has_value();
  std::string path = urlPart(url.get(), CURLUPART_PATH).value_or("");
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (std::optional<std::string> query = urlPart(url.get(), CURLUPART_QUERY)) {
    base.suffix = "?" + *query;
  }
  // With path, query and fragment blanked on a copy, libcurl puts the rest of the URL (scheme,
  // host, port) back together, so no text has to be cut by hand.
  Handle origin(curl_url_dup(url.get()), curl_url_cleanup);
  if (!origin || curl_url_set(origin.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK ||
      curl_url_set(origin.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(origin.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> prefix = urlPart(origin.get(), CURLUPART_URL);
  if (!prefix) return std::nullopt;
  // Request paths start with '/', so the origin's own final one would double it.
  if (prefix->ends_with('/')) prefix->pop_back();
  base.prefix = *prefix + path;
  return base;
}

// Dumps on one line. The replace handler swaps invalid UTF-8, which a name or a ban reason may
// hold, for U+FFFD; the default handler would throw.
std::string compact(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The answer decoded by `decode`; "tunsko: <method> <path>: <why>" when it
// does not decode.
template <typename T>
Result<T> decodeAnswer(std::string_view method, const std::string& path, const std::string& text,
                       Result<T> (*decode)(std::string_view)) {
  Result<T> decoded = decode(text);
  if (!decoded) return fail(wrap(decoded.error(), "tunsko: {} {}", method, path));
  return decoded;
}

// The "error" text of an error answer, trimmed; empty when the answer is
// not such an object.
std::string errorMessage(const std::string& body) {
  // With exceptions off, a body that is not JSON, such as an HTML error page, parses to a
  // discarded value, which is no object and so yields an empty message.
  Json j = Json::parse(body, nullptr, false);
  if (!j.is_object()) return "";
  auto it = j.find("error");
  if (it == j.end() || !it->is_string()) return "";
  return std::string(trimSpace(it->get_ref<const std::string&>()));
}

// False also for errors without a StatusError, such as a failed connection, so callers can tell
// the relay's answers from transport failures.
bool hasStatus(const Error& err, int code) {
  const StatusError* s = as<StatusError>(err);
  return s != nullptr && s->Code == code;
}

}  // namespace

std::optional<std::string> Sessions::Real(std::string_view address) const {
  std::optional<AddrPort> player = parseAddrPort(address);
  if (!player || !Tunnel.valid() || player->ip != Tunnel) return std::nullopt;
  auto it = Clients.find(player->port);
  if (it == Clients.end()) return std::nullopt;
  return it->second;
}

Result<std::unique_ptr<Client>> Client::New(Config cfg) {
  std::optional<BaseURL> base = parseBase(cfg.URL);
  if (!base || (base->scheme != "http" && base->scheme != "https")) {
    return failf("{}: want http(s)://<address>:<port>", redactText(cfg.URL));
  }
  // The host has to be a literal address, because it becomes Sessions::Tunnel, which Real compares
  // with the players' addresses.
  std::optional<IP> tunnel = parseIP(base->host);
  if (!tunnel || base->zone) {
    return failf("{}: the host must be tunsko's tunnel address, as the ET server sees it",
                 redactText(cfg.URL));
  }
  if (cfg.Port < 1 || cfg.Port > 65535) return failf("public port {}: want 1-65535", cfg.Port);
  if (!cfg.GameAddr.empty() && !parseIP(cfg.GameAddr)) {
    return failf("game address {:?}: want an IP address, as tunsko sees the ET server",
                 cfg.GameAddr);
  }
  // Both go into a request header, where a line break would start another.
  if (hasControl(cfg.Token)) return failf("the relay token holds control characters");
  if (hasControl(cfg.Key)) return failf("the relay key holds control characters");
  if (!cfg.HTTP) {
    cfg.HTTP = std::make_shared<httpclient::Curl>(
        httpclient::CurlConfig{.Timeout = kRequestLimit, .MaxBody = kMaxAnswer});
  }
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<Client>(
      new Client(std::move(cfg), std::move(base->prefix), std::move(base->suffix), *tunnel));
}

Client::Client(Config cfg, std::string url_prefix, std::string url_suffix, zarvo::IP tunnel)
    : cfg_(std::move(cfg)),
      url_prefix_(std::move(url_prefix)),
      url_suffix_(std::move(url_suffix)),
      tunnel_(tunnel) {}

Client::Steady::time_point Client::now() const { return cfg_.Now ? cfg_.Now() : Steady::now(); }

// Sends one request and sorts the outcome into body, transport error or StatusError. It takes no
// lock, because registered, Prove and Unregister reach it with pairing_mu_ held.
Result<std::string> Client::doRequest(const Context& ctx, const std::string& bearer,
                                      std::string_view method, const std::string& path,
                                      const std::optional<std::string>& body) const {
  httpclient::Request req{.Method = std::string(method),
                          .URL = url_prefix_ + path + url_suffix_,
                          .Headers = {{"Authorization", "Bearer " + bearer}},
                          .Body = body.value_or("")};
  if (body) req.Headers.emplace_back("Content-Type", "application/json");
  Result<httpclient::Response> answer = cfg_.HTTP->Do(ctx, req);
  if (!answer) return fail(wrap(answer.error(), "tunsko"));
  std::string text = std::move(answer->Body);
  // An HTTP client given in the configuration may have another limit, so the bound is applied here
  // too.
  if (text.size() > kMaxAnswer) text.resize(kMaxAnswer);
  // A redirect that reaches this point counts as an error, like any status from 300 up.
  if (answer->Status < 300) return text;
  StatusError status{.Method = std::string(method),
                     .Path = path,
                     .Code = answer->Status,
                     .Message = errorMessage(text)};
  // The text must be built before status is moved into the error below.
  std::string message =
      fmt::format("tunsko: {} {}: {} {}", method, path, status.Code, status.Message);
  return fail(Error::typed(std::move(status), std::move(message)));
}

Result<Server> Client::lookUp(const Context& ctx) const {
  Result<std::string> text = doRequest(ctx, cfg_.Key, "GET", "/server", std::nullopt);
  if (!text) return fail(text.error());
  return decodeAnswer("GET", "/server", *text, decodeServer);
}

bool Client::wanted(const Server& s) const {
  if (s.Port != cfg_.Port) return false;
  Result<HostPort> upstream = splitHostPort(s.Upstream);
  if (!upstream) return false;
  std::optional<uint16_t> port = parsePort(upstream->port);
  if (!port || *port != cfg_.GamePort) return false;
  if (cfg_.GameAddr.empty()) return true;
  std::optional<IP> want = parseIP(cfg_.GameAddr);
  std::optional<IP> got = parseIP(upstream->host);
  return want && got && *want == *got;
}

// Looks the registration up, then keeps it, pairs, or gives up. The lock is held throughout, so a
// second caller waits and then finds what the first one registered. The mutex is not recursive:
// callers must not hold it.
Result<Server> Client::registered(const Context& ctx, bool force) {
  std::lock_guard lock(pairing_mu_);
  // A recent failure stands, unforced, without asking the relay again: the
  // callers (every API request that needs the relay) would otherwise make
  // the relay and the game's console busy with hopeless pairings.
  if (!force && pair_error_ && now() - pair_error_at_ < kPairingMemory) {
    // After a failure at 100 s, an unforced call at 129 s ends here; one at 130 s asks the relay
    // again.
    return fail(*pair_error_);
  }
  Result<Server> found = lookUp(ctx);
  if (found && wanted(*found)) {
    server_ = *found;
    pair_error_.reset();
    return found;
  }
  // Dropped before anything below can fail, so Held does not go on reporting a registration that
  // was not confirmed.
  server_.reset();
  // Only a 401 says that the relay does not know the key. A timeout or a 500 says nothing about
  // the registration, so it is returned without pairing and without being remembered.
  if (!found && !hasStatus(found.error(), 401)) return fail(found.error());

  Result<Server> paired = pair(ctx);
  if (!paired) {
    // The caller's end is no failure of the relay's to remember.
    if (!ctx.done()) {
      pair_error_ = paired.error();
      // Read after the attempt, so a slow pairing does not use up its own 30 s.
      pair_error_at_ = now();
    }
    cfg_.Logger.warn("register on the relay",
                     {{"url", redactText(cfg_.URL)}, {"port", cfg_.Port}, {"err", paired.error()}});
    return fail(paired.error());
  }
  server_ = *paired;
  pair_error_.reset();
  cfg_.Logger.info(
      "registered on the relay",
      {{"url", redactText(cfg_.URL)}, {"port", paired->Port}, {"game", paired->Upstream}});
  return paired;
}

// Skips the look-up and the failure memory. A failure leaves server_ and pair_error_ as they were;
// a success clears the remembered failure, so unforced calls go through again.
Result<Server> Client::Prove(const Context& ctx) {
  std::lock_guard lock(pairing_mu_);
  Result<Server> paired = pair(ctx);
  if (!paired) return fail(paired.error());
  server_ = *paired;
  pair_error_.reset();
  cfg_.Logger.info(
      "registered on the relay",
      {{"url", redactText(cfg_.URL)}, {"port", paired->Port}, {"game", paired->Upstream}});
  return paired;
}

// Publishes the proof, registers while it is visible, and clears it once the relay has answered.
// The caller holds pairing_mu_, which keeps two pairings from overwriting or clearing each other's
// proof. The clearing runs on a background context because ctx may already have ended, and its
// result is ignored so that it cannot hide the pairing's own.
Result<Server> Client::pair(const Context& ctx) const {
  // Must come before the ScopeExit, whose function dereferences Console.
  if (!cfg_.Console) return fail(ErrNotRegistered);
  // The proof is taken off the game on every way out, a failed publication
  // included: a command that timed out may still have reached the game.
  ScopeExit clear([&] {
    (void)cfg_.Console->Exec(Context::background().withTimeout(kClearLimit),
                             fmt::format("set {} \"\"", kProofVar));
  });
  Result<std::string> shown =
      cfg_.Console->Exec(ctx, fmt::format("sets {} \"{}\"", kProofVar, Proof(cfg_.Key)));
  if (!shown) {
    return fail(withCause(ErrNoProof, wrap(shown.error(), "the game must run to register")));
  }

  json body;
  body["key"] = cfg_.Key;
  body["name"] = cfg_.Name;
  body["port"] = cfg_.Port;
  if (!cfg_.GameAddr.empty()) body["upstream_ip"] = cfg_.GameAddr;
  body["upstream_port"] = cfg_.GamePort;
  // The token is the bearer here and the key travels in the body; the other requests carry the key
  // as bearer.
  Result<std::string> text = doRequest(ctx, cfg_.Token, "PUT", "/server", compact(body));
  if (!text) {
    const Error& err = text.error();
    // A 401 here concerns the token, not the key as elsewhere, so it gets an error of its own.
    if (hasStatus(err, 401)) return fail(ErrTokenRefused);
    if (hasStatus(err, 409)) return fail(withCause(ErrPortTaken, err));
    if (hasStatus(err, 403)) return fail(withCause(ErrNoProof, err));
    return fail(err);
  }
  return decodeAnswer("PUT", "/server", *text, decodeServer);
}

// Runs a request that needs a registration. The held one is trusted without a look-up, which saves
// a round trip; a 401 shows when it no longer stands.
Result<std::string> Client::call(const Context& ctx, std::string_view method,
                                 const std::string& path, const std::optional<std::string>& body) {
  bool held = false;
  {
    // Released before registered is called, which locks the same mutex.
    std::lock_guard lock(pairing_mu_);
    held = server_.has_value();
  }
  if (!held) {
    if (Result<Server> r = registered(ctx, false); !r) return fail(r.error());
  }
  Result<std::string> answer = doRequest(ctx, cfg_.Key, method, path, body);
  if (answer || !hasStatus(answer.error(), 401)) return answer;
  // The relay forgot the key (restarted, or the registration was removed):
  // pair again, once.
  {
    std::lock_guard lock(pairing_mu_);
    server_.reset();
  }
  // Unforced, so a recent pairing failure ends the call here. If another thread has paired
  // meanwhile, the look-up finds its registration and no second pairing runs.
  if (Result<Server> r = registered(ctx, false); !r) return fail(r.error());
  // A second 401 goes back to the caller, so the retry cannot loop.
  return doRequest(ctx, cfg_.Key, method, path, body);
}

// Returns a copy taken under the lock, so it waits while a look-up or pairing is running.
std::optional<Server> Client::Held() const {
  std::lock_guard lock(pairing_mu_);
  return server_;
}

Status Client::Unregister(const Context& ctx) {
  std::lock_guard lock(pairing_mu_);
  // Dropped first, so the client is unconfirmed even if the request fails.
  server_.reset();
  // Sent through doRequest, not call: call would lock pairing_mu_ again and would answer a 401 by
  // pairing, which undoes the removal.
  Result<std::string> answer = doRequest(ctx, cfg_.Key, "DELETE", "/server", std::nullopt);
  if (!answer && !hasStatus(answer.error(), 401)) return fail(answer.error());
  return {};
}

Result<relay::Sessions> Client::Sessions(const Context& ctx) {
  // Held across the request, so callers arriving together wait for one answer and share it.
  std::lock_guard lock(sessions_mu_);
  Steady::time_point at = now();
  if (fetched_ && at - *fetched_ < kSessionsFresh) return sessions_;
  Result<std::string> text = call(ctx, "GET", "/sessions", std::nullopt);
  if (!text) return fail(text.error());
  Result<std::map<uint16_t, std::string>> clients =
      decodeAnswer("GET", "/sessions", *text, decodeSessions);
  if (!clients) return fail(clients.error());
  sessions_ = relay::Sessions{.Tunnel = tunnel_, .Clients = std::move(*clients)};
  // The clock is read again because the 3 s count from the answer: one that came at 10 s serves
  // calls until just before 13 s. A failed request does not get here, so the next call asks again.
  fetched_ = now();
  return sessions_;
}

Result<std::vector<bans::RelayBan>> Client::Bans(const Context& ctx) {
  Result<std::string> text = call(ctx, "GET", "/bans", std::nullopt);
  if (!text) return fail(text.error());
  return decodeAnswer("GET", "/bans", *text, decodeBans);
}

Result<bans::RelayBan> Client::Ban(const Context& ctx, const IP& address, std::string_view reason,
                                   int64_t minutes) {
  std::string path = "/bans/" + ipString(address);
  json body;
  body["reason"] = reason;
  // Zero or negative minutes are left out of the body instead of being sent as a number.
  if (minutes > 0) body["minutes"] = minutes;
  Result<std::string> text = call(ctx, "PUT", path, compact(body));
  {
    // The banned player's session ends on the relay: the next Sessions call
    // asks again.
    std::lock_guard lock(sessions_mu_);
    // Done before the result is checked, since a request that timed out may still have placed the
    // ban. A Sessions call under way holds the lock, so its answer, perhaps older than the ban, is
    // discarded too.
    fetched_.reset();
  }
  if (!text) return fail(text.error());
  return decodeAnswer("PUT", path, *text, decodeBan);
}

Status Client::Unban(const Context& ctx, const IP& address) {
  Result<std::string> answer = call(ctx, "DELETE", "/bans/" + ipString(address), std::nullopt);
  // Here a 404 means that there was no ban to lift, which callers can tell from a failed request
  // by its error kind.
  if (!answer && hasStatus(answer.error(), 404)) return fail(bans::ErrNotBanned);
  if (!answer) return fail(answer.error());
  return {};
}

}  // namespace zarvo::relay
