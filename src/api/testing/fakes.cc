/*
 * Bodies of the API's test doubles and of the helper that puts one request through a handler. The
 * control, ban, relay, mod and registry doubles note what they were asked under their mutex and
 * answer with a value the test chose. A test sets those values, calls send, then reads the notes
 * through accessors that take the same mutex and return copies. The address book only searches the
 * entries it was given.
 */
#include "api/testing/fakes.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/list.h"
#include "api/urls.h"

namespace zarvo::api::testing {

zarvo::Status FakeControl::Set(const Context&, std::string_view id, std::string_view value) {
  return record("set " + std::string(id) + "=" + std::string(value));
}

zarvo::Status FakeControl::Reset(const Context&, std::string_view id) {
  return record("reset " + std::string(id));
}

zarvo::Status FakeControl::Action(const Context&, std::string_view id) {
  return record("action " + std::string(id));
}

zarvo::Status FakeControl::PlayerAction(const Context&, int slot, std::string_view id,
                                        std::string_view reason) {
  // An empty reason leaves the final space in the line: slot 3 with id "kick" is recorded as
  // "player 3 kick ".
  return record("player " + std::to_string(slot) + " " + std::string(id) + " " +
                std::string(reason));
}

zarvo::Status FakeControl::Announce(const Context&, std::string_view where,
                                    std::string_view message) {
  return record("announce " + std::string(where) + " " + std::string(message));
}

zarvo::Status FakeControl::RunCommand(const Context&, std::string_view name,
                                      std::span<const std::string> args) {
  std::string call = "command " + std::string(name);
  // Arguments are joined without quoting, so {"a b"} and {"a", "b"} leave the same line.
  for (const std::string& arg : args) call += " " + arg;
  return record(std::move(call));
}

zarvo::Status FakeControl::ChangeMap(const Context&, std::string_view name) {
  return record("map " + std::string(name));
}
zarvo::Status FakeControl::SetGameType(const Context&, std::string_view id) {
  return record("type " + std::string(id));
}
zarvo::Status FakeControl::ResetGameType() { return record("type reset"); }
zarvo::Status FakeControl::SetName(const Context&, std::string_view name) {
  return record("name " + std::string(name));
}
zarvo::Status FakeControl::ResetName(const Context&) { return record("name reset"); }
zarvo::Status FakeControl::SetMotd(const Context&, std::span<const std::string> lines) {
  // The space belongs to the prefix, so no lines at all give "motd ", while {"a", "b"} gives "motd
  // a|b".
  std::string call = "motd ";
  for (size_t i = 0; i < lines.size(); ++i) call += (i > 0 ? "|" : "") + lines[i];
  return record(std::move(call));
}
zarvo::Status FakeControl::ResetMotd(const Context&) { return record("motd reset"); }
zarvo::Status FakeControl::SetDownload(const Context&, std::string_view url) {
  return record("download " + std::string(url));
}
zarvo::Status FakeControl::ResetDownload(const Context&) { return record("download reset"); }
zarvo::Status FakeControl::SetBot(const Context&, std::string_view id, std::string_view value) {
  return record("bot " + std::string(id) + "=" + std::string(value));
}
zarvo::Status FakeControl::SetWar(const Context&, std::span<const std::string> modes) {
  // Each mode brings its own leading space, so an empty list is recorded as plain "war".
  std::string call = "war";
  for (const std::string& mode : modes) call += " " + mode;
  return record(std::move(call));
}
zarvo::Status FakeControl::SetGod(const Context&, std::string_view guid, bool on) {
  return record("god " + std::string(guid) + (on ? " on" : " off"));
}
zarvo::Status FakeControl::Unstuck(const Context&, int slot) {
  return record("unstuck " + std::to_string(slot));
}
zarvo::Status FakeControl::SetModule(const Context&, std::string_view id, bool on) {
  return record("module " + std::string(id) + (on ? " on" : " off"));
}

std::vector<std::string> FakeControl::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// The line is added before the result is given, so a call set to fail is still found in calls().
// The mutex is not recursive: a caller that already held it would deadlock here.
zarvo::Status FakeControl::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
  return result;
}

// Splits by byte, so "ab" gives two tokens and a character of several UTF-8 bytes gives several.
std::vector<admin::Token> FakeAdmin::Tokens(std::string_view text) const {
  std::vector<admin::Token> tokens;
  for (char c : text) tokens.push_back({std::string(1, c), std::string(1, c), false});
  return tokens;
}

// The address is kept even when unban_result is a failure, so unbanned() lists attempts.
zarvo::Status FakeBans::Unban(const Context&, const IP& ip) {
  std::lock_guard lock(mu_);
  unbanned_.push_back(ipString(ip));
  return unban_result;
}

std::vector<std::string> FakeBans::unbanned() const {
  std::lock_guard lock(mu_);
  return unbanned_;
}

// The copy is made under the lock because Set changes several fields in turn; without it a reader
// could see a new URL with an old port.
relay::Setup FakeRelayConfig::Setup() const {
  std::lock_guard lock(mu_);
  return setup;
}

relay::Health FakeRelayConfig::Check(const Context&) const {
  // The counter is atomic and mutable, so this const method can count without the mutex.
  ++checks_;
  return check;
}

zarvo::Status FakeRelayConfig::Set(const Context&, relay::Settings settings) {
  std::lock_guard lock(mu_);
  calls_.push_back("set " + settings.URL + " " + settings.Token + " " +
                   std::to_string(settings.Port) + " " + settings.GameAddr);
  // A failing result leaves the setup as it was, though the call is already recorded. The token is
  // not copied to the setup; it shows only in the recorded line.
  if (!result) return result;
  setup.URL = settings.URL;
  setup.Source = "ui";
  setup.Port = settings.Port;
  setup.GameAddr = settings.GameAddr;
  setup.Off = false;
  return {};
}

zarvo::Status FakeRelayConfig::Reset(const Context&) {
  std::lock_guard lock(mu_);
  calls_.push_back("reset");
  if (!result) return result;
  // Without a flags URL both the URL and the source become empty. Port and Off keep their values.
  setup.URL = setup.Flags;
  setup.Source = setup.Flags.empty() ? "" : "flags";
  setup.GameAddr.clear();
  return {};
}

zarvo::Status FakeRelayConfig::Enable(const Context&, bool on) {
  std::lock_guard lock(mu_);
  calls_.push_back(on ? "enable true" : "enable false");
  if (!result) return result;
  // Off needs a URL to switch off: Enable(false) on a setup with an empty URL leaves it false.
  setup.Off = !on && !setup.URL.empty();
  return {};
}

std::vector<std::string> FakeRelayConfig::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

addrbook::Entries FakeAddresses::Known(std::string_view address) const {
  addrbook::Entries known;
  for (const auto& [guid, entry] : entries) {
    // The address is compared as exact text, and several GUIDs may share it; no match gives an
    // empty map.
    if (entry.Address == address) known.emplace(guid, entry);
  }
  return known;
}

std::optional<addrbook::Entry> FakeAddresses::Lookup(std::string_view guid) const {
  // Only the argument is converted, so a test must store its keys in the form unicodeUpper gives,
  // or no spelling finds them.
  auto it = entries.find(unicodeUpper(guid));
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

zarvo::Status FakeMods::Switch(const Context& ctx, std::string_view name) {
  std::lock_guard lock(mu_);
  switched_.emplace_back(name);
  // Kept with the name under one lock, so a test can inspect the context after the request; before
  // the first Switch, last_ctx() is empty.
  last_ctx_ = ctx;
  return switch_result;
}

std::vector<std::string> FakeMods::switched() const {
  std::lock_guard lock(mu_);
  return switched_;
}

std::optional<Context> FakeMods::last_ctx() const {
  std::lock_guard lock(mu_);
  return last_ctx_;
}

Result<masters::Details> FakeRegistry::Details(const Context&, std::string_view address) {
  std::lock_guard lock(mu_);
  // Only the latest address is kept, and the same details are given for every address.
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
  // The pointers are shared, so a test can still change these fakes after the configuration is
  // made.
  cfg.Process = process;
  cfg.Game = game;
  cfg.Registry = registry;
  cfg.Check = [](const preflight::Options&) { return preflight::Report{}; };
  cfg.Logger = zarvo::Logger::discard();
  return cfg;
}

std::string Reply::header(const std::string& name) const {
  // A missing header and an empty one both give ""; headerCount tells them apart.
  return std::string(httpserver::findHeader(headers, name).value_or(""));
}

size_t Reply::headerCount(const std::string& name) const {
  return static_cast<size_t>(std::ranges::count_if(headers, [&](const httpserver::Header& h) {
    // Names are compared without regard to case, so "etag" and "ETag" count as the same header
    // sent twice.
    return ::strcasecmp(h.name.c_str(), name.c_str()) == 0;
  }));
}

nlohmann::ordered_json Reply::json() const {
  try {
    return nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::ordered_json::exception& e) {
    // ADD_FAILURE does not stop the test, so the caller goes on with a null value.
    ADD_FAILURE() << "not JSON (" << e.what() << "): " << body;
    return nullptr;
  }
}

Reply send(const HandlerFunc& handler, const std::string& method, const std::string& target,
           const Headers& headers, const std::string& body) {
  httpserver::Request req;
  req.method = method;
  req.target = target;
  Target parts = splitTarget(target);
  req.path = std::string(parts.path);
  req.query = std::string(parts.query);
  req.headers = headers;
  req.body = body;
  req.remoteAddr = "127.0.0.1";
  req.peerAddr = "127.0.0.1";
  req.remotePort = 40000;
  httpserver::Response res;
  handler(req, res);
  // The reply is taken as soon as the handler returns, so the handler must have finished its
  // answer by then.
  return {res.status, res.body, res.headers};
}

}  // namespace zarvo::api::testing
