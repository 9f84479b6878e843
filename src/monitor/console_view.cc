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

std::string guidOf(const etproto::InfoMap& info) {
  return std::string(internal::lookup(info, "cl_guid"));
}

}  // namespace

ConsoleView::ConsoleView() = default;

std::optional<Connect> ConsoleView::Line(std::string_view line) {
  if (auto rest = after(line, kClientConnect)) {
    clientConnect(*rest);
  } else if (auto info = after(line, kUserinfo)) {
    return userinfo(*info);
  } else if (auto changed = after(line, kUserinfoChanged)) {
    userinfoChanged(*changed);
  } else if (auto gone = after(line, kClientDisconnect)) {
    clientDisconnect(*gone);
  } else if (line.starts_with("Client")) {
    // "ClientBegin: 4", "Client 4 connecting with 30 challenge ping": the
    // next userinfo is no longer the connecting client's.
    connecting_.reset();
  } else {
    static const RE2 omnibot_pattern(R"(Omni-bot (\S+) initialized)");
    std::string version;
    if (RE2::PartialMatch(etproto::StripColors(line), omnibot_pattern, &version)) {
      omnibot_ = std::move(version);
    }
  }
  return std::nullopt;
}

// "ClientConnect: 4" or "ClientConnect: 4: \cl_guid\...".
void ConsoleView::clientConnect(std::string_view rest) {
  std::size_t colon = rest.find(':');
  std::string_view info = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  std::optional<int> slot = internal::toInt(trimSpace(rest.substr(0, colon)));
  connecting_ = slot;
  if (!slot) return;
  guids_.erase(*slot);
  std::string guid = guidOf(etproto::ParseInfoString(trimSpace(info)));
  if (!guid.empty()) guids_[*slot] = std::move(guid);
}

std::optional<Connect> ConsoleView::userinfo(std::string_view rest) {
  etproto::InfoMap info = etproto::ParseInfoString(rest);
  pending_ = guidOf(info);
  std::optional<int> slot = std::exchange(connecting_, std::nullopt);
  if (!slot) return std::nullopt;
  if (!pending_.empty()) guids_[*slot] = pending_;
  if (*slot < 0) return std::nullopt;
  return Connect{
      .slot = *slot, .address = std::string(internal::lookup(info, "ip")), .guid = pending_};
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
