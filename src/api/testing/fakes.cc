#include "api/testing/fakes.h"

#include <gtest/gtest.h>

#include "api/urls.h"

namespace zarvo::api::testing {

zarvo::Status FakeProcess::Start() {
  std::lock_guard lock(mu_);
  calls_.push_back("start");
  return start_result;
}

zarvo::Status FakeProcess::Stop(const Context& ctx) {
  std::lock_guard lock(mu_);
  calls_.push_back("stop");
  last_ctx_ = ctx;
  return stop_result;
}

zarvo::Status FakeProcess::Restart(const Context& ctx) {
  std::lock_guard lock(mu_);
  calls_.push_back("restart");
  last_ctx_ = ctx;
  return restart_result;
}

std::vector<std::string> FakeProcess::Tail(int n) const {
  last_tail_ = n;
  if (n <= 0 || static_cast<size_t>(n) >= lines.size()) return lines;
  return {lines.end() - n, lines.end()};
}

std::vector<std::string> FakeProcess::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::optional<Context> FakeProcess::last_ctx() const {
  std::lock_guard lock(mu_);
  return last_ctx_;
}

Result<masters::Details> FakeRegistry::Details(const Context&, std::string_view address) {
  std::lock_guard lock(mu_);
  last_address_ = std::string(address);
  return details;
}

std::string FakeRegistry::last_address() const {
  std::lock_guard lock(mu_);
  return last_address_;
}

Config Fakes::config() const {
  Config cfg;
  cfg.Version = "1.2.3";
  cfg.Process = process;
  cfg.Game = game;
  cfg.Registry = registry;
  cfg.Check = [](const preflight::Options&) { return preflight::Report{}; };
  cfg.Logger = zarvo::Logger::discard();
  return cfg;
}

std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

size_t Reply::headerCount(const std::string& name) const { return headers.count(name); }

nlohmann::ordered_json Reply::json() const {
  try {
    return nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::ordered_json::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "): " << body;
    return nullptr;
  }
}

Reply send(const HandlerFunc& handler, const std::string& method, const std::string& target,
           const httplib::Headers& headers, const std::string& body) {
  httplib::Request req;
  req.method = method;
  req.target = target;
  Target parts = splitTarget(target);
  req.path = percentDecode(parts.path, false).value_or(std::string(parts.path));
  req.headers = headers;
  req.body = body;
  req.remote_addr = "127.0.0.1";
  req.remote_port = 40000;
  httplib::Response res;
  handler(req, res);
  return {res.status, res.body, res.headers};
}

}  // namespace zarvo::api::testing
