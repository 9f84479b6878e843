/*
 * Pins down the parsing rules of both engines with literal inputs and exact expected outputs,
 * quirks included. Word splitting, line splitting and startup commands are run for both flavours
 * where they differ, while info strings and colour codes have one rule set. The buffer and info
 * string tests build on state left by their earlier steps, so the order of those steps matters.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace etsim {
namespace {

using Words = std::vector<std::string>;

// Runs one table through both engines. The two lists differ in a single row, the one with bytes
// above 127 in the middle of a word; at the start of a word both engines skip such bytes.
TEST(TokenizeTest, SplitsWordsTheEnginesWay) {
  struct Case {
    const char* line;
    Words stock;
    Words legacy;
  };
  const Case cases[] = {
      {"set sv_hostname \"^1My  Server\"",
       {"set", "sv_hostname", "^1My  Server"},
       {"set", "sv_hostname", "^1My  Server"}},
      {"set a 1 // comment", {"set", "a", "1"}, {"set", "a", "1"}},
      {"set url http://host/et",
       {"set", "url", "http://host/et"},
       {"set", "url", "http://host/et"}},
      {"set a b//c", {"set", "a", "b"}, {"set", "a", "b"}},
      {"set /* note */ a 1", {"set", "a", "1"}, {"set", "a", "1"}},
      {"set a b/*x*/c", {"set", "a", "b", "c"}, {"set", "a", "b", "c"}},
      {"set a b\"c d\"", {"set", "a", "b", "c d"}, {"set", "a", "b", "c d"}},
      {"set a \"\"", {"set", "a", ""}, {"set", "a", ""}},
      {"set a \"open", {"set", "a", "open"}, {"set", "a", "open"}},
      {"set n A\xc3\xa9z", {"set", "n", "A", "z"}, {"set", "n", "A\xc3\xa9z"}},
      {"set n \xc3\xa9z", {"set", "n", "z"}, {"set", "n", "z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokenize(c.line, Flavour::kStock), c.stock) << c.line;
    EXPECT_EQ(Tokenize(c.line, Flavour::kLegacy), c.legacy) << c.line;
  }
}

// Drains a fresh buffer as one pass. The comment flag lives outside the loop, so a block comment
// left open by one line would still be open for the next.
Words Lines(Flavour flavour, const std::string& text) {
  CommandBuffer buffer(flavour);
  buffer.Add(text);
  Words lines;
  bool star = false;
  while (auto line = buffer.Next(star)) lines.push_back(*line);
  return lines;
}

TEST(CommandBufferTest, CutsLinesAtNewlinesAndUnquotedSemicolons) {
  // "\r" and "\n" each end a line, hence the empty last entry. The blank after ";" stays with the
  // second command, since trimming is left to the word splitter.
  EXPECT_EQ(Lines(Flavour::kStock, "set a 1; set b \"x;y\"\nset c 3\r\n"),
            (Words{"set a 1", " set b \"x;y\"", "set c 3", ""}));
  // A ";" inside a comment still splits for the stock engine, not for
  // ET: Legacy, which keeps comments on one line.
  EXPECT_EQ(Lines(Flavour::kStock, "// a; quit\n"), (Words{"// a", " quit"}));
  EXPECT_EQ(Lines(Flavour::kLegacy, "// a; quit\n"), (Words{"// a; quit"}));
  // The line break inside the comment does not split. The cut comes at the comment's end and takes
  // the "/" with it, so the first line ends in "*".
  EXPECT_EQ(Lines(Flavour::kLegacy, "set a 1 /* x\ny */ set b 2\n"),
            (Words{"set a 1 /* x\ny *", " set b 2"}));
}

TEST(CommandBufferTest, InsertGoesFirstAndLongLinesAreCut) {
  CommandBuffer buffer(Flavour::kStock);
  buffer.Add("second\n");
  buffer.Insert("first");
  bool star = false;
  EXPECT_EQ(buffer.Next(star), "first");
  EXPECT_EQ(buffer.Next(star), "second");
  EXPECT_EQ(buffer.Next(star), std::nullopt);

  // The buffer is empty at this point. Of the 2000 bytes 1023 come back and the other 977 are
  // discarded, so the next call already gives "next".
  buffer.Add(std::string(2000, 'x') + "\nnext");
  EXPECT_EQ(buffer.Next(star)->size(), 1023u);
  EXPECT_EQ(buffer.Next(star), "next");
  // With the buffer empty again, 16384 bytes just reach the stock capacity and are refused; one
  // byte fewer would fit.
  EXPECT_FALSE(buffer.Add(std::string(16384, 'x')));
}

TEST(StartupCommandsTest, JoinsAndCutsTheCommandLine) {
  // The "+" inside the host name separates the engines: stock cuts there, while ET: Legacy quotes
  // the argument for its blank and so protects it.
  Words args = {"+set", "sv_hostname", "A+B Server", "+exec", "server.cfg"};
  EXPECT_EQ(StartupCommands(args, Flavour::kStock),
            (Words{"", "set sv_hostname A", "B Server ", "exec server.cfg"}));
  EXPECT_EQ(StartupCommands(args, Flavour::kLegacy),
            (Words{"", "set sv_hostname \"A+B Server\" ", "exec server.cfg "}));
  EXPECT_EQ(StartupCommands({"map", "oasis"}, Flavour::kStock), (Words{"map oasis"}));
}

TEST(InfoSetTest, AppendsReplacesAndRefuses) {
  std::string info;
  std::string warning;
  InfoSet(info, "a", "1", 1024, &warning);
  InfoSet(info, "b", "2", 1024, &warning);
  // Setting a key again moves its pair to the end, which is why b comes first in the result.
  InfoSet(info, "a", "3", 1024, &warning);
  EXPECT_EQ(info, "\\b\\2\\a\\3");
  InfoSet(info, "b", "", 1024, &warning);
  EXPECT_EQ(info, "\\a\\3");
  // InfoSet does not clear an old warning, so this check has to come before the refused cases.
  EXPECT_TRUE(warning.empty());

  const std::pair<const char*, const char*> refused[] = {
      {"x\\y", "Can't use keys or values with a \\\n"},
      {"x;y", "Can't use keys or values with a semicolon\n"},
      {"x\"y", "Can't use keys or values with a \"\n"},
  };
  for (const auto& [value, message] : refused) {
    InfoSet(info, "c", value, 1024, &warning);
    EXPECT_EQ(warning, message);
  }
  // The pair takes 1103 bytes and the string already holds 4, which makes 1107 and is over the
  // limit of 1024.
  InfoSet(info, "c", std::string(1100, 'v'), 1024, &warning);
  EXPECT_EQ(warning, "Info string length exceeded\n");
  EXPECT_EQ(info, "\\a\\3");
  EXPECT_EQ(InfoGet("\\a\\3\\bb\\x y", "bb"), "x y");
}

TEST(ColorTest, CountsAndStripsColorCodes) {
  EXPECT_EQ(ColorBytes("^1Big ^2Bad Wolf"), 4u);
  EXPECT_EQ(StripColors("^1Big ^2Bad Wolf"), "Big Bad Wolf");
  EXPECT_EQ(StripColors("a^^1b"), "a^b");
  // A caret as the last byte has nothing after it to form a code, so it is kept.
  EXPECT_EQ(StripColors("end^"), "end^");
}

}  // namespace
}  // namespace etsim
