#include "admin/ip_filter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "admin/errors.h"
#include "admin/testing/fake_console.h"
#include "base/testing/addresses.h"

namespace zarvo::admin {
namespace {

using Commands = std::vector<std::string>;
using testing::FakeConsole;

using zarvo::testing::ip;

Ban banOf(std::string_view address) {
  Ban ban;
  ban.IP = ip(address);
  return ban;
}

std::vector<IP> addressesOf(const std::vector<Ban>& bans) {
  std::vector<IP> out;
  for (const Ban& b : bans) {
    EXPECT_EQ(b.GUID + b.Name + b.Reason + b.Banner, "");
    out.push_back(b.IP);
  }
  return out;
}

// A g_banIPs value too long for one print, as the game keeps it (each entry
// followed by a blank): 18 entries of 12 characters, then 10.1.2.123, which
// the cut of a print with the stock engine's head (15 characters) leaves
// as "10.1.2.1", then more.
std::string longValue() {
  std::string value;
  for (int i = 0; i < 18; ++i) value += fmt::format("100.1.2.{} ", 100 + i);
  return value + "10.1.2.123 10.9.9.9 10.9.9.10 ";
}

constexpr std::string_view kStockHead = "\"g_banIPs\" is:\"";
constexpr std::string_view kLegacyHead = "\"g_banIPs\" is: \"";

// What the remote console gets from a print longer than the engine's 239
// characters: the print cut there, and the engine's next print run into it.
std::string cutAnswer(std::string_view head, std::string_view value, std::string_view next) {
  std::string print = std::string(head) + std::string(value) + "^7\"";
  return print.substr(0, 239) + std::string(next);
}

TEST(IPFilter, ListsEachAddressOfTheValueOnce) {
  struct Case {
    std::string answer;
    std::vector<IP> want;
  };
  const Case cases[] = {
      {"\"g_banIPs\" is:\"1.2.3.4 5.6.7.8 1.2.3.4 10.0.*.* ^7\" default:\"^7\"\n",
       {ip("1.2.3.4"), ip("5.6.7.8")}},
      {"\"g_banIPs\" is: \"::ffff:9.9.9.9 ^19.9.9.9 1.2.3 ^7\", the default\n", {ip("9.9.9.9")}},
      {"\"g_banIPs\" is: \"^7\", the default\n", {}},
      // An engine whose answers hold longer prints: the "^7" before the
      // quote shows the value whole.
      {std::string(kStockHead) + std::string(300, ' ') + "1.2.3.4 ^7\" default:\"^7\"\n",
       {ip("1.2.3.4")}},
      // An engine that leaves out the "^7": a short value is whole.
      {"\"g_banIPs\" is:\"1.2.3.4 \" default:\"\"\n", {ip("1.2.3.4")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeConsole console;
    console.answer("g_banIPs", c.answer);
    IPFilter filter(console);
    Result<std::vector<Ban>> bans = filter.Bans(Context::background());
    ASSERT_TRUE(bans) << bans.error().message();
    EXPECT_EQ(addressesOf(*bans), c.want);
    EXPECT_EQ(console.commands(), Commands{"g_banIPs"});
  }
}

TEST(IPFilter, AValueCutByTheEngineIsNoList) {
  // The entries past the cut are unknown, and the last one read may be cut
  // itself; the next print of the answer (the default, a latched value)
  // runs into the cut one.
  const std::string answers[] = {
      cutAnswer(kStockHead, longValue(), " default:\"^7\"\n"),
      cutAnswer(kLegacyHead, longValue(), ", the default\n"),
      cutAnswer(kLegacyHead, longValue(), " default:\"^7\"\nlatched: \"1.1.1.1\"\n"),
      cutAnswer(kLegacyHead, longValue(), ""),
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    FakeConsole console;
    console.answer("g_banIPs", answer);
    IPFilter filter(console);
    Result<std::vector<Ban>> bans = filter.Bans(Context::background());
    ASSERT_FALSE(bans);
    EXPECT_TRUE(is(bans.error(), ErrBanListCut));
    EXPECT_EQ(bans.error().message(), "g_banIPs too long to read whole over rcon: 18 entries read");
    // What could be read, said to be a part.
    Result<BanListing> part = filter.Listing(Context::background());
    ASSERT_TRUE(part) << part.error().message();
    EXPECT_FALSE(part->Whole);
    EXPECT_EQ(part->Bans.size(), 18u);
  }
}

TEST(IPFilter, AValueIsWholeWhenItsQuoteFitsInThePrint) {
  // Without the engine's "^7" only the length tells: the closing quote as
  // the 239th character of the print is in, as the 240th it came from
  // another print.
  std::string value(223, ' ');
  value.replace(0, 8, "1.2.3.4 ");
  FakeConsole console;
  console.script("g_banIPs", {std::string(kStockHead) + value + "\" default:\"\"\n",
                              std::string(kStockHead) + value + " \" default:\"\"\n"});
  IPFilter filter(console);
  Result<std::vector<Ban>> whole = filter.Bans(Context::background());
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(addressesOf(*whole), std::vector<IP>{ip("1.2.3.4")});
  Result<std::vector<Ban>> cut = filter.Bans(Context::background());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(is(cut.error(), ErrBanListCut));
}

TEST(IPFilter, AddBanAddsAnAddressOnce) {
  struct Case {
    std::string_view name;
    std::string answer;
    std::string_view address;
    Commands want;
  };
  const std::string cut = cutAnswer(kStockHead, longValue(), " default:\"^7\"\n");
  const Case cases[] = {
      {"not listed",
       "\"g_banIPs\" is:\"1.2.3.4 ^7\" default:\"^7\"\n",
       "9.9.9.9",
       {"g_banIPs", "addip 9.9.9.9"}},
      {"listed already",
       "\"g_banIPs\" is:\"1.2.3.4 9.9.9.9 ^7\" default:\"^7\"\n",
       "9.9.9.9",
       {"g_banIPs"}},
      {"listed before the cut", cut, "100.1.2.117", {"g_banIPs"}},
      // "10.1.2.1" is what the cut left of 10.1.2.123.
      {"cut: its copies are removed before it is added",
       cut,
       "10.1.2.1",
       {"g_banIPs", "removeip 10.1.2.1", "addip 10.1.2.1"}},
      {"past the cut", cut, "10.9.9.9", {"g_banIPs", "removeip 10.9.9.9", "addip 10.9.9.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    console.answer("g_banIPs", c.answer);
    IPFilter filter(console);
    Status s = filter.AddBan(Context::background(), Ban{.IP = ip(c.address),
                                                        .GUID = "x",
                                                        .Name = "n",
                                                        .Reason = "r",
                                                        .At = {},
                                                        .Banner = "b",
                                                        .Temporary = true});
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(console.commands(), c.want);
  }
}

TEST(IPFilter, AddBanRefusals) {
  const std::string empty = "\"g_banIPs\" is: \"^7\", the default\n";
  enum Kind { kCommand, kNoRoom, kNotPossible, kOther };
  struct Case {
    std::string_view name;
    std::string_view address;
    Result<std::string> listing;
    Result<std::string> added;
    std::string want;  // the error's text
    Kind kind;
    size_t sent;
  };
  const Case cases[] = {
      {"bad address", "1.2.3.4", empty, "^3Bad filter address: 4x\n",
       "addip: Bad filter address: 4x", kCommand, 2},
      {"full", "1.2.3.4", empty, "IP filter list is full\n", "addip: IP filter list is full",
       kNoRoom, 3},
      // The filter in memory took it, the cvar it is rebuilt from at the
      // next map did not: no ban that lasts.
      {"cvar overflowed", "1.2.3.4", empty, "g_banIPs overflowed at MAX_CVAR_VALUE_STRING\n",
       "addip: g_banIPs overflowed at MAX_CVAR_VALUE_STRING", kNoRoom, 3},
      {"IPv6", "2001:db8::1", empty, "", "addip: the IP filter holds IPv4 addresses only",
       kNotPossible, 0},
      {"unexpected listing", "1.2.3.4", "Unknown command \"g_banIPs^7\"\n", "",
       R"(g_banIPs: unexpected answer "Unknown command \"g_banIPs\"")", kOther, 1},
      {"game down", "1.2.3.4", fail(ErrNotRunning), "", "server not running", kOther, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    console.answer("g_banIPs", c.listing);
    console.answer("addip", c.added);
    IPFilter filter(console);
    Status s = filter.AddBan(Context::background(), banOf(c.address));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.want);
    EXPECT_EQ(as<CommandError>(s.error()) != nullptr, c.kind == kCommand);
    EXPECT_EQ(is(s.error(), ErrNoRoom), c.kind == kNoRoom);
    EXPECT_EQ(is(s.error(), ErrNotPossible), c.kind == kNotPossible);
    EXPECT_EQ(console.commands().size(), c.sent);
  }
  // The address took a freed place and fit; another entry was left out.
  FakeConsole fitted;
  fitted.script("g_banIPs", {empty, "\"g_banIPs\" is: \"1.2.3.4 ^7\", the default\n"});
  fitted.answer("addip", "g_banIPs overflowed at MAX_CVAR_VALUE_STRING\n");
  EXPECT_TRUE(IPFilter(fitted).AddBan(Context::background(), banOf("1.2.3.4")));

  FakeConsole console;
  IPFilter filter(console);
  EXPECT_FALSE(filter.AddBan(Context::background(), Ban{}));
  EXPECT_FALSE(filter.RemoveBan(Context::background(), IP()));
  EXPECT_TRUE(console.commands().empty());
}

TEST(IPFilter, RemoveBanRepeatsWhileTheGameRemoves) {
  // The answers tell whether the filter held the address, however long
  // its listing.
  struct Case {
    std::vector<Result<std::string>> answers;
    size_t sent;
    bool ok;
    bool held;
  };
  const Case cases[] = {
      {{"Removed\n", "Removed\n", "Removed\n", "Didn't find 1.2.3.4\n"}, 4, true, true},
      {{"Removed\ng_banIPs overflowed at MAX_CVAR_VALUE_STRING\n", "Didn't find 1.2.3.4\n"},
       2,
       true,
       true},
      {{"Removed.\n"}, 16, true, true},
      {{"Didn't find 1.2.3.4.\n"}, 1, true, false},
      {{"Removed\n", fail(ErrNotRunning)}, 2, false, false},
  };
  for (const Case& c : cases) {
    FakeConsole console;
    console.script("removeip", c.answers);
    IPFilter filter(console);
    Result<bool> held = filter.Remove(Context::background(), ip("1.2.3.4"));
    EXPECT_EQ(held.has_value(), c.ok);
    if (held) {
      EXPECT_EQ(*held, c.held);
    }
    EXPECT_EQ(console.commands(), Commands(c.sent, "removeip 1.2.3.4"));
  }
}

}  // namespace
}  // namespace zarvo::admin
