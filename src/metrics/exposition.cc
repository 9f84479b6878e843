/*
 * Renders metrics as Prometheus text and keeps the bucket counters behind its histograms. Each
 * observation lands in a single bucket under a lock; Read turns the buckets into running totals in
 * a snapshot, and Text::histogram writes that snapshot without touching the live object. Text only
 * appends to one string, so a family's header must be written before its samples.
 */
#include "metrics/exposition.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace zarvo::metrics {

std::vector<double> latencyBounds() {
  return {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

// The extra slot takes values above the last bound. bounds_ is declared before counts_, so it is
// already filled when its size is used here.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {}

void Histogram::Observe(double value) {
  // Finds the first bound not below the value, so a value equal to a bound counts under it: with
  // bounds {0.1, 1}, 0.1 goes to slot 0, 0.5 to slot 1 and 3.0 to slot 2. bounds_ is const, so the
  // search needs no lock.
  size_t i = std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin();
  std::lock_guard lock(mu_);
  ++counts_[i];
  ++count_;
  sum_ += value;
}

Histogram::Counts Histogram::Read() const {
  Counts out;
  out.bounds = bounds_;
  std::lock_guard lock(mu_);
  uint64_t running = 0;
  for (size_t i = 0; i < bounds_.size(); ++i) {
    running += counts_[i];
    out.cumulative.push_back(running);
  }
  // The slot above the last bound is not in cumulative; count_ includes it and serves as the
  // "+Inf" bucket.
  out.count = count_;
  out.sum = sum_;
  return out;
}

std::string escapeLabel(std::string_view value) {
  std::string valid = toValidUTF8(value);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string formatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The limit keeps the cast well within int64_t; larger whole values take the general format
  // below.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    return fmt::format("{}", static_cast<int64_t>(value));
  }
  return fmt::format("{}", value);
}

namespace {

// HELP text: '\' and line feeds escaped.
std::string escapeHelp(std::string_view help) {
  std::string out;
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void appendLabels(std::string& out, const Labels& labels) {
  if (labels.empty()) return;
  out += '{';
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ',';
    out += labels[i].first;
    out += "=\"";
    out += escapeLabel(labels[i].second);
    out += '"';
  }
  out += '}';
}

}  // namespace

void Text::family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, escapeHelp(help), name, type);
}

void Text::sample(std::string_view name, const Labels& labels, double value) {
  out_ += name;
  appendLabels(out_, labels);
  out_ += ' ';
  out_ += formatValue(value);
  out_ += '\n';
}

void Text::histogram(std::string_view name, const Labels& labels, const Histogram::Counts& counts) {
  std::string bucket = std::string(name) + "_bucket";
  for (size_t i = 0; i < counts.bounds.size(); ++i) {
    // "le" goes on a copy, because the _sum and _count lines must carry the caller's labels alone.
    Labels with = labels;
    with.emplace_back("le", formatValue(counts.bounds[i]));
    sample(bucket, with, static_cast<double>(counts.cumulative[i]));
  }
  Labels inf = labels;
  inf.emplace_back("le", "+Inf");
  sample(bucket, inf, static_cast<double>(counts.count));
  sample(std::string(name) + "_sum", labels, counts.sum);
  sample(std::string(name) + "_count", labels, static_cast<double>(counts.count));
}

}  // namespace zarvo::metrics
