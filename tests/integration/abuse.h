// Anonymous abuse of the public face, tried over loopback: each row is one
// attack and what must hold against it. The rows live beside the part of
// zarvo they try (abuse_audit.cc, abuse_http.cc, abuse_proxy.cc,
// abuse_fairness.cc); one table-driven test runs them all, each row with its
// own zarvo.
//
//   AbuseCase{"1", "anonymous logout flood", [](AbuseTest& t) {
//     auto zarvo = t.serve({"--insecure-cookie"});
//     ... the attack, then EXPECT_... what must hold
//   }};
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "served.h"

namespace zarvo::testing {

class AbuseTest;

struct AbuseCase {
  std::string row;     // the row's number in the table of attacks
  std::string attack;  // a few words on what is tried
  std::function<void(AbuseTest&)> run;
};

inline void PrintTo(const AbuseCase& c, std::ostream* os) {
  *os << "row " << c.row << ": " << c.attack;
}

class AbuseTest : public ServedTest, public ::testing::WithParamInterface<AbuseCase> {
 public:
  using ServedTest::client;
  using ServedTest::game;
  using ServedTest::install_;
  using ServedTest::kBearer;
  using ServedTest::serve;
  using ServedTest::sessionCookie;
  const std::string& address() const { return addr_; }
};

// The rows of each door.
std::vector<AbuseCase> auditAbuseCases();  // the audit trail, logs and lists (abuse_audit.cc)
std::vector<AbuseCase> httpAbuseCases();   // connections, memory, parsing, Host (abuse_http.cc)
std::vector<AbuseCase>
proxyAbuseCases();  // client addresses behind a proxy, streams (abuse_proxy.cc)
std::vector<AbuseCase>
fairnessAbuseCases();  // workers, sign-in guessers, lockouts (abuse_fairness.cc)

}  // namespace zarvo::testing
