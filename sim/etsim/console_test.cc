/*
 * Captures what each Console hands to its sink and compares it with the exact text expected,
 * covering line stamps, the remote-answer buffer and colour conversion. Every test builds its own
 * Console, because line-start and redirect state persist from one print to the next.
 */
#include "console.h"

#include <gtest/gtest.h>

namespace etsim {
namespace {

TEST(ConsoleTest, LegacyStampsOnlyTheFirstLineOfAPrint) {
  std::string out;
  int time = 41300;
  Console console(
      Flavour::kLegacy, [&](std::string_view t) { out += t; }, [&] { return time; });
  console.Print("S    A       sv_hostname");
  console.Print(" \"x\"\n");
  // The stamp goes before the leading newline, so it sits alone on its line and the text after the
  // newline carries none.
  console.Print("\n358 total cvars, 1 selected cvars\n");
  time = 1234567890;
  console.Print("358 cvar indexes\n");
  EXPECT_EQ(out,
            "   41300 S    A       sv_hostname \"x\"\n"
            "   41300 \n358 total cvars, 1 selected cvars\n"
            "1234567890 358 cvar indexes\n");

  std::string stock;
  Console plain(
      Flavour::kStock, [&](std::string_view t) { stock += t; }, nullptr);
  plain.Print("line\n");
  EXPECT_EQ(stock, "line\n");
}

TEST(ConsoleTest, RedirectFillsTheAnswerBufferLikeTheEngines) {
  std::string console_out;
  Console console(
      Flavour::kStock, [&](std::string_view t) { console_out += t; }, nullptr);
  std::vector<std::string> datagrams;
  // Copies the text, because the view points into the console's own buffer, which is cleared after
  // the flush.
  auto flush = [&](std::string_view t) { datagrams.emplace_back(t); };

  console.BeginRedirect(flush);
  console.EndRedirect();
  EXPECT_EQ(datagrams, (std::vector<std::string>{""}));  // no output: one empty answer

  datagrams.clear();
  console.BeginRedirect(flush);
  console.Print(std::string(200, 'a'));
  console.Print(std::string(39, 'b'));   // exactly fills 239
  console.Print("c");                    // does not fit: flush first
  console.Print(std::string(300, 'd'));  // too long for any buffer: flush, then cut
  // The cut print left exactly 239 characters, so one more makes 240 and forces another flush.
  console.Print("e");
  console.EndRedirect();
  ASSERT_EQ(datagrams.size(), 4u);
  EXPECT_EQ(datagrams[0], std::string(200, 'a') + std::string(39, 'b'));
  EXPECT_EQ(datagrams[1], "c");
  EXPECT_EQ(datagrams[2], std::string(239, 'd'));
  EXPECT_EQ(datagrams[3], "e");
  EXPECT_EQ(console_out, "");  // nothing reached the console meanwhile
}

TEST(ConsoleTest, AnsiColorsReachOnlyTheConsole) {
  std::string out;
  Console console(
      Flavour::kLegacy, [&](std::string_view t) { out += t; }, [] { return 0; });
  console.SetAnsi(true);
  // Digit 3 selects 33 from the colour table, and digit 7 selects 0, the plain reset. The
  // backslash and the newline each get a reset in front.
  console.Print("a\\b ^3!^7x\n");
  EXPECT_EQ(out, "       0 a\033[0m\\b \033[1;33m!\033[0mx\033[0m\n");
}

}  // namespace
}  // namespace etsim
