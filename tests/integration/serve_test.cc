// zarvo serve against etsim: start, crash and relaunch, stop in order, and
// the ways a start can be refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "alerts/testing/receiver.h"
#include "zarvo_process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(etsimBinary()) || !fs::exists(zarvoBinary())) {
      GTEST_SKIP() << "needs " << etsimBinary() << " and " << zarvoBinary();
    }
  }

  std::unique_ptr<ChildProcess> serve(std::vector<std::string> more,
                                      std::vector<std::string> engine_args = {}) {
    std::vector<std::string> argv = {zarvoBinary(), "serve", "--listen", "127.0.0.1:0"};
    for (const std::string& f : install_.flags()) argv.push_back(f);
    for (const std::string& f : more) argv.push_back(f);
    if (!engine_args.empty()) {
      argv.push_back("--");
      for (const std::string& a : engine_args) argv.push_back(a);
    }
    return std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"ZARVO_RCON_PASSWORD", "integration-secret"},
                                                 {"ZARVO_TOKEN", ""}});
  }

  DemoInstall install_;
};

TEST_F(ServeTest, RunsTheGameAndStopsItOnSIGTERM) {
  auto zarvo = serve({});
  ASSERT_TRUE(zarvo->waitForLine("msg=\"API listening\"", seconds(30))) << zarvo->output();
  ASSERT_TRUE(
      zarvo->waitForLine("msg=\"ET server answering\" component=monitor up=true", seconds(60)))
      << zarvo->output();
  EXPECT_TRUE(zarvo->findLine("msg=preflight check=binary result=ok"));
  EXPECT_FALSE(zarvo->findLine("integration-secret")) << "the rcon password was logged";

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
  std::optional<std::string> exited = zarvo->findLine("msg=\"server exited\"");
  ASSERT_TRUE(exited) << zarvo->output();
  EXPECT_EQ(logValue(*exited, "code"), "0");
  EXPECT_EQ(zarvo->count("server not exiting, signaling"), 0u);
}

TEST_F(ServeTest, RelaunchesACrashedGameWithBackoff) {
  alerts::testing::Receiver webhook([](int) { return alerts::testing::Receiver::status(204); });
  auto zarvo = serve({"--alert-webhook", webhook.url("/hook?key=integration-sekrit")},
                     {"+set", "sim_crash_delay_ms", "1000", "+set", "sim_crash", "3"});
  // Each launch crashes after a second: the relaunch delay doubles.
  ASSERT_TRUE(zarvo->waitForLine("msg=\"server relaunch scheduled\" component=supervisor in=2s",
                                 seconds(60)))
      << zarvo->output();
  EXPECT_TRUE(zarvo->findLine("msg=\"server relaunch scheduled\" component=supervisor in=1s"));
  std::optional<std::string> exited = zarvo->findLine("msg=\"server exited\"");
  ASSERT_TRUE(exited);
  EXPECT_EQ(logValue(*exited, "code"), "3");
  EXPECT_GE(zarvo->count("msg=\"server started\""), 2u) << zarvo->output();
  // The crash reached the webhook; a storm of them is held back.
  ASSERT_TRUE(webhook.awaitRequests(1)) << zarvo->output();
  EXPECT_NE(
      webhook.bodies()[0].find(R"("kind":"crashed","text":"the game exited with code 3 after)"),
      std::string::npos)
      << webhook.bodies()[0];
  EXPECT_TRUE(
      zarvo->waitForLine("msg=\"alert held back\" component=alerts kind=crashed", seconds(60)));
  EXPECT_FALSE(zarvo->findLine("integration-sekrit")) << "a webhook's secret was logged";
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

TEST_F(ServeTest, AGameThatStopsAnsweringIsAlertedOnce) {
  auto zarvo =
      serve({"--poll-interval", "200ms", "--alert-unanswered", "3"}, {"+set", "sim_mute", "1"});
  ASSERT_TRUE(zarvo->waitForLine(
      "msg=alert component=alerts kind=not_answering text=\"the game has not answered 3 polls",
      seconds(60)))
      << zarvo->output();
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
  EXPECT_EQ(zarvo->count("kind=not_answering"), 1u) << zarvo->output();
}

// A game that ignores "quit" and SIGTERM is killed after the two waits of
// the stop (shortened here), and zarvo still ends within its limit.
TEST_F(ServeTest, KillsAGameThatIgnoresQuitAndSIGTERM) {
  auto zarvo = serve({"--stop-timeout", "2s"},
                     {"+set", "sim_ignore_quit", "1", "+set", "sim_ignore_term", "1"});
  ASSERT_TRUE(zarvo->waitForLine("msg=\"server started\"", seconds(30))) << zarvo->output();
  ASSERT_TRUE(zarvo->waitForLine("up=true", seconds(60))) << zarvo->output();
  zarvo->signal(SIGTERM);
  std::optional<int> status = zarvo->wait(seconds(50));
  ASSERT_TRUE(status) << "zarvo did not end: " << zarvo->output();
  EXPECT_EQ(*status, 0) << zarvo->output();
  EXPECT_EQ(zarvo->count("msg=\"server not exiting, signaling\""), 2u) << zarvo->output();
  std::optional<std::string> exited = zarvo->findLine("msg=\"server exited\"");
  ASSERT_TRUE(exited);
  EXPECT_EQ(logValue(*exited, "signal"), "killed");
}

TEST_F(ServeTest, WithoutAModServesTheAPIOnly) {
  for (const char* mod : {"legacy", "nq", "jaymod"}) fs::remove_all(install_.home() + "/" + mod);
  auto zarvo = serve({});
  ASSERT_TRUE(zarvo->waitForLine("msg=\"API listening\"", seconds(30))) << zarvo->output();
  // No install checks; the download server's line comes all the same.
  EXPECT_FALSE(zarvo->findLine("msg=preflight check=binary"));
  // The download check runs in the background once the API listens.
  EXPECT_TRUE(zarvo->waitForLine("msg=preflight check=downloads result=info", seconds(30)))
      << zarvo->output();
  EXPECT_FALSE(zarvo->findLine("msg=\"server started\""));
  zarvo->signal(SIGINT);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

TEST_F(ServeTest, FailingInstallCheckStopsTheStartUnlessNoAutostart) {
  fs::remove(install_.base() + "/etmain/pak0.pk3");
  auto refused = serve({});
  EXPECT_EQ(refused->wait(seconds(30)), 1);
  std::optional<std::string> fatal = refused->findLine("level=ERROR msg=zarvo");
  ASSERT_TRUE(fatal) << refused->output();
  EXPECT_NE(fatal->find("preflight failed, fix the install or run with --no-autostart:\\n"),
            std::string::npos)
      << *fatal;
  EXPECT_TRUE(refused->findLine("level=ERROR msg=preflight check=etmain result=fail"));
  EXPECT_TRUE(refused->findLine("msg=alert component=alerts kind=preflight_failed"))
      << refused->output();

  auto waiting = serve({"--no-autostart"});
  ASSERT_TRUE(waiting->waitForLine("msg=\"API listening\"", seconds(30))) << waiting->output();
  EXPECT_TRUE(waiting->findLine("msg=preflight check=etmain result=fail"));
  EXPECT_FALSE(waiting->findLine("msg=\"server started\""));
  waiting->signal(SIGTERM);
  EXPECT_EQ(waiting->wait(seconds(45)), 0) << waiting->output();
}

// The serving fails at once; the game that was launched is stopped again.
TEST_F(ServeTest, UnreadableCertificateEndsTheService) {
  auto zarvo = serve({"--tls-cert", "/nonexistent/cert.pem", "--tls-key", "/nonexistent/key.pem"});
  EXPECT_EQ(zarvo->wait(seconds(45)), 1) << zarvo->output();
  std::optional<std::string> fatal = zarvo->findLine("level=ERROR msg=zarvo");
  ASSERT_TRUE(fatal) << zarvo->output();
  EXPECT_NE(fatal->find("tls: certificate: open /nonexistent/cert.pem"), std::string::npos);
  EXPECT_TRUE(zarvo->findLine("msg=\"server exited\"")) << zarvo->output();
}

TEST_F(ServeTest, TLSFlagsGoTogether) {
  auto zarvo = serve({"--tls-cert", "/x.pem"});
  EXPECT_EQ(zarvo->wait(seconds(30)), 1);
  EXPECT_TRUE(zarvo->findLine("err=\"--tls-cert and --tls-key go together\""));
  EXPECT_FALSE(zarvo->findLine("zarvo starting"));
}

// Settings that would only fail later (a webhook, the daily restart's
// time) end the start before any game is launched.
TEST_F(ServeTest, AlertAndRestartSettingsAreCheckedAtStart) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  const Case cases[] = {
      {{"--alert-webhook", "ftp://user:sekrit@example.org/x"},
       "--alert-webhook: webhook ftp://example.org/x: only http and https addresses"},
      {{"--restart-at", "24:00"}, "--restart-at: want HH:MM (00:00 to 23:59)"},
  };
  for (const Case& c : cases) {
    auto zarvo = serve(c.flags);
    EXPECT_EQ(zarvo->wait(seconds(30)), 1) << zarvo->output();
    std::optional<std::string> fatal = zarvo->findLine("level=ERROR msg=zarvo");
    ASSERT_TRUE(fatal) << zarvo->output();
    EXPECT_EQ(logValue(*fatal, "err"), c.error);
    EXPECT_FALSE(zarvo->findLine("sekrit"));
    EXPECT_FALSE(zarvo->findLine("msg=\"server started\""));
  }
}

}  // namespace
}  // namespace zarvo::testing
