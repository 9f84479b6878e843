#include "base/error.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

const ErrorKind kNoAnswer{"no answer"};
const ErrorKind kOtherNoAnswer{"no answer"};

struct CommandError {
  std::string command;
};

TEST(ErrorTest, WrapKeepsKindAndPayloadThroughLayers) {
  Error inner = Error::typed(CommandError{"!kick 3"}, "refused");
  Error err = wrap(wrap(Error(kNoAnswer), "rcon {}", "127.0.0.1:27960"), "status");
  EXPECT_EQ(err.message(), "status: rcon 127.0.0.1:27960: no answer");
  EXPECT_TRUE(is(err, kNoAnswer));
  EXPECT_FALSE(is(err, kOtherNoAnswer)) << "same text, different kind";

  Error typed = wrap(inner, "kick");
  const CommandError* found = as<CommandError>(typed);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->command, "!kick 3");
  EXPECT_EQ(as<CommandError>(err), nullptr);
}

TEST(ErrorTest, JoinIsEveryPartOneALine) {
  Error joined = join({Error(kNoAnswer), errorf("port {} taken", 27960)});
  EXPECT_EQ(joined.message(), "no answer\nport 27960 taken");
  EXPECT_TRUE(is(joined, kNoAnswer));
  EXPECT_TRUE(is(wrap(joined, "checks"), kNoAnswer));
}

TEST(ErrorTest, FailBuildsResults) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return fail(kNoAnswer);
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  EXPECT_TRUE(is(f(false).error(), kNoAnswer));
  Status s = failf("bad {}", "value");
  EXPECT_EQ(errorText(s), "bad value");
}

}  // namespace
}  // namespace zarvo
