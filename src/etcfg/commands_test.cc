/*
 * Checks how console text splits into commands and words. A table pairs each text with the full
 * list expected from Commands, and a second test steps a CommandReader through one text and
 * compares its output with that of Commands. The table pins the exact words; the second test pins
 * only that both ways agree.
 */
#include "etcfg/commands.h"

#include <gtest/gtest.h>

namespace zarvo::etcfg {
namespace {

// The text is a view on a string literal, so it stays valid for the whole run. A text with a NUL
// byte needs its length given: "a\0\xff b" is passed with 5, since the length would otherwise stop
// at 1.
struct Case {
  const char* name;
  std::string_view text;
  std::vector<Command> want;
};

// Each case is one rule of the engine's command and word splitting.
const Case kCases[] = {
    {"plain", "set a 1", {{"set", "a", "1"}}},
    {"quoted value keeps colours and blanks",
     "seta sv_hostname \"^1My  ^7Server\"",
     {{"seta", "sv_hostname", "^1My  ^7Server"}}},
    {"unquoted value splits at blanks",
     "seta sv_hostname ^1My  ^7Server",
     {{"seta", "sv_hostname", "^1My", "^7Server"}}},
    {"tabs separate words", "set\ta\t\t1", {{"set", "a", "1"}}},
    {"comment after blank", "set a b // c d\nset e f", {{"set", "a", "b"}, {"set", "e", "f"}}},
    {"comment cuts a word", "set a x//y", {{"set", "a", "x"}}},
    {"comment hides a semicolon", "set a b // c; set d e", {{"set", "a", "b"}}},
    {"comment inside quotes is text", "set a \"x//y\"", {{"set", "a", "x//y"}}},
    {"url after colon keeps its slashes",
     "set sv_wwwBaseURL http://host/et",
     {{"set", "sv_wwwBaseURL", "http://host/et"}}},
    {"a third slash after colon starts a comment", "set a http:///x", {{"set", "a", "http:/"}}},
    {"colon before a blank does not protect", "set a b: //c", {{"set", "a", "b:"}}},
    {"colon inside a closed quote does not protect", "set a \"b:\"//c", {{"set", "a", "b:"}}},
    {"block comment joins a word", "set a x/* note */y", {{"set", "a", "xy"}}},
    {"block comment spans lines", "set a /* one\ntwo */ b", {{"set", "a", "b"}}},
    {"unterminated block comment", "set a 1 /* to the end\nset b 2", {{"set", "a", "1"}}},
    {"block comment after colon", "set a x:/*y*/z", {{"set", "a", "x:z"}}},
    {"semicolon splits", "set a 1; set b 2", {{"set", "a", "1"}, {"set", "b", "2"}}},
    {"semicolon in quotes does not split", "set a \"1; set b 2\"", {{"set", "a", "1; set b 2"}}},
    {"empty quotes make a word", "set a \"\"", {{"set", "a", ""}}},
    {"quotes join the word around them", "set a x\"y z\"w", {{"set", "a", "xy zw"}}},
    {"unterminated quote ends at line feed",
     "set a \"open\nset b 2",
     {{"set", "a", "open"}, {"set", "b", "2"}}},
    {"unterminated quote ends at the end", "set a \"open", {{"set", "a", "open"}}},
    {"line breaks of every kind",
     "set a 1\r\nset b 2\rset c 3\n\nset d 4",
     {{"set", "a", "1"}, {"set", "b", "2"}, {"set", "c", "3"}, {"set", "d", "4"}}},
    {"carriage return before quote closes", "set a \"x\r\"\r\n", {{"set", "a", "x\r"}}},
    {"empty commands dropped", " ;;\r\n\t; \n", {}},
    {"no final line feed", "exec bots", {{"exec", "bots"}}},
    {"nul and high bytes are word bytes",
     std::string_view("a\0\xff b", 5),
     {{std::string("a\0\xff", 3), "b"}}},
};

TEST(CommandsTest, SplitsLikeTheEngine) {
  for (const Case& c : kCases) {
    // Prints the case's name on a mismatch and goes on, so one run shows every failing rule.
    EXPECT_EQ(Commands(c.text), c.want) << c.name;
  }
}

TEST(CommandsTest, ReaderGivesTheSameCommandsOneAtATime) {
  // Gives three commands: set a 1, set b with "2 3" as one word, and exec c. The comment line
  // yields no words and is skipped within a single call of Next.
  std::string text = "set a 1; set b \"2 3\"\n// x\nexec c";
  CommandReader reader(text);
  Command words;
  std::vector<Command> got;
  while (reader.Next(words)) got.push_back(words);
  EXPECT_EQ(got, Commands(text));
  // The end is lasting: another call returns false again and leaves words empty.
  EXPECT_FALSE(reader.Next(words));
  EXPECT_TRUE(words.empty());
}

}  // namespace
}  // namespace zarvo::etcfg
