#include "monitor/console_view.h"

#include <re2/re2.h>

#include "base/text.h"
#include "etproto/text.h"
#include "monitor/internal.h"

namespace zarvo::monitor {
namespace {

constexpr std::string_view kClientConnect = "ClientConnect: ";
constexpr std::string_view kUserinfo = "Userinfo: ";
constexpr std::string_view kUserinfoChanged = "ClientUserinfoChanged: ";
constexpr std::string_view kClientDisconnect = "ClientDisconnect: ";

// The rest of `line` after `prefix`, or nullopt when it does not begin so.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

std::string guidOf(std::string_view info) {
  etproto::InfoMap map = etproto::ParseInfoString(info);
  return std::string(internal::lookup(map, "cl_guid"));
}

}  // namespace

ConsoleView::ConsoleView() = default;

void ConsoleView::Line(std::string_view line) {
  if (auto rest = after(line, kClientConnect)) return clientConnect(*rest);
  if (auto rest = after(line, kUserinfo)) return userinfo(*rest);
  if (auto rest = after(line, kUserinfoChanged)) return userinfoChanged(*rest);
  if (auto rest = after(line, kClientDisconnect)) return clientDisconnect(*rest);
  static const RE2 omnibot_pattern(R"(Omni-bot (\S+) initialized)");
  std::string version;
  if (RE2::PartialMatch(etproto::StripColors(line), omnibot_pattern, &version)) {
    omnibot_ = std::move(version);
  }
}

// "ClientConnect: 4" or "ClientConnect: 4: \cl_guid\...".
void ConsoleView::clientConnect(std::string_view rest) {
  std::size_t colon = rest.find(':');
  std::string_view info = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  std::optional<int> slot = internal::toInt(trimSpace(rest.substr(0, colon)));
  connecting_ = slot;
  if (!slot) return;
  guids_.erase(*slot);
  std::string guid = guidOf(trimSpace(info));
  if (!guid.empty()) guids_[*slot] = std::move(guid);
}

void ConsoleView::userinfo(std::string_view rest) {
  pending_ = guidOf(rest);
  if (connecting_ && !pending_.empty()) guids_[*connecting_] = pending_;
  connecting_.reset();
}

// "ClientUserinfoChanged: 4 n\Wolf\t\1..."; the mod prints other lines
// under the same words ("ClientUserinfoChanged: client 4 hacking ip"),
// which hold no slot and only clear the pending GUID.
void ConsoleView::userinfoChanged(std::string_view rest) {
  std::optional<int> slot = internal::toInt(rest.substr(0, rest.find(' ')));
  if (slot && !pending_.empty()) guids_[*slot] = pending_;
  pending_.clear();
  connecting_.reset();
}

void ConsoleView::clientDisconnect(std::string_view rest) {
  if (std::optional<int> slot = internal::toInt(trimSpace(rest))) guids_.erase(*slot);
  connecting_.reset();
}

}  // namespace zarvo::monitor
