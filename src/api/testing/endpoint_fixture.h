// The fixture of the endpoint tests: the API over the fakes, a signed-in
// user "alice" (session token "s1", sent as kAlice) and a log in memory.
//
//   class GameEndpoints : public testing::EndpointTest {
//     GameEndpoints() { cfg_.Mods = mods_; }
//   };
//   Reply r = send(handler(), "GET", "/api/v1/game/mods", kAlice);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "base/log.h"

namespace zarvo::api::testing {

inline const Headers kAlice = {{"Cookie", "zarvo_session=s1"}};

class EndpointTest : public ::testing::Test {
 protected:
  EndpointTest() {
    cfg_ = fakes_.config();
    auto sessions = std::make_shared<FakeSessions>();
    sessions->tokens["s1"] = "alice";
    cfg_.Sessions = sessions;
    cfg_.Logger = zarvo::Logger(log_, LogLevel::kInfo);
  }

  // The handler of an API made of cfg_ as it is now.
  HandlerFunc handler() {
    api_ = std::make_unique<API>(cfg_);
    return api_->Handler();
  }
  // The log's lines that hold `text`.
  std::vector<std::string> logged(std::string_view text) const { return log_->linesWith(text); }

  Fakes fakes_;
  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  Config cfg_;
  std::unique_ptr<API> api_;
};

}  // namespace zarvo::api::testing
