/*
 * Checks that an error stays recognisable while context is added to it: wrap, join and withCause
 * build errors from other errors, is finds a kind and as finds a typed payload inside the result,
 * and message gives the combined text. The last test covers the Result and Status values that
 * carry such errors to callers.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// Both kinds share one text, so the checks that expect is to answer false for the other kind fail
// if kinds are ever compared by text instead of identity.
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
  // The kind is still found with two layers in between: the wrap, then the join.
  EXPECT_TRUE(is(wrap(joined, "checks"), kNoAnswer));
}

TEST(ErrorTest, WithCauseIsTheKindAndTheCause) {
  Error cause = wrap(Error::typed(CommandError{"!ban 3"}, "refused"), "ban");
  Error err = withCause(kNoAnswer, wrap(cause, "relay"));
  EXPECT_EQ(err.message(), "no answer: relay: ban: refused");
  EXPECT_TRUE(is(err, kNoAnswer));
  EXPECT_FALSE(is(err, kOtherNoAnswer));
  ASSERT_NE(as<CommandError>(err), nullptr) << "the cause's payload is found";
  EXPECT_EQ(as<CommandError>(err)->command, "!ban 3");
  EXPECT_TRUE(is(withCause(kOtherNoAnswer, Error(kNoAnswer)), kNoAnswer))
      << "the cause's kind is found too";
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
  s = {};
  EXPECT_TRUE(s) << "{} assigned is success";
  Result<int> n = fail(kNoAnswer);
  // Assigning {} turns the failure into a success holding int's zero value, not into an empty or
  // failed result.
  n = {};
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  n = 5;
  EXPECT_EQ(n.value(), 5);
  n = fail(kNoAnswer);
  EXPECT_FALSE(n);
}

}  // namespace
}  // namespace zarvo
