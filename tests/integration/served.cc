/*
 * Sets up and drives a running zarvo for end-to-end tests. SetUp() writes the credential files
 * into the demo installation, serve() starts the program on them and reads its address from the
 * log, and client() connects to that address. A test therefore calls serve() before client(), and
 * keeps the returned process alive while it makes requests.
 */
#include "served.h"

#include <filesystem>
#include <fstream>

namespace zarvo::testing {

using std::chrono::seconds;

void ServedTest::SetUp() {
  if (!std::filesystem::exists(etsimBinary()) || !std::filesystem::exists(zarvoBinary())) {
    GTEST_SKIP() << "needs " << etsimBinary() << " and " << zarvoBinary();
  }
  users_ = install_.root() + "/users";
  // ChildProcess opens standard input on /dev/null, so a shell pipe feeds the password. The
  // pipeline's status is that of zarvo, its last command.
  ChildProcess passwd({"/bin/sh", "-c",
                       "printf 'correct horse\\n' | " + zarvoBinary() + " passwd --users-file " +
                           users_ + " alice"});
  ASSERT_EQ(passwd.wait(seconds(60)), 0) << passwd.output();
  std::ofstream(install_.root() + "/token") << "script-token-1234\n";
  std::ofstream(rconFile()) << "rcon-secret\n";
}

std::unique_ptr<ChildProcess> ServedTest::serve(const std::vector<std::string>& more) {
  // Port 0 lets the kernel choose. rconFile() is not passed here; a test that needs it names it in
  // `more`.
  std::vector<std::string> argv = {
      zarvoBinary(),   "serve", "--listen",     "127.0.0.1:0",
      "--users-file",  users_,  "--token-file", install_.root() + "/token",
      "--no-autostart"};
  for (const std::string& f : install_.flags()) argv.push_back(f);
  for (const std::string& f : more) argv.push_back(f);
  auto zarvo = std::make_unique<ChildProcess>(argv);
  EXPECT_TRUE(zarvo->waitForLine("msg=\"API listening\"", seconds(30))) << zarvo->output();
  std::optional<std::string> line = zarvo->findLine("msg=\"API listening\"");
  if (line) addr_ = logValue(*line, "addr");
  return zarvo;
}

httplib::Client ServedTest::client() const {
  httplib::Client c("http://" + addr_);
  c.set_read_timeout(seconds(30));
  return c;
}

std::string ServedTest::sessionCookie(const httplib::Result& res) {
  std::string set_cookie = res->get_header_value("Set-Cookie");
  return set_cookie.substr(0, set_cookie.find(';'));
}

std::string ServedTest::game(const std::string& command) const {
  // zarvo gives a game its password on its console, which the game reads
  // once a frame: it may answer before it has one. A wrong password is
  // not waited out.
  std::string answer;
  // When the time runs out, the last answer is returned as it is.
  eventually([&] {
    answer = rcon(install_.port(), "rcon-secret", command);
    return answer.find("No rconpassword set") == std::string::npos;
  });
  return answer;
}

}  // namespace zarvo::testing
