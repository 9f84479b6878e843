// A zarvo serve over a demo installation, signed-in and reached over HTTP,
// for the end-to-end tests of the API: the user "alice" (password "correct
// horse"), the bearer token "script-token-1234" and the game's remote
// console password "rcon-secret" in files of the installation.
//
//   TEST_F(ServedTest, ...) {
//     auto zarvo = serve({"--insecure-cookie"});
//     httplib::Client c = client();
//     auto res = c.Get("/api/v1/status", kBearer);
//   }
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "zarvo_process.h"

namespace zarvo::testing {

class ServedTest : public ::testing::Test {
 protected:
  // The bearer token's header.
  inline static const httplib::Headers kBearer = {{"Authorization", "Bearer script-token-1234"}};

  // Skips the test when zarvo or etsim is not built; writes the users,
  // token and remote-console password files.
  void SetUp() override;

  // `zarvo serve` on a free loopback port with the installation's files,
  // without starting the game, and `more` after them; waits until it
  // listens and keeps its address for client().
  std::unique_ptr<ChildProcess> serve(const std::vector<std::string>& more);

  // A client of the address the last serve() listens on.
  httplib::Client client() const;

  // The "name=value" of a sign-in answer's Set-Cookie.
  static std::string sessionCookie(const httplib::Result& res);

  // A remote-console command to the game, with the password zarvo has.
  std::string game(const std::string& command) const;

  std::string rconFile() const { return install_.root() + "/rcon"; }

  DemoInstall install_;
  std::string users_;
  std::string addr_;
};

}  // namespace zarvo::testing
