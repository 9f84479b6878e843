// Stand-ins for the relay's tests: the game's console, which keeps the
// server-info variables the pairing sets, and a relay answering its control
// API in memory, which looks for the proof in that game as the real relay
// looks in the game's published information.
//
//   auto game = std::make_shared<FakeGame>();
//   auto relay = std::make_shared<FakeRelay>("http://10.8.0.1:8080", "tok", game);
//   relay->override("GET /bans", 500, R"({"error":"boom"})");
//   ... relay->lines() == {"GET /server", "PUT /server", "GET /bans"}
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/console.h"
#include "base/error.h"
#include "httpclient/client.h"
#include "relay/client.h"
#include "relay/key.h"

namespace zarvo::relay::testing {

inline const ErrorKind ErrGameDown{"server not running"};

// Thread-safe.
class FakeGame final : public admin::Console {
 public:
  void setRunning(bool running) {
    std::lock_guard lock(mu_);
    running_ = running;
  }
  std::vector<std::string> commands() const {
    std::lock_guard lock(mu_);
    return commands_;
  }
  // The value of a variable set with "set" or "sets"; empty if none.
  std::string var(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }

  // "set <name> \"<value>\"" and "sets ..." set the variable; other
  // commands get an empty answer. Fails with ErrGameDown when not running.
  Result<std::string> Exec(const Context&, std::string_view command) const override {
    std::lock_guard lock(mu_);
    commands_.emplace_back(command);
    if (!running_) return fail(ErrGameDown);
    std::string_view rest = command;
    size_t blank = rest.find(' ');
    std::string_view verb = rest.substr(0, blank);
    if ((verb == "set" || verb == "sets") && blank != std::string_view::npos) {
      rest.remove_prefix(blank + 1);
      size_t name_end = rest.find(' ');
      std::string name(rest.substr(0, name_end));
      std::string_view value = name_end == std::string_view::npos ? "" : rest.substr(name_end + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      vars_[name] = value;
    }
    return std::string();
  }

 private:
  mutable std::mutex mu_;  // guards the fields below
  bool running_ = true;
  mutable std::vector<std::string> commands_;
  mutable std::map<std::string, std::string> vars_;
};

// The relay's control API in memory. Thread-safe.
class FakeRelay final : public httpclient::Client {
 public:
  // One request as the relay got it.
  struct Exchange {
    std::string Method;
    std::string Path;  // after the base URL
    std::string Bearer;
    std::string ContentType;
    std::string Body;
  };

  // The relay at `base` (requests to other URLs fail), accepting `token`,
  // looking for proofs in `game`.
  FakeRelay(std::string base, std::string token, std::shared_ptr<const FakeGame> game)
      : base_(std::move(base)), token_(std::move(token)), game_(std::move(game)) {}

  // Answers "METHOD /path" with this status and body instead of the relay's
  // own answer, `times` times (always when negative).
  void override(std::string method_path, int status, std::string body, int times = -1) {
    std::lock_guard lock(mu_);
    overrides_[std::move(method_path)] = {status, std::move(body), times};
  }
  // The relay holds this registration for the key.
  void hold(const std::string& key, const Server& server) {
    std::lock_guard lock(mu_);
    servers_[key] = server;
  }
  // The relay forgets every key (a restart).
  void forget() {
    std::lock_guard lock(mu_);
    servers_.clear();
  }
  void addSession(int port, std::string client) {
    std::lock_guard lock(mu_);
    sessions_.push_back({{"client", std::move(client)}, {"port", port}});
  }
  std::vector<Exchange> exchanges() const {
    std::lock_guard lock(mu_);
    return exchanges_;
  }
  // "GET /server" for each request, in order.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Exchange& e : exchanges_) out.push_back(e.Method + " " + e.Path);
    return out;
  }
  void clearLog() {
    std::lock_guard lock(mu_);
    exchanges_.clear();
  }

  Result<httpclient::Response> Do(const Context&, const httpclient::Request& req) const override {
    std::lock_guard lock(mu_);
    if (!req.URL.starts_with(base_)) return failf("unexpected URL {}", req.URL);
    Exchange e{.Method = req.Method,
               .Path = req.URL.substr(base_.size()),
               .Bearer = "",
               .ContentType = "",
               .Body = req.Body};
    for (const auto& [name, value] : req.Headers) {
      if (name == "Authorization" && value.starts_with("Bearer ")) e.Bearer = value.substr(7);
      if (name == "Content-Type") e.ContentType = value;
    }
    exchanges_.push_back(e);
    if (auto it = overrides_.find(e.Method + " " + e.Path);
        it != overrides_.end() && it->second.times != 0) {
      if (it->second.times > 0) --it->second.times;
      return answer(it->second.status, it->second.body);
    }
    return serve(e);
  }

 private:
  using json = nlohmann::json;
  struct Override {
    int status = 0;
    std::string body;
    int times = -1;
  };
  static constexpr int64_t kNow = 1700000000;

  static httpclient::Response answer(int status, std::string body) {
    return httpclient::Response{
        .Status = status, .Reason = "", .ContentLength = -1, .Body = std::move(body)};
  }
  static httpclient::Response refuse(int status, std::string_view why) {
    return answer(status, json{{"error", why}}.dump());
  }
  static json serverJSON(const Server& s) {
    return {{"port", s.Port}, {"public", s.Public}, {"upstream", s.Upstream},
            {"name", s.Name}, {"since", s.Since},   {"alive", s.Alive}};
  }

  httpclient::Response serve(const Exchange& e) const {
    if (e.Method == "PUT" && e.Path == "/server") return registration(e);
    auto held = servers_.find(e.Bearer);
    if (held == servers_.end()) return refuse(401, "unknown key");
    if (e.Path == "/server" && e.Method == "GET")
      return answer(200, serverJSON(held->second).dump());
    if (e.Path == "/server" && e.Method == "DELETE") {
      servers_.erase(held);
      return answer(204, "");
    }
    if (e.Path == "/sessions" && e.Method == "GET") return answer(200, sessions_.dump());
    if (e.Path == "/bans" && e.Method == "GET") {
      json list = json::array();
      for (const auto& [ip, ban] : bans_) list.push_back(ban);
      return answer(200, list.dump());
    }
    if (e.Path.starts_with("/bans/")) {
      std::string ip = e.Path.substr(6);
      if (e.Method == "DELETE") {
        if (bans_.erase(ip) == 0) return refuse(404, "no such ban");
        return answer(204, "");
      }
      if (e.Method == "PUT") {
        json body = json::parse(e.Body);
        json ban = {{"ip", ip}, {"reason", body["reason"]}, {"at", kNow}, {"until", nullptr}};
        if (body.contains("minutes")) ban["until"] = kNow + 60 * body["minutes"].get<int64_t>();
        bans_[ip] = ban;
        return answer(200, ban.dump());
      }
    }
    return refuse(404, "not found");
  }

  httpclient::Response registration(const Exchange& e) const {
    if (e.Bearer != token_) return refuse(401, "bad token");
    json body = json::parse(e.Body);
    std::string key = body["key"];
    if (game_->var("tunsko_proof") != Proof(key)) return refuse(403, "proof not found");
    int port = body["port"];
    for (const auto& [other, s] : servers_) {
      if (other != key && s.Port == port) return refuse(409, "port taken");
    }
    std::string ip = body.contains("upstream_ip") ? body["upstream_ip"].get<std::string>()
                                                  : std::string("192.0.2.7");
    Server s{.Port = port,
             .Public = "198.51.100.1:" + std::to_string(port),
             .Upstream = ip + ":" + std::to_string(body["upstream_port"].get<int>()),
             .Name = body["name"],
             .Since = kNow,
             .Alive = true};
    servers_[key] = s;
    return answer(200, serverJSON(s).dump());
  }

  const std::string base_;
  const std::string token_;
  const std::shared_ptr<const FakeGame> game_;
  mutable std::mutex mu_;  // guards the fields below
  mutable std::vector<Exchange> exchanges_;
  mutable std::map<std::string, Override> overrides_;
  mutable std::map<std::string, Server> servers_;  // by key
  mutable std::map<std::string, json> bans_;       // by address text
  json sessions_ = json::array();
};

}  // namespace zarvo::relay::testing
