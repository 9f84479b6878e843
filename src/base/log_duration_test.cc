/*
 * Tests the duration text forms and the exact layout of log records. The logger tests write to a
 * MemoryLogSink under a fixed clock, so whole lines can be compared, timestamp included.
 */
#include <gtest/gtest.h>

#include "base/duration.h"
#include "base/log.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;

// A bare "0" is the one number here accepted without a unit; "5" is refused in the next test.
TEST(DurationTest, ParsesFlagForms) {
  struct Case {
    const char* text;
    Duration want;
  } cases[] = {
      {"1h30m", 90min}, {"90s", 90s},   {"500ms", 500ms}, {"0", 0s},
      {"1.5s", 1500ms}, {"-2m", -2min}, {"720h", 720h},   {"1h0m3s", 1h + 3s},
  };
  for (const Case& c : cases) {
    Result<Duration> got = parseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The last text is well formed but too large: it comes to about 3.6e23 ns, far past a signed
// 64-bit integer.
TEST(DurationTest, RefusesMalformed) {
  for (const char* text : {"", "5", "1x", "h", "1..5s", "-", "99999999999h"}) {
    EXPECT_FALSE(parseDuration(text).has_value()) << text;
  }
  EXPECT_EQ(parseDuration("5").error().message(), "time: missing unit in duration \"5\"");
}

// Once hours or minutes appear, the smaller units are written even when zero (12h0m0s), while a
// value under a second moves to a smaller unit.
TEST(DurationTest, FormatsShortest) {
  EXPECT_EQ(formatDuration(1h + 3s), "1h0m3s");
  EXPECT_EQ(formatDuration(2min + 5s), "2m5s");
  EXPECT_EQ(formatDuration(0s), "0s");
  EXPECT_EQ(formatDuration(500ms), "500ms");
  EXPECT_EQ(formatDuration(1500ms), "1.5s");
  EXPECT_EQ(formatDuration(12h), "12h0m0s");
  EXPECT_EQ(formatDuration(-90s), "-1m30s");
}

// A plain function, because withClock takes a function pointer. The count is
// 2025-12-15T11:04:05.123Z.
std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::system_clock::time_point(1765796645123ms);
}

// The debug record falls below kInfo, so two lines remain. The component set through `with`
// appears in both, between msg and the call's own attributes, and the newline inside the error is
// escaped, which keeps that record on one line.
TEST(LoggerTest, WritesLogfmtWithInheritedAttributes) {
  auto sink = std::make_shared<MemoryLogSink>();
  Logger log = Logger(sink, LogLevel::kInfo).withClock(fixedNow).with("component", "supervisor");
  log.info("server started", {{"pid", 4242}, {"log", "/var/lib/et/logs/a b.log"}});
  log.debug("hidden");
  log.error("zarvo", {{"err", Error("token: \"x\" is empty\nsecond")}, {"backoff", 2s}});
  ASSERT_EQ(sink->lines().size(), 2u);
  EXPECT_EQ(sink->lines()[0],
            "time=2025-12-15T11:04:05.123Z level=INFO msg=\"server started\" "
            "component=supervisor pid=4242 log=\"/var/lib/et/logs/a b.log\"");
  EXPECT_EQ(sink->lines()[1],
            "time=2025-12-15T11:04:05.123Z level=ERROR msg=zarvo component=supervisor "
            "err=\"token: \\\"x\\\" is empty\\nsecond\" backoff=2s");
}

// Messages and string values are cut at kMaxLogValue, errors at the larger kMaxLogError. The
// marker holds blanks, so a cut value is always quoted.
TEST(LoggerTest, CutsLongValuesAndMessagesWithAMarker) {
  auto sink = std::make_shared<MemoryLogSink>();
  Logger log = Logger(sink, LogLevel::kInfo).withClock(fixedNow);
  std::string name(4096, 'a');
  std::string accented = "x";  // then two bytes a character: a cut must not split one
  // The text is 1 + 600 * 2 = 1201 bytes. Characters start at odd offsets, so offset 1024 falls
  // inside one and the cut moves back to 1023, the kMaxLogValue - 1 expected below.
  for (int i = 0; i < 600; ++i) accented += "\xc3\xa9";
  log.warn(name, {{"user", name}, {"err", Error(std::string(9000, 'e'))}});
  log.with("peer", accented).info("ok", {{"short", "kept"}});
  ASSERT_EQ(sink->lines().size(), 2u);
  std::string cut = std::string(kMaxLogValue, 'a') + "...[cut, 4096 bytes]";
  EXPECT_EQ(sink->lines()[0], "time=2025-12-15T11:04:05.123Z level=WARN msg=\"" + cut +
                                  "\" user=\"" + cut + "\" err=\"" +
                                  std::string(kMaxLogError, 'e') + "...[cut, 9000 bytes]\"");
  EXPECT_EQ(sink->lines()[1], "time=2025-12-15T11:04:05.123Z level=INFO msg=ok peer=\"" +
                                  accented.substr(0, kMaxLogValue - 1) +
                                  "...[cut, 1201 bytes]\" short=kept");
  EXPECT_EQ(cutLogValue("short"), "short");
}

}  // namespace
}  // namespace zarvo
