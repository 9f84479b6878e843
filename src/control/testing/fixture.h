// The test fixture of game control: a Control over a scripted game console
// (admin::testing::FakeConsole) that answers "cvarlist" in the stock
// engine's form, an in-memory kept record, a launch time and configured
// cvars that tests can change.
//
//   TEST_F(ControlTest, ...) {
//     game("nq", {{"g_gravity", "800"}});
//     ASSERT_TRUE(control().Set(ctx, "gravity", "400"));
//     EXPECT_THAT(sent(), ElementsAre("set g_gravity \"400\""));
//   }
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/testing/fake_console.h"
#include "control/control.h"
#include "control/testing/cvarlist.h"
#include "control/testing/fake_keeper.h"

namespace zarvo::control::testing {

class ControlTest : public ::testing::Test {
 protected:
  // A game running `mod` whose answers to "cvarlist" list the cvars of
  // each listing in turn, the last one again and again.
  void changingGame(std::string mod, std::vector<std::map<std::string, std::string>> listings,
                    bool with_keeper = true) {
    std::vector<Result<std::string>> answers;
    for (const auto& cvars : listings) {
      answers.emplace_back(cvarlist(etproto::CvarPattern::kETDed, cvars));
    }
    console_.script("cvarlist", std::move(answers));
    Config config{
        .Console = std::make_shared<ListingConsole>(console_, etproto::CvarPattern::kETDed),
        .Mod = std::move(mod),
        .Maps = [this] { return maps_; },
        .Commands = commands_,
        .Launch = [this] { return launch_; },
        .Kept = with_keeper ? keeper_ : nullptr,
        .Configured = [this] { return configured_; },
        .WarSettle = std::chrono::milliseconds(1),
    };
    control_ = std::make_unique<Control>(std::move(config));
  }
  // A game running `mod` whose cvars are `cvars`.
  void game(std::string mod, std::map<std::string, std::string> cvars, bool with_keeper = true) {
    changingGame(std::move(mod), std::vector{std::move(cvars)}, with_keeper);
  }

  Control& control() { return *control_; }

  // The commands sent to the game other than "cvarlist", in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (std::string& c : console_.commands()) {
      if (c != "cvarlist") out.push_back(std::move(c));
    }
    return out;
  }

  const Context ctx = Context::background();
  admin::testing::FakeConsole console_;
  std::shared_ptr<FakeKeeper> keeper_ = std::make_shared<FakeKeeper>();
  std::vector<std::string> maps_;
  std::function<Result<std::vector<admin::Command>>()> commands_;
  Time launch_ = Time(std::chrono::system_clock::time_point(std::chrono::hours(1000)));
  std::map<std::string, std::string> configured_;
  std::unique_ptr<Control> control_;
};

}  // namespace zarvo::control::testing
