// A checker of the Prometheus text exposition format (0.0.4) for tests: it
// parses every line and enforces the rules a scraper relies on.
//
//   std::vector<std::string> faults = metrics::testing::check(text, &samples);
//   EXPECT_THAT(faults, IsEmpty());
//   samples["zarvo_players{team=\"axis\"}"] == 5
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::metrics::testing {

// The faults found (empty when the text follows the rules): names and label
// names of the allowed characters; one HELP and one TYPE per family, before
// its samples, each family in one block; counter samples named <family>
// (ending "_total"); histogram samples <family>_bucket (with "le"),
// _sum and _count, buckets of a label set ascending by "le", cumulative
// counts that never fall, the last "+Inf" equal to _count; label values
// quoted with only \\, \" and \n escaped; values that parse; no sample
// twice; a final line feed. Each sample's value goes to `samples` (when
// given) under its name and labels as written.
std::vector<std::string> check(std::string_view text,
                               std::map<std::string, double>* samples = nullptr);

}  // namespace zarvo::metrics::testing
