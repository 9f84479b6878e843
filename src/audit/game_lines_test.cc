/*
 * Checks which console lines gameEntry turns into audit entries and what it puts in them. Colour
 * codes leave the name, the command comes out in lower case, and the parameters stay as typed.
 */
#include "audit/game_lines.h"

#include <gtest/gtest.h>

namespace zarvo::audit {
namespace {

TEST(GameEntry, TakesAdminKicksAndBansFromChatLines) {
  struct Case {
    std::string_view line;
    std::string_view who, what, params;
  };
  // In the third row the search is for ": !", not ": ", so the name keeps its own colon and comes
  // out as "a: b".
  for (const Case& c : std::initializer_list<Case>{
           {"say: ^1Big ^2Wolf^7: !ban 3 camping", "Big Wolf", "!ban", "3 camping"},
           {"sayteam: Medic: !KICK 5", "Medic", "!kick", "5"},
           {"saybuddy: a: b: !unban 1.2.3.4", "a: b", "!unban", "1.2.3.4"},
           {"say: x: !tempban 2 10m spam", "x", "!tempban", "2 10m spam"},
           {"say: Wolf: !kick", "Wolf", "!kick", ""},
       }) {
    std::optional<Entry> e = gameEntry(c.line, Time(), true);
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(e->Source, "game");
    EXPECT_EQ(e->From, "game");
    EXPECT_EQ(e->Who, c.who) << c.line;
    EXPECT_EQ(e->What, c.what) << c.line;
    EXPECT_EQ(e->Params, c.params) << c.line;
    EXPECT_FALSE(e->Status);
  }
  // Refused in turn: text before the command, a longer word, a command not in the list, no chat
  // prefix, and a prefix that is not at the line's start.
  for (std::string_view line : {
           "say: Wolf: hello !kick 3",
           "say: Wolf: !kickme",
           "say: Wolf: !map oasis",
           "!kick 3",
           "broadcast: print \"Wolf^7 player kicked\\n\"",
           "Kick: 3 say: a: !kick 2",
       }) {
    EXPECT_FALSE(gameEntry(line, Time(), true)) << line;
  }
  // Without an admin system the same chat is only chat.
  EXPECT_FALSE(gameEntry("say: Wolf: !ban 3 x", Time(), false));
  EXPECT_FALSE(gameEntry("say: ^1Big ^2Wolf^7: !kick 5", Time(), false));
}

}  // namespace
}  // namespace zarvo::audit
