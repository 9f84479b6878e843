// Debian's nginx (nginx-light, installed by scripts/setup) on loopback as
// the README's reverse proxy: one server on a free port of 127.0.0.1 that
// passes every request to one upstream with the README's headers (Host,
// X-Forwarded-For, X-Real-IP), run from a folder of the test's and stopped
// at the end.
//
//   if (!Nginx::installed()) GTEST_SKIP() << Nginx::kMissing;
//   Nginx nginx(install_.root() + "/nginx", addr_);   // addr_: "127.0.0.1:<port>"
//   ASSERT_TRUE(nginx.ready()) << nginx.output();
//   httplib::Client c("127.0.0.1", nginx.port());
#pragma once

#include <memory>
#include <string>

#include "zarvo_process.h"

namespace zarvo::testing {

class Nginx {
 public:
  // Why a test that needs nginx is skipped without it.
  static constexpr const char* kMissing = "needs nginx (scripts/setup installs nginx-light)";
  // Whether the nginx program ($ZARVO_NGINX, else /usr/sbin/nginx) is there.
  static bool installed();

  // Writes the configuration in `dir` (created), starts nginx in front of
  // `upstream` ("host:port") and waits until it takes connections.
  Nginx(const std::string& dir, const std::string& upstream);
  // Stops nginx.
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Whether nginx took connections in time.
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // What nginx wrote on its standard error.
  std::string output() const { return process_ ? process_->output() : ""; }

 private:
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zarvo::testing
