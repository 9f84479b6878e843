// The bans of No Quarter: [ban] blocks of the shrubbot file, which the mod
// enforces by GUID and address once it has read the file again.
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "admin/shared.h"
#include "admin/shrubbot.h"
#include "admin/shrubbot_file.h"

namespace zarvo::admin {

namespace {

// How the mod writes the time a ban was made, in the local time zone:
// month/day/year hour:minute:second, two digits each (03/14/25 09:05:00).
constexpr char kMadeLayout[] = "%m/%d/%y %H:%M:%S";

std::string madeText(Time at) {
  if (at.isZero()) return {};
  time_t seconds = std::chrono::system_clock::to_time_t(at.timePoint());
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  return fmt::format("{:02}/{:02}/{:02} {:02}:{:02}:{:02}", local.tm_mon + 1, local.tm_mday,
                     local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
}

Time parseMade(const std::string& text) {
  struct tm local {};
  const char* end = strptime(text.c_str(), kMadeLayout, &local);
  if (end == nullptr || *end != '\0') return {};
  local.tm_isdst = -1;
  time_t seconds = mktime(&local);
  if (seconds == -1) return {};
  return Time(std::chrono::system_clock::from_time_t(seconds));
}

// A name or reason as a value of the file: on one line, and unable to
// change how the mod reads the lines after it. The mod's reader takes a
// quote as the start of a string and "/*" as the start of a comment, and
// both run over line ends until they are closed.
std::string fileValue(std::string_view text) {
  std::string out = oneLine(text);
  std::replace(out.begin(), out.end(), '"', '\'');
  for (size_t at = out.find("/*"); at != std::string::npos; at = out.find("/*", at)) {
    out.insert(at + 1, " ");
  }
  return out;
}

std::optional<IP> banAddress(const Block& b) {
  if (b.Kind != "ban") return std::nullopt;
  return parseIP(b.get("ip"));
}

// The block the program writes for a ban, ended by an empty line.
Block newBan(const Ban& ban) {
  return Block{
      .Kind = "ban",
      .Header = true,
      .Lines = {"[ban]\n", keyValueLine("name", fileValue(ban.Name)),
                keyValueLine("guid", toUpperASCII(ban.GUID)), keyValueLine("ip", ipString(ban.IP)),
                keyValueLine("reason", fileValue(ban.Reason)),
                keyValueLine("made", madeText(ban.At)), keyValueLine("expires", "0"),
                keyValueLine("banner", "zarvo"), "\n"}};
}

}  // namespace

Result<std::vector<Ban>> Shrubbot::Bans(const Context&) {
  std::lock_guard lock(mu_);
  Result<std::vector<Block>> blocks = readShrubbot(path_);
  if (!blocks) return fail(blocks.error());
  std::vector<Ban> bans;
  for (const Block& b : *blocks) {
    std::optional<IP> ip = banAddress(b);
    if (!ip) continue;
    std::string expires = b.get("expires");
    bans.push_back(Ban{.IP = *ip,
                       .GUID = b.get("guid"),
                       .Name = b.get("name"),
                       .Reason = b.get("reason"),
                       .At = parseMade(b.get("made")),
                       .Banner = b.get("banner"),
                       .Temporary = !expires.empty() && expires != "0"});
  }
  return bans;
}

// The GUID goes into the file as it is; anything but a GUID could end the
// line.
static Status checkBan(const Ban& ban) {
  if (!ban.GUID.empty()) {
    if (Status s = checkGUID(ban.GUID); !s) return s;
  }
  if (!ban.IP.valid()) return failf("shrubbot ban: no address to ban");
  return {};
}

Status Shrubbot::AddBan(const Context& ctx, const Ban& ban) {
  if (Status s = checkBan(ban); !s) return s;
  return editBans(ctx, {ban.IP}, {ban});
}

std::vector<Status> Shrubbot::AddBans(const Context& ctx, const std::vector<Ban>& bans) {
  std::vector<Status> out(bans.size());
  std::vector<IP> addresses;
  std::vector<Ban> adding;
  for (size_t i = 0; i < bans.size(); ++i) {
    out[i] = checkBan(bans[i]);
    if (!out[i]) continue;
    addresses.push_back(bans[i].IP);
    adding.push_back(bans[i]);
  }
  if (adding.empty()) return out;
  Status edited = editBans(ctx, addresses, adding);
  for (Status& s : out) {
    if (s) s = edited;
  }
  return out;
}

Status Shrubbot::RemoveBan(const Context& ctx, const IP& address) {
  if (!address.valid()) return failf("shrubbot ban: no address to lift");
  return editBans(ctx, {address}, {});
}

std::vector<Status> Shrubbot::RemoveBans(const Context& ctx, const std::vector<IP>& addresses) {
  std::vector<Status> out(addresses.size());
  std::vector<IP> removing;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (!addresses[i].valid()) {
      out[i] = failf("shrubbot ban: no address to lift");
      continue;
    }
    removing.push_back(addresses[i]);
  }
  if (removing.empty()) return out;
  Status edited = editBans(ctx, removing, {});
  for (Status& s : out) {
    if (s) s = edited;
  }
  return out;
}

Status Shrubbot::editBans(const Context& ctx, const std::vector<IP>& addresses,
                          const std::vector<Ban>& adding) {
  {
    std::lock_guard lock(mu_);
    Result<std::vector<Block>> blocks = readShrubbot(path_);
    if (!blocks) return fail(blocks.error());
    if (blocks->empty()) blocks->emplace_back();
    std::erase_if(*blocks, [&](const Block& b) {
      std::optional<IP> at = banAddress(b);
      return at && std::find(addresses.begin(), addresses.end(), *at) != addresses.end();
    });
    for (const Ban& add : adding) {
      if (!blocks->empty()) blocks->back().blankLine();
      blocks->push_back(newBan(add));
    }
    if (Status s = writeShrubbot(path_, renderShrubbot(*blocks)); !s) return s;
  }
  // The reload waits for the game; readers and other edits need not.
  if (Status s = readConfig(ctx); !s) {
    return fail(wrap(s.error(), "shrubbot edited, reload failed"));
  }
  return {};
}

}  // namespace zarvo::admin
