/*
 * Joins the cases of four lists into one parameterized suite, in which each case's run function is
 * a test of its own.
 */
#include "abuse.h"

namespace zarvo::testing {
namespace {

std::vector<AbuseCase> allAbuseCases() {
  std::vector<AbuseCase> all;
  for (auto rows : {auditAbuseCases, httpAbuseCases, proxyAbuseCases, fairnessAbuseCases}) {
    std::vector<AbuseCase> some = rows();
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AbuseTest);

TEST_P(AbuseTest, Holds) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Rows, AbuseTest, ::testing::ValuesIn(allAbuseCases()),
                         [](const ::testing::TestParamInfo<AbuseCase>& row_info) {
                           // Row "13" becomes Row13; test names in a suite must be unique, so rows
                           // must be too.
                           return "Row" + row_info.param.row;
                         });

}  // namespace
}  // namespace zarvo::testing
