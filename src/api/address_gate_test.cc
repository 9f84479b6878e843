#include "api/address_gate.h"

#include <gtest/gtest.h>

namespace zarvo::api {
namespace {

TEST(AddressGate, LetsInAFewCallsFromEachAddressAtOnce) {
  AddressGate gate(2);
  std::optional<AddressGate::Pass> first = gate.enter("192.0.2.1");
  std::optional<AddressGate::Pass> second = gate.enter("192.0.2.1");
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(gate.enter("192.0.2.1"));
  EXPECT_TRUE(gate.enter("192.0.2.2"));
  first.reset();
  EXPECT_TRUE(gate.enter("192.0.2.1"));

  // An IPv6 network counts as one address.
  std::optional<AddressGate::Pass> a = gate.enter("2001:db8:1:2::1");
  std::optional<AddressGate::Pass> b = gate.enter("2001:db8:1:2::ffff");
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(gate.enter("2001:db8:1:2:aaaa::7"));
  EXPECT_TRUE(gate.enter("2001:db8:1:3::1"));
}

}  // namespace
}  // namespace zarvo::api
