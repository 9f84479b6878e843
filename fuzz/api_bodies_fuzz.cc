// Sends any body to the API's routes that read one, over fakes that accept
// every change: each answer has a status the API gives, and no body makes
// the API fail with 500. Answers are JSON that parses (an object with an
// "error" text when the status is 4xx or 5xx), but for the router's plain
// text refusals of a path.
//
// The input is: one byte choosing the route, one byte of flags (bit 0: not
// signed in, bit 1: sent by the token for scripts), the text of the route's
// path parameters up to the first line feed, then the body.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "api/testing/fakes.h"

namespace {

using namespace zarvo;
using Json = nlohmann::ordered_json;

struct Route {
  const char* method;
  const char* path;  // "{}" is where the parameter goes
};

// The routes that read a body, and a few that take none (a body sent to them
// must be harmless too).
constexpr Route kRoutes[] = {
    {"POST", "/api/v1/auth/login"},
    {"POST", "/api/v1/auth/logout"},
    {"POST", "/api/v1/game/lock"},
    {"POST", "/api/v1/game/map"},
    {"POST", "/api/v1/game/actions/{}"},
    {"PUT", "/api/v1/game/settings/{}"},
    {"DELETE", "/api/v1/game/settings/{}"},
    {"PUT", "/api/v1/game/name"},
    {"PUT", "/api/v1/game/motd"},
    {"PUT", "/api/v1/game/download"},
    {"PUT", "/api/v1/game/modules/{}"},
    {"PUT", "/api/v1/game/type"},
    {"PUT", "/api/v1/game/war"},
    {"PUT", "/api/v1/game/bots/{}"},
    {"POST", "/api/v1/game/announce"},
    {"POST", "/api/v1/game/commands/{}"},
    {"PUT", "/api/v1/game/mod"},
    {"POST", "/api/v1/players/{}/actions/{}"},
    {"PUT", "/api/v1/players/{}/god"},
    {"POST", "/api/v1/players/{}/unstuck"},
    {"PUT", "/api/v1/players/{}/level"},
    {"DELETE", "/api/v1/players/{}/level"},
    {"POST", "/api/v1/players/{}/kick"},
    {"POST", "/api/v1/players/{}/ban"},
    {"DELETE", "/api/v1/bans/{}"},
    {"PUT", "/api/v1/relay"},
    {"POST", "/api/v1/relay/enable"},
    {"POST", "/api/v1/process/start"},
};

const std::set<int> kStatuses = {200, 204, 301, 304, 308, 400, 401, 403, 404,
                                 405, 409, 413, 422, 429, 501, 502, 503, 504};

// An admin system whose kicks fail (a ban then goes on without waiting for
// the kick to land) and whose other calls succeed.
class Admin final : public admin::System {
 public:
  std::vector<admin::Flag> Flags() const override { return {}; }
  zarvo::Status Kick(const Context&, int, std::string_view) override {
    return fail(admin::ErrNotRunning);
  }
  Result<std::vector<admin::Level>> Levels() override { return std::vector<admin::Level>{}; }
  zarvo::Status SetGUIDLevel(const Context&, std::string_view, int) override { return {}; }
  zarvo::Status SetSlotLevel(const Context&, int, int) override { return {}; }
  Result<std::map<int, int>> SlotLevels(const Context&) override { return std::map<int, int>{}; }
  std::vector<admin::Token> Tokens(std::string_view) const override { return {}; }
  Result<std::vector<admin::User>> Users(const Context&) override {
    return std::vector<admin::User>{};
  }
};

monitor::Player player(int slot, std::string name, std::string address, std::string guid) {
  monitor::Player p;
  p.slot = slot;
  p.name = name;
  p.name_raw = "^2" + name;
  p.address = std::move(address);
  p.guid = std::move(guid);
  return p;
}

// The parameter as one path segment, every byte but the unreserved ones
// escaped.
std::string segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

std::string fill(std::string_view path, std::string_view param) {
  std::string out;
  std::string escaped = segment(param);
  for (size_t i = 0; i < path.size(); ++i) {
    if (path.substr(i, 2) == "{}") {
      out += escaped;
      ++i;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Route& route = kRoutes[data[0] % std::size(kRoutes)];
  uint8_t flags = data[1];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t nl = rest.find('\n');
  std::string_view param = nl == std::string_view::npos ? rest : rest.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? "" : rest.substr(nl + 1);

  // Fresh fakes for every input: they record what they are asked.
  api::testing::Fakes fakes;
  fakes.game->players = std::vector<monitor::Player>{
      player(0, "Bob", "10.0.0.7:27960", "0123456789ABCDEF0123456789ABCDEF"),
      player(3, "amy", "", "OMNIBOT0003")};
  api::Config cfg = fakes.config();
  cfg.Token = "t0ken";
  auto sessions = std::make_shared<api::testing::FakeSessions>();
  sessions->tokens["s1"] = "alice";
  cfg.Sessions = sessions;
  cfg.LockPassword = "c0ffee42";
  auto control = std::make_shared<api::testing::FakeControl>();
  cfg.Control = [control] { return control; };
  auto admin = std::make_shared<Admin>();
  cfg.Admin = [admin] { return admin; };
  auto mods = std::make_shared<api::testing::FakeMods>();
  mods->current = "etmain";
  cfg.Mods = mods;
  cfg.Bans = std::make_shared<api::testing::FakeBans>();
  cfg.RelayConfig = std::make_shared<api::testing::FakeRelayConfig>();
  auto addresses = std::make_shared<api::testing::FakeAddresses>();
  cfg.Addresses = addresses;
  api::API api(cfg);
  api::HandlerFunc handler = api.Handler();

  api::testing::Headers headers;
  if ((flags & 1) == 0) headers.push_back({"Cookie", "zarvo_session=s1"});
  if ((flags & 2) != 0) headers.push_back({"Authorization", "Bearer t0ken"});
  headers.push_back({"Content-Type", "application/json"});
  api::testing::Reply reply = api::testing::send(handler, route.method, fill(route.path, param),
                                                 headers, std::string(body));

  if (std::getenv("FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "%s %s -> %d %s\n", route.method, fill(route.path, param).c_str(),
                 reply.status, Json(reply.body).dump(-1, ' ', true).c_str());
  }
  if (!kStatuses.contains(reply.status)) std::abort();
  // The router's own refusals (a path it cannot read, none matching) are
  // plain text; every other answer is JSON.
  std::string type = reply.header("Content-Type");
  if (reply.status == 204 || type.starts_with("text/plain")) return 0;
  if (!type.starts_with("application/json")) std::abort();
  Json answer = Json::parse(reply.body, nullptr, false);
  if (answer.is_discarded()) std::abort();
  if (reply.status >= 400) {
    if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_string()) {
      std::abort();
    }
  }
  return 0;
}
