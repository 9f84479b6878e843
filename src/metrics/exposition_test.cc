/*
 * Tests the text writer, the value and status labels, the recorder and the checker they rely on.
 * Rendered text is run through check, which reports faults and fills a map of samples keyed by
 * name and labels exactly as written, and the tests then look up single series in that map. The
 * checker is itself fed broken texts, so that an empty fault list from it means something.
 */
#include "metrics/exposition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "metrics/recorder.h"
#include "metrics/testing/check.h"

namespace zarvo::metrics {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(Text, WritesFamiliesLabelsAndCumulativeHistograms) {
  Histogram h({0.1, 1});
  // 0.05 and 0.1 fall in the first bucket, 0.5 in the second and 3.0 above both bounds, so the
  // cumulative counts below are 2, 3 and 4, and the sum is 3.65.
  for (double v : {0.05, 0.1, 0.5, 3.0}) h.Observe(v);
  Text text;
  text.family("zarvo_players", "gauge", "Players by team.\nA \\ line.");
  text.sample("zarvo_players", {{"team", "a\"x\\is\n"}}, 5);
  text.family("zarvo_rcon_duration_seconds", "histogram", "Round trips.");
  text.histogram("zarvo_rcon_duration_seconds", {{"result", "ok"}}, h.Read());
  EXPECT_EQ(text.str(),
            "# HELP zarvo_players Players by team.\\nA \\\\ line.\n"
            "# TYPE zarvo_players gauge\n"
            "zarvo_players{team=\"a\\\"x\\\\is\\n\"} 5\n"
            "# HELP zarvo_rcon_duration_seconds Round trips.\n"
            "# TYPE zarvo_rcon_duration_seconds histogram\n"
            "zarvo_rcon_duration_seconds_bucket{result=\"ok\",le=\"0.1\"} 2\n"
            "zarvo_rcon_duration_seconds_bucket{result=\"ok\",le=\"1\"} 3\n"
            "zarvo_rcon_duration_seconds_bucket{result=\"ok\",le=\"+Inf\"} 4\n"
            "zarvo_rcon_duration_seconds_sum{result=\"ok\"} 3.65\n"
            "zarvo_rcon_duration_seconds_count{result=\"ok\"} 4\n");
  std::map<std::string, double> samples;
  EXPECT_THAT(testing::check(text.str(), &samples), IsEmpty());
  EXPECT_EQ(samples["zarvo_rcon_duration_seconds_count{result=\"ok\"}"], 4);
}

TEST(Text, ValuesAndStatusLabels) {
  EXPECT_EQ(formatValue(3), "3");
  EXPECT_EQ(formatValue(0.25), "0.25");
  EXPECT_EQ(formatValue(INFINITY), "+Inf");
  EXPECT_EQ(formatValue(NAN), "NaN");
  EXPECT_EQ(Recorder::statusLabel(404), "404");
  // 418 is not among the codes kept as they are, so it folds into its class; 99 lies below every
  // class.
  EXPECT_EQ(Recorder::statusLabel(418), "4xx");
  EXPECT_EQ(Recorder::statusLabel(99), "other");
}

TEST(Recorder, CountsRequestsByGroupAndStatusInValidText) {
  Recorder r;
  r.Request("players", 200, 0.003);
  r.Request("players", 200, 0.2);
  // A different status makes a new counter series but not a new histogram: latency is kept by
  // group alone, hence a count of 3 below against 2 and 1 for the codes.
  r.Request("players", 418, 0.001);
  r.Rcon(0.02, true);
  r.Query(5, false);
  Text text;
  r.Write(text);
  std::map<std::string, double> samples;
  EXPECT_THAT(testing::check(text.str(), &samples), IsEmpty()) << text.str();
  EXPECT_EQ((samples["zarvo_http_requests_total{group=\"players\",code=\"200\"}"]), 2);
  EXPECT_EQ((samples["zarvo_http_requests_total{group=\"players\",code=\"4xx\"}"]), 1);
  EXPECT_EQ((samples["zarvo_http_request_duration_seconds_count{group=\"players\"}"]), 3);
  EXPECT_EQ((samples["zarvo_rcon_duration_seconds_bucket{result=\"ok\",le=\"0.025\"}"]), 1);
  // The failed query took 5 seconds. A bound includes its own value, so the query is missing at
  // le="2.5" and counted at le="5".
  EXPECT_EQ((samples["zarvo_query_duration_seconds_bucket{result=\"error\",le=\"2.5\"}"]), 0);
  EXPECT_EQ((samples["zarvo_query_duration_seconds_bucket{result=\"error\",le=\"5\"}"]), 1);
}

// The checker itself must catch what a scraper refuses.
TEST(Check, FindsTheFaultsOfBadTexts) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // A valid histogram header, so that the cases using it fail on their samples and not on a
  // missing HELP or TYPE.
  const std::string head = "# HELP h x\n# TYPE h histogram\n";
  for (const Case& c : std::vector<Case>{
           {"x 1\n", "without its HELP and TYPE"},
           {"# HELP c x\n# TYPE c counter\nc 1\n", "not named <family>_total"},
           {"# HELP g x\n# TYPE g gauge\ng{a=\"1\\t\"} 1\n", "bad escape"},
           {"# HELP g x\n# TYPE g gauge\ng{a=\"1} 1\n", "unclosed"},
           {"# HELP g x\n# TYPE g gauge\ng one\n", "bad value"},
           {"# HELP g x\n# TYPE g gauge\ng 1\ng 2\n", "twice"},
           {head + "h_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n", "fall"},
           {head + "h_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n", "no +Inf"},
           {head + "h_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 1\n", "differs from _count"},
           {"# HELP g x\n# TYPE g gauge\ng 1", "final line feed"},
       }) {
    std::vector<std::string> faults = testing::check(c.text);
    // Stops the test here when nothing was found, since faults[0] would then read past an empty
    // vector.
    ASSERT_FALSE(faults.empty()) << c.text;
    // Only the first fault is compared, because one bad line can raise several: the unclosed label
    // value is followed by "labels not closed".
    EXPECT_THAT(faults[0], HasSubstr(c.fault)) << c.text;
  }
}

}  // namespace
}  // namespace zarvo::metrics
