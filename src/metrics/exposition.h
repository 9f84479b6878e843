// The Prometheus text exposition format (version 0.0.4): families with
// "# HELP" and "# TYPE", samples with escaped labels, histograms with
// cumulative "_bucket{le=...}" lines up to "+Inf", "_sum" and "_count".
//
//   metrics::Text text;
//   text.family("zarvo_players", "gauge", "Players in the game by team.");
//   text.sample("zarvo_players", {{"team", "axis"}}, 5);
//   text.histogram("zarvo_rcon_duration_seconds", "...", {}, rcon.Read());
//   std::string body = text.str();
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvo::metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

// The content type of the text.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Upper bounds (seconds) fit for round trips on a network and requests.
std::vector<double> latencyBounds();

// Observations counted in buckets by their upper bounds. Safe from many
// threads.
class Histogram {
 public:
  struct Counts {
    std::vector<double> bounds;
    std::vector<uint64_t> cumulative;  // one a bound: the observations <= it
    uint64_t count = 0;
    double sum = 0;
  };

  // `bounds` ascending.
  explicit Histogram(std::vector<double> bounds = latencyBounds());
  void Observe(double value);
  Counts Read() const;

 private:
  const std::vector<double> bounds_;
  mutable std::mutex mu_;         // guards the counts below
  std::vector<uint64_t> counts_;  // per bucket, not cumulative
  uint64_t count_ = 0;
  double sum_ = 0;
};

// A label value with '\', '"' and line feeds escaped; bytes that are not
// UTF-8 replaced.
std::string escapeLabel(std::string_view value);
// A sample value: integers without a fraction, "+Inf", "-Inf", "NaN".
std::string formatValue(double value);

class Text {
 public:
  // Starts a family; `type` is "counter", "gauge" or "histogram".
  void family(std::string_view name, std::string_view type, std::string_view help);
  // One sample line of `name` (the family's name, or it with a suffix).
  void sample(std::string_view name, const Labels& labels, double value);
  // A whole histogram family of one label set: call family() once first
  // when there are several label sets.
  void histogram(std::string_view name, const Labels& labels, const Histogram::Counts& counts);

  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

}  // namespace zarvo::metrics
