#include "admin/ip_filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "admin/errors.h"
#include "base/text.h"
#include "etproto/text.h"

namespace zarvo::admin {

namespace {

// The two engines write the cvar's value differently: stock `is:"`,
// ET: Legacy `is: "`.
constexpr std::array<std::string_view, 2> kValueHeads = {"\"g_banIPs\" is:\"",
                                                         "\"g_banIPs\" is: \""};

// The most characters of one print that reach a remote-console answer.
constexpr size_t kPrintLimit = 239;

// The engine removes one entry a command; the filter may hold an address
// several times.
constexpr int kMaxRemoves = 16;

// What the game answers to refuse an address it cannot read.
constexpr std::string_view kBadAddress = "Bad filter address";
// What the game answers when its list has no room: the filter in memory
// is full, or the cvar the filter is rebuilt from at each map start would
// not keep the address (ET: Legacy's legacy mod, from about the 18th
// address).
constexpr std::array<std::string_view, 2> kNoRoom = {"IP filter list is full",
                                                     "overflowed at MAX_CVAR_VALUE_STRING"};

struct Value {
  std::string_view text;  // raw, colour codes kept
  bool cut = false;
};

// The value in the answer to "g_banIPs", which the engine prints in one
// print call beginning with the head and holding "^7" before the closing
// quote. A print longer than kPrintLimit loses its end, closing quote
// included, and the next print of the answer runs into it; so the value
// is whole only when its closing quote falls within the print, or follows
// the engine's "^7". A cut value is what the print kept of it.
std::optional<Value> findValue(std::string_view answer) {
  for (std::string_view head : kValueHeads) {
    size_t at = answer.find(head);
    if (at == std::string_view::npos) continue;
    std::string_view rest = answer.substr(at + head.size());
    size_t room = kPrintLimit - head.size();
    size_t close = rest.find('"');
    if (close != std::string_view::npos &&
        (close < room || rest.substr(0, close).ends_with("^7"))) {
      return Value{rest.substr(0, close), false};
    }
    return Value{rest.substr(0, std::min(room, rest.size())), true};
  }
  return std::nullopt;
}

// The addresses among the value's words, each once, in order. The last
// word of a cut value may be the start of a longer address and is left
// out unless a blank ended it.
std::vector<IP> addressesOf(const Value& value) {
  std::string text = etproto::StripColors(value.text);
  std::vector<std::string_view> words = fields(text);
  bool ended = !text.empty() && (text.back() == ' ' || text.back() == '\t');
  if (value.cut && !ended && !words.empty()) words.pop_back();
  std::vector<IP> addresses;
  for (std::string_view word : words) {
    std::optional<IP> ip = parseIP(word);
    if (ip && std::find(addresses.begin(), addresses.end(), *ip) == addresses.end()) {
      addresses.push_back(*ip);
    }
  }
  return addresses;
}

bool listed(const std::vector<IP>& addresses, const IP& address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

IPFilter::IPFilter(const Console& console) : console_(console) {}

Result<IPFilter::Shown> IPFilter::list(const Context& ctx) const {
  Result<std::string> answer = console_.Exec(ctx, "g_banIPs");
  if (!answer) return fail(answer.error());
  std::optional<Value> value = findValue(*answer);
  if (!value) {
    std::string shown(trimSpace(etproto::StripColors(*answer)));
    return failf("g_banIPs: unexpected answer {:?}", shown);
  }
  return Shown{addressesOf(*value), value->cut};
}

namespace {

std::vector<Ban> bansOf(const std::vector<IP>& addresses) {
  std::vector<Ban> bans;
  for (const IP& ip : addresses) {
    Ban ban;
    ban.IP = ip;
    bans.push_back(std::move(ban));
  }
  return bans;
}

}  // namespace

Result<BanListing> IPFilter::Listing(const Context& ctx) {
  Result<Shown> listing = list(ctx);
  if (!listing) return fail(listing.error());
  return BanListing{.Bans = bansOf(listing->addresses), .Whole = !listing->cut};
}

Result<std::vector<Ban>> IPFilter::Bans(const Context& ctx) {
  Result<Shown> listing = list(ctx);
  if (!listing) return fail(listing.error());
  if (listing->cut) {
    return fail(Error(ErrBanListCut, fmt::format("{}: {} entries read", ErrBanListCut.text(),
                                                 listing->addresses.size())));
  }
  return bansOf(listing->addresses);
}

Status IPFilter::AddBan(const Context& ctx, const Ban& ban) {
  if (!ban.IP.valid()) return failf("addip: no address to ban");
  if (!ban.IP.is4()) {
    return fail(Error(ErrNotPossible, "addip: the IP filter holds IPv4 addresses only"));
  }
  Result<Shown> listing = list(ctx);
  if (!listing) return fail(listing.error());
  if (listed(listing->addresses, ban.IP)) return {};
  // The address may be past the cut: take its copies out so that the
  // filter does not grow by one each time the ban is applied.
  if (listing->cut) {
    if (Status s = RemoveBan(ctx, ban.IP); !s) return s;
  }
  Result<std::string> answer = console_.Exec(ctx, "addip " + ipString(ban.IP));
  if (!answer) return fail(answer.error());
  std::string shown(trimSpace(etproto::StripColors(*answer)));
  if (answer->find(kBadAddress) != std::string::npos) return fail(commandError("addip", shown));
  for (std::string_view refusal : kNoRoom) {
    if (answer->find(refusal) == std::string::npos) continue;
    // The new entry may have taken the place of a removed one and fit,
    // another entry being left out instead: only the cvar tells.
    Result<Shown> after = list(ctx);
    if (after && listed(after->addresses, ban.IP)) return {};
    return fail(Error(ErrNoRoom, "addip: " + shown));
  }
  return {};
}

Status IPFilter::RemoveBan(const Context& ctx, const IP& address) {
  Result<bool> removed = Remove(ctx, address);
  if (!removed) return fail(removed.error());
  return {};
}

// The engine says "Removed" for each entry it takes out, so the answers
// tell whether the filter held the address even when its listing is cut.
Result<bool> IPFilter::Remove(const Context& ctx, const IP& address) {
  if (!address.valid()) return failf("removeip: no address to lift");
  std::string command = "removeip " + ipString(address);
  bool held = false;
  for (int i = 0; i < kMaxRemoves; ++i) {
    Result<std::string> answer = console_.Exec(ctx, command);
    if (!answer) return fail(answer.error());
    if (answer->find("Removed") == std::string::npos) break;
    held = true;
  }
  return held;
}

}  // namespace zarvo::admin
