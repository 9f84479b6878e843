/*
 * Checks reading, validating and writing settings against the real rows of the mod tables, not
 * rows made up for the test. A change to a row's range, decimals or bit in those tables can
 * therefore fail a case here. The first two tests run lists of cases, and the last one follows
 * single bits through write and restore.
 */
#include "control/setting.h"

#include <gtest/gtest.h>

#include "control/mods.h"

namespace zarvo::control {
namespace {

// Looks in the common settings first, then in the mod's own, so a common id is found under any
// mod. An id in neither throws, which fails the test at once. The reference stays valid because
// the tables are static.
const Setting& row(std::string_view mod, std::string_view id) {
  for (const Setting& s : commonSettings()) {
    if (s.ID == id) return s;
  }
  for (const Setting& s : modRow(mod).settings) {
    if (s.ID == id) return s;
  }
  throw std::logic_error("no such setting");
}

TEST(Setting, ReadsTheGamesValue) {
  struct Case {
    std::string mod, id, raw, want;
  };
  // Without a bit any non-zero integer is on, so "2" reads "1". With bit 1 only the lowest bit
  // counts: 6 is 110 in binary and reads "0", 7 is 111 and reads "1", and -1 has every bit set.
  const Case cases[] = {
      {"nq", "double_jump", "1", "1"},
      {"nq", "double_jump", "2", "1"},
      {"nq", "double_jump", "0", "0"},
      {"nq", "double_jump", "yes", "0"},  // not a number counts as 0
      {"nq", "double_jump", "", "0"},
      {"jaymod", "double_jump", "7", "1"},  // bit 1 of g_misc
      {"jaymod", "double_jump", "6", "0"},
      {"jaymod", "double_jump", "-1", "1"},
      {"nq", "double_jump_height", "1.400000", "1.4"},
      {"nq", "double_jump_height", "2", "2"},
      {"nq", "double_jump_height", "1e1", "10"},
      {"nq", "double_jump_height", "high", "high"},  // not a number: as it is
      {"etmain", "gravity", "800.000", "800.000"},   // no decimals: as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(row(c.mod, c.id), c.raw), c.want) << c.mod << " " << c.id << " " << c.raw;
  }
}

TEST(Setting, ChecksNewNumbers) {
  struct Case {
    std::string id, text;
    std::optional<std::string> want;
  };
  // A value must pass both range and precision: "2.555" is in range but has three decimals, "3.01"
  // has two but is over 3. "2.50" passes because decimals are counted in the shortest form, "2.5".
  // "nan" is a number to the parser and is refused by the range check.
  const Case cases[] = {
      {"double_jump_height", "2.50", "2.5"},
      {"double_jump_height", "3", "3"},
      {"double_jump_height", "1", "1"},
      {"double_jump_height", "+1.25", "1.25"},
      {"double_jump_height", "2.555", std::nullopt},  // three decimals
      {"double_jump_height", "3.01", std::nullopt},   // above 3
      {"double_jump_height", "0.99", std::nullopt},
      {"double_jump_height", "nan", std::nullopt},
      {"double_jump_height", "inf", std::nullopt},
      {"double_jump_height", " 2", std::nullopt},
      {"gravity", "800", "800"},
      {"gravity", "+800", "+800"},  // integers go as they are
      {"gravity", "0", "0"},
      {"gravity", "5000", "5000"},
      {"gravity", "5001", std::nullopt},
      {"gravity", "-1", std::nullopt},
      {"gravity", "800.5", std::nullopt},
      {"gravity", "8e2", std::nullopt},
      {"gravity", "800 ", std::nullopt},
      {"gravity", "", std::nullopt},
      {"gravity", "99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number(row("nq", c.id), c.text), c.want) << c.id << " " << c.text;
  }
}

TEST(Setting, WritesAndRestoresOnlyItsBit) {
  const Setting& bit = row("jaymod", "double_jump");
  EXPECT_EQ(write(bit, "6", "1"), "7");
  EXPECT_EQ(write(bit, "7", "0"), "6");
  // A current text that is no integer counts as 0, so setting the bit gives 0 | 1 = 1.
  EXPECT_EQ(write(bit, "junk", "1"), "1");
  EXPECT_EQ(restore(bit, "7", "0"), "6");    // the earlier cvar had the bit clear
  // Only the bit is taken from the earlier text "1". The rest comes from the current 14, so 14 | 1
  // = 15.
  EXPECT_EQ(restore(bit, "14", "1"), "15");  // other bits as they are now
  const Setting& plain = row("nq", "double_jump");
  // Without a bit the current text is ignored and the value is written whole.
  EXPECT_EQ(write(plain, "0", "1"), "1");
  EXPECT_EQ(restore(plain, "1", "0"), "0");
}

}  // namespace
}  // namespace zarvo::control
