/*
 * Checks the JSON form of the handover record in both directions: a full and an empty record must
 * come back equal, and edits to the full record's text must give the right time or the exact
 * error. The edits search for literal pieces of what fullRecord encodes to, so a value changed
 * there needs its patterns changed too.
 */
#include "supervisor/handover_record.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo::supervisor {
namespace {

using namespace std::chrono_literals;

// Each field the encoder writes gets a value other than its default, since equality could not show
// the loss of a field left at its default.
HandoverRecord fullRecord() {
  HandoverRecord r;
  Handoff& h = r.Supervisor;
  h.PID = 4242;
  // Nanoseconds survive the trip.
  h.StartedAt = Time(std::chrono::system_clock::time_point(1714564803123456789ns));
  h.WantRunning = true;
  h.Restarts = 3;
  h.LastExit = Exit{Time(std::chrono::system_clock::time_point(1714564000s)), 139,
                    "segmentation fault", "1m5s"};
  h.LogFile = "/var/lib/et/logs/et_server_2024-05-01_12-00-03.log";
  h.Cvars = {{"g_gametype", "4"}, {"sv_hostname", "^1red"}};
  // The explicit length keeps the NUL byte; without it the string would end after 7 bytes.
  h.Partial = std::string("Client\xff\0 ha", 10);
  r.RconPassword = "0123456789abcdef0123456789abcdef";
  r.LockPassword = "4f2a91c0";
  r.Listener = 7;
  r.Stdin = 8;
  r.Output = 9;
  return r;
}

TEST(HandoverRecord, RoundTripsEveryField) {
  HandoverRecord r = fullRecord();
  std::string text = encodeHandover(r);
  EXPECT_NE(text.find(R"("started_at":"2024-05-01T12:00:03.123456789Z")"), std::string::npos)
      << text;
  Result<HandoverRecord> back = decodeHandover(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);

  // A game that was not running: the zero time and no optional keys.
  HandoverRecord empty;
  text = encodeHandover(empty);
  // The exact text pins the key order and shows that the four optional keys are left out.
  EXPECT_EQ(text,
            R"({"supervisor":{"pid":0,"started_at":"0001-01-01T00:00:00Z","want_running":false,)"
            R"("restarts":0},"rcon_password":"","lock_password":"","listener":-1,"stdin":-1,)"
            R"("output":-1})");
  back = decodeHandover(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, empty);
}

TEST(HandoverRecord, ReadsOtherZonesAndRefusesBadRecords) {
  std::string base = encodeHandover(fullRecord());
  // Edits the first match in a copy of the base text. An absent pattern is reported and replace()
  // then throws, so no case runs on unedited text.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = base;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  Result<HandoverRecord> zoned =
      decodeHandover(with("2024-05-01T12:00:03.123456789Z", "2024-05-01T14:00:03.5+02:00"));
  ASSERT_TRUE(zoned) << zoned.error().message();
  // 14:00:03.5 at +02:00 is 12:00:03.5 UTC.
  EXPECT_EQ(zoned->Supervisor.StartedAt,
            Time(std::chrono::system_clock::time_point(1714564803500ms)));

  // Each text is paired with its whole error message. The '*' makes 17 characters of the 16 in
  // "partial", which fails the multiple-of-four check; null counts as missing; 1e40 fits no int
  // and is refused.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"",
       "not JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal"},
      {"[]", "want an object"},
      {R"({"rcon_password":""})", "supervisor: missing"},
      {with(R"("pid":4242)", R"("pid":"4242")"), "pid: want an integer"},
      {with("2024-05-01T12:00:03.123456789Z", "yesterday"), "started_at: bad time \"yesterday\""},
      {with(R"("want_running":true)", R"("want_running":1)"), "want_running: want true or false"},
      {with(R"("code":139)", R"("code":"139")"), "last_exit.code: want an integer"},
      {with(R"("code":139)", R"("code":null)"), "last_exit.code: missing"},
      {with(R"("g_gametype":"4")", R"("g_gametype":4)"), "cvars.g_gametype: want a string"},
      {with(R"("partial":")", R"("partial":"*)"), "partial: not base64"},
      {with(R"("listener":7,)", ""), "listener: missing"},
      {with(R"("stdin":8)", R"("stdin":1e40)"), "stdin: want an integer"},
  };
  for (const Case& c : cases) {
    Result<HandoverRecord> r = decodeHandover(c.text);
    // ASSERT, because error() is read next and belongs to a failed result.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace zarvo::supervisor
