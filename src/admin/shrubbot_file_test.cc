/*
 * Checks that a shrubbot text survives being cut into blocks, edited and joined again. The tests
 * parse literal texts, mostly take the last block with back(), read or edit it and compare the
 * rendered whole, so a stray change outside the edited line shows too. parseShrubbot puts a block
 * for the lines before the first header in front, so the first header's block is at index 1. Only
 * the last test touches the disk, in a temporary folder.
 */
#include "admin/shrubbot_file.h"

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::admin {
namespace {

TEST(ShrubbotFile, WritesBackEveryByte) {
  const std::string_view texts[] = {
      "",
      "\n",
      "no header at all",
      "# leading comment\n\n[level]\nlevel    = 0\nname     = Guest\n\n[admin]\nguid = X\n",
      "[admin]\r\nname\t=  Bob  \r\nguid=AB\r\n\r\n[ban]\r\nip = 1.2.3.4",
      "  [Level]  \n  level=1\n[]\n[ weird ]\n= no key\nkey without value =\n\n\n",
  };
  // The texts mix CRLF and plain line feeds, blanks around headers, lines without a key or a value
  // and last lines without a line feed. A parser that normalised one of these would change lines
  // no edit asked for.
  for (std::string_view text : texts) {
    EXPECT_EQ(renderShrubbot(parseShrubbot(text)), text) << text;
  }
}

TEST(ShrubbotFile, CutsBlocksAtHeaders) {
  std::vector<Block> blocks =
      parseShrubbot("# top\n[ADMIN]\r\nGUID = ab\n  [ Level ]\nlevel = 1\n[]\n[command\n");
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].Kind, "");
  EXPECT_FALSE(blocks[0].Header);
  EXPECT_EQ(blocks[0].Lines, std::vector<std::string>{"# top\n"});
  EXPECT_EQ(blocks[1].Kind, "admin");
  EXPECT_EQ(blocks[1].Lines, (std::vector<std::string>{"[ADMIN]\r\n", "GUID = ab\n"}));
  EXPECT_EQ(blocks[2].Kind, " level ");  // not trimmed: no block the program reads
  // Empty brackets make a header of empty kind, so Header is what tells this block from the
  // leading one. "[command" lacks its closing bracket and stays an ordinary line of the block.
  EXPECT_EQ(blocks[3].Kind, "");
  EXPECT_TRUE(blocks[3].Header);
  EXPECT_EQ(blocks[3].Lines, (std::vector<std::string>{"[]\n", "[command\n"}));
  // Index 0 is the leading block, present and empty though the text starts with a header; the
  // admin block is at index 1.
  EXPECT_TRUE(parseShrubbot("[admin]\n")[0].Lines.empty());

  // The game's parser skips a trailing comment; other text after "]" is no header.
  blocks = parseShrubbot("[admin] // x\nguid = ab\n[level]// y ]\n[ban] x\n");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].Kind, "admin");
  EXPECT_EQ(blocks[1].Lines, (std::vector<std::string>{"[admin] // x\n", "guid = ab\n"}));
  // The kind ends at the first "]"; the one inside the comment does not extend it.
  EXPECT_EQ(blocks[2].Kind, "level");
  EXPECT_EQ(blocks[2].Lines, (std::vector<std::string>{"[level]// y ]\n", "[ban] x\n"}));
}

TEST(ShrubbotFile, GetsTheFirstValueOfAKeyIgnoringCase) {
  Block b = parseShrubbot(
                "[admin]\n# name = comment\nNAME\t=  Big = Bad  \r\nname = second\nlevel=\nflags\n")
                .back();
  // Trimming takes the tab before the first "=" and the blanks and carriage return after the
  // value, while the second "=" belongs to the value. The commented line has the key "# name", so
  // it does not match "name".
  EXPECT_EQ(b.get("name"), "Big = Bad");
  // An empty value and a line without "=" both come back as "", so get cannot tell either from a
  // missing key.
  EXPECT_EQ(b.get("Level"), "");
  EXPECT_EQ(b.get("flags"), "");
  EXPECT_EQ(b.get("# name"), "comment");
  Block header_only = parseShrubbot("[level=5]\n").back();
  EXPECT_EQ(header_only.get("[level"), "");  // the header is no key-value line
}

TEST(ShrubbotFile, SetReplacesOrInsertsOneLine) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      // The first line of the key is replaced, whatever its spacing and case.
      {"[admin]\nname = Bob\n  LEVEL\t=\t2 \nlevel = 3\n\n",
       "[admin]\nname = Bob\nlevel   = 5\nlevel = 3\n\n"},
      // Inserted after the last line holding "=", before blanks and comments.
      {"[admin]\nname = Bob\nguid = AB\n\n# next\n",
       "[admin]\nname = Bob\nguid = AB\nlevel   = 5\n\n# next\n"},
      // Right after the header when no line holds "=".
      {"[admin]\n# none\n", "[admin]\nlevel   = 5\n# none\n"},
      // A last line without its line feed gets one.
      {"[admin]\nguid = AB", "[admin]\nguid = AB\nlevel   = 5\n"},
      {"[admin]", "[admin]\nlevel   = 5\n"},
      {"[admin]\nlevel = 1", "[admin]\nlevel   = 5\n"},
  };
  for (const Case& c : cases) {
    std::vector<Block> blocks = parseShrubbot(c.text);
    blocks.back().set("level", "5");
    EXPECT_EQ(renderShrubbot(blocks), c.want) << c.text;
  }
}

TEST(ShrubbotFile, BlankLineEndsTheBlockWithOneEmptyLine) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"[ban]\nip = 1.2.3.4", "[ban]\nip = 1.2.3.4\n\n"},
      {"[ban]\nip = 1.2.3.4\n", "[ban]\nip = 1.2.3.4\n\n"},
      {"[ban]\nip = 1.2.3.4\n\n", "[ban]\nip = 1.2.3.4\n\n"},
      {"[ban]\nip = 1.2.3.4\n  \t", "[ban]\nip = 1.2.3.4\n  \t\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::vector<Block> blocks = parseShrubbot(c.text);
    // The fourth text ends in a line of blanks and a tab: it counts as blank, so it gets its line
    // feed but no further line. The empty text has one block without lines, which stays as it is.
    blocks.back().blankLine();
    EXPECT_EQ(renderShrubbot(blocks), c.want) << c.text;
  }
}

TEST(ShrubbotFile, KeyValueLinePadsTheKey) {
  EXPECT_EQ(keyValueLine("guid", "AB"), "guid    = AB\n");
  EXPECT_EQ(keyValueLine("name", ""), "name    = \n");
  // Nine characters exceed the padding: the key is not cut, and no blank is left before the "=".
  EXPECT_EQ(keyValueLine("longerkey", "x"), "longerkey= x\n");
}

TEST(ShrubbotFile, ReadsAMissingFileAsNoBlocks) {
  zarvo::testing::TempDir dir;
  Result<std::vector<Block>> missing = readShrubbot(dir.file("shrubbot.cfg"));
  ASSERT_TRUE(missing) << missing.error().message();
  // No block at all, not even the leading one that parseShrubbot("") returns, so back() needs a
  // check for emptiness first.
  EXPECT_TRUE(missing->empty());
  // A folder exists but cannot be read as a file, which must be an error and not an empty result.
  Result<std::vector<Block>> folder = readShrubbot(dir.path());
  EXPECT_FALSE(folder);
  ASSERT_TRUE(writeFileAtomic(dir.file("shrubbot.cfg"), "[level]\nlevel = 0\n", 0644, ".t-"));
  Result<std::vector<Block>> read = readShrubbot(dir.file("shrubbot.cfg"));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->back().get("level"), "0");
}

}  // namespace
}  // namespace zarvo::admin
