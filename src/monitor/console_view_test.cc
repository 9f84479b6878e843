/*
 * Feeds scripted console lines, in order, to a fresh ConsoleView per case and compares what the
 * view has learned or returned. The view carries state from line to line, so the sequence within a
 * case is what matters: the same userinfo line means something else once another client line has
 * come between. One test checks the GUID map left at the end, one the connections returned along
 * the way, and one the bot version.
 */
#include "monitor/console_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zarvo::monitor {
namespace {

struct Case {
  // Printed when an expectation fails, since every case runs through the same loop.
  std::string name;
  std::vector<std::string> lines;
  GUIDs want;
};

// The one userinfo here with both a cl_guid and an ip. Its name holds colour codes and a blank,
// which must not disturb the keys around it.
constexpr char kUserinfoA[] = R"(Userinfo: \cl_guid\AAAA\name\^1Big ^2Wolf\ip\1.2.3.4:27960)";
// Has no ip, so a connection completed by this line has an empty address.
constexpr char kUserinfoB[] = R"(Userinfo: \name\Ada\cl_guid\BBBB)";
// Has no cl_guid, so it makes the pending GUID empty instead of leaving the former one in place.
constexpr char kUserinfoNone[] = R"(Userinfo: \name\[BOT]Ada\rate\25000)";

TEST(ConsoleView, TracksGUIDsBySlot) {
  // In "name change" the second userinfo does not follow a connect line, so slot 4 holds AAAA
  // until the ClientUserinfoChanged line moves the pending BBBB there. In "disconnection" the slot
  // has two blanks before it and one after, and still counts as 4, while "2x" and "2 x" are no
  // slots.
  Case cases[] = {
      {"first connection",
       {"ClientConnect: 4", kUserinfoA, R"(ClientUserinfoChanged: 4 n\^1Big ^2Wolf\t\3)"},
       {{4, "AAAA"}}},
      {"name change",
       {"ClientConnect: 4", kUserinfoA, "ClientUserinfoChanged: 4 n\\Wolf", kUserinfoB,
        R"(ClientUserinfoChanged: 4 n\Ada\t\1)"},
       {{4, "BBBB"}}},
      {"disconnection",
       {"ClientConnect: 4", kUserinfoA, "ClientUserinfoChanged: 4 n\\Wolf", "ClientConnect: 5",
        kUserinfoB, "ClientDisconnect:  4 "},
       {{5, "BBBB"}}},
      {"the GUID on the connect line",
       {R"(ClientConnect: 2: \cl_guid\CCCC\name\x)"},
       {{2, "CCCC"}}},
      {"a new connection forgets the slot's GUID",
       {R"(ClientConnect: 2: \cl_guid\CCCC)", "ClientConnect: 2"},
       {}},
      {"the pending GUID is used once",
       {kUserinfoA, "ClientUserinfoChanged: 1 n\\a", "ClientUserinfoChanged: 2 n\\b"},
       {{1, "AAAA"}}},
      {"a line without a slot still clears the pending GUID",
       {kUserinfoA, "ClientUserinfoChanged: client 3 hacking ip, old=1.2.3.4",
        "ClientUserinfoChanged: 3 n\\a"},
       {}},
      {"a bad slot changes nothing",
       {R"(ClientConnect: 2: \cl_guid\CCCC)", "ClientConnect: x", "ClientConnect: 2 x",
        "ClientDisconnect: 2x", "ClientUserinfoChanged: 2x n\\a"},
       {{2, "CCCC"}}},
      {"a bot without a GUID",
       {"ClientConnect: 5", kUserinfoNone, "ClientUserinfoChanged: 5 n\\[BOT]Ada"},
       {}},
      // A map restart announces every client again without
      // "ClientUserinfoChanged: " lines.
      {"map restart",
       {"ClientConnect: 0", kUserinfoA, "ClientUserinfoChanged: 0 n\\Wolf", "ClientConnect: 1",
        kUserinfoB, "ClientUserinfoChanged: 1 n\\Ada", "ClientConnect: 0", kUserinfoA,
        "ClientConnect: 1", kUserinfoB},
       {{0, "AAAA"}, {1, "BBBB"}}},
      {"the userinfo must follow the connect line",
       {"ClientConnect: 0", "ClientDisconnect: 7", kUserinfoA},
       {}},
      {"an empty userinfo GUID ends the wait for one",
       {"ClientConnect: 0", kUserinfoNone, kUserinfoA},
       {}},
      {"other lines do not end the wait",
       {"ClientConnect: 0", "Writing session file session/client00.json", kUserinfoA},
       {{0, "AAAA"}}},
  };
  for (const Case& c : cases) {
    ConsoleView view;
    // The returned connection is dropped here; the next test checks it.
    for (const std::string& line : c.lines) view.Line(line);
    EXPECT_EQ(view.guids(), c.want) << c.name;
  }
}

// The ban manager kicks on these: one event a connection, for the right
// slot, and none for a userinfo that is not the connecting client's.
TEST(ConsoleView, TellsEachConnectionOnceWithItsAddress) {
  struct ConnectCase {
    std::string name;
    std::vector<std::string> lines;
    // In the order of the lines; empty when no line may complete a connection.
    std::vector<Connect> want;
  };
  // In "a join" the same userinfo comes twice, but ClientBegin has ended the announcement, so the
  // second one returns nothing. The slot -1 is an integer, yet below 0, so it gives no connection
  // either.
  const ConnectCase cases[] = {
      {"a join",
       {"Client 4 connecting with 30 challenge ping", "ClientConnect: 4", kUserinfoA,
        R"(ClientUserinfoChanged: 4 n\^1Big ^2Wolf\t\3)", "ClientBegin: 4", kUserinfoA},
       {{4, "1.2.3.4:27960", "AAAA"}}},
      {"info on the connect line, the userinfo still tells",
       {R"(ClientConnect: 2: \cl_guid\CCCC)", kUserinfoB},
       {{2, "", "BBBB"}}},
      {"a map restart announces every client again",
       {"ClientConnect: 0", kUserinfoNone, "ClientConnect: 1", kUserinfoA},
       {{0, "", ""}, {1, "1.2.3.4:27960", "AAAA"}}},
      {"another client's line between", {"ClientConnect: 3", "ClientBegin: 5", kUserinfoA}, {}},
      {"a slot that is no slot",
       {"ClientConnect: x", kUserinfoA, "ClientConnect: -1", kUserinfoA},
       {}},
  };
  for (const ConnectCase& c : cases) {
    ConsoleView view;
    std::vector<Connect> got;
    for (const std::string& line : c.lines) {
      if (std::optional<Connect> connected = view.Line(line)) got.push_back(*connected);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ConsoleView, LearnsTheBotVersionWithoutColourCodes) {
  ConsoleView view;
  EXPECT_EQ(view.omnibot(), "");
  // The digit right after ^ belongs to the colour code: "^30.81" is ^3 and then 0.81, not 30.81.
  view.Line("^2Omni-bot ^30.81^2 initialized in 0.52 seconds.");
  EXPECT_EQ(view.omnibot(), "0.81");
  // These two lines name the bot system but are not of the form "Omni-bot <version> initialized",
  // so the known version must survive them.
  view.Line("Omni-bot: ^2Omni-bot Loaded Successfully");
  view.Line("^2Omni-Bot Initialization completed in 0.52 seconds");
  EXPECT_EQ(view.omnibot(), "0.81");
  // A later announcement replaces the version.
  view.Line("Omni-bot 0.83 initialized in 1.00 seconds.");
  EXPECT_EQ(view.omnibot(), "0.83");
}

}  // namespace
}  // namespace zarvo::monitor
