/*
 * Parses exposition text line by line and gathers faults instead of stopping at the first. HELP
 * and TYPE lines register families; a sample line is split into name, labels and value, then
 * matched to a registered family by its name or by its name without a histogram suffix. Bucket
 * order is checked as the lines arrive, but "+Inf" is compared with _count only after the last
 * line, when both are known.
 */
#include "metrics/testing/check.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

namespace zarvo::metrics::testing {

namespace {

// A colon is allowed in metric names but not in label names, and a digit may not come first. The
// casts are needed because the character tests are undefined for negative char values.
bool validName(std::string_view name, bool label) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (!label && c == ':') ||
              (i > 0 && std::isdigit(static_cast<unsigned char>(c)));
    if (!ok) return false;
  }
  return true;
}

bool parseValue(std::string_view text, double& out) {
  if (text == "+Inf") {
    out = INFINITY;
    return true;
  }
  if (text == "-Inf") {
    out = -INFINITY;
    return true;
  }
  if (text == "NaN") {
    out = NAN;
    return true;
  }
  // strtod needs a terminated string, which a view does not promise. It must stop exactly at the
  // end, so "1x" fails; empty text would pass that test and is refused separately.
  std::string s(text);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size();
}

struct Family {
  std::string type;
  bool help = false;
  bool done = false;  // another family's sample came after its own
};

// Running state for one label set: the previous bucket's bound and count, and the "+Inf" count
// kept for the final comparison. Starting last_le at minus infinity lets any finite first bound
// pass.
struct Bucketed {
  double last_le = -INFINITY;
  double last_count = 0;
  bool inf = false;
  double inf_count = 0;
};

}  // namespace

std::vector<std::string> check(std::string_view text, std::map<std::string, double>* samples) {
  std::vector<std::string> faults;
  auto fault = [&](size_t line, const std::string& what) {
    faults.push_back("line " + std::to_string(line) + ": " + what);
  };
  // Checked before the loop, which consumes text. Empty text is no fault.
  if (!text.empty() && text.back() != '\n') faults.push_back("no final line feed");
  std::map<std::string, Family> families;
  std::string current;
  std::set<std::string> seen;
  std::map<std::string, Bucketed> buckets;         // family + labels without le
  std::map<std::string, double> histogram_counts;  // family + labels: _count
  size_t number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    if (line.empty()) continue;
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      std::string_view rest = line.substr(7);
      std::string name(rest.substr(0, rest.find(' ')));
      if (!validName(name, false)) fault(number, "bad family name " + name);
      Family& f = families[name];
      if (f.done) fault(number, "family " + name + " given twice");
      // A header with a new name closes the family before it, so a later header for that family is
      // reported as given twice. f stays valid if this adds an entry, since std::map does not move
      // its elements.
      if (!current.empty() && current != name) families[current].done = true;
      current = name;
      if (line[2] == 'H') {
        if (f.help) fault(number, "second HELP of " + name);
        f.help = true;
      } else {
        if (!f.type.empty()) fault(number, "second TYPE of " + name);
        // Skips the name and the space after it. A line that ends at the name leaves the type
        // empty, which is then reported as bad.
        f.type = std::string(rest.substr(name.size() + (rest.size() > name.size() ? 1 : 0)));
        if (f.type != "counter" && f.type != "gauge" && f.type != "histogram" &&
            f.type != "summary" && f.type != "untyped") {
          fault(number, "bad type " + f.type);
        }
      }
      continue;
    }
    if (line.starts_with("#")) continue;
    // name{labels} value
    size_t brace = line.find_first_of("{ ");
    std::string name(line.substr(0, brace));
    if (!validName(name, false)) fault(number, "bad sample name " + name);
    std::vector<std::pair<std::string, std::string>> labels;
    // i is the read position from here on; it is npos when the line has neither a brace nor a
    // space.
    size_t i = brace;
    if (i != std::string_view::npos && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        size_t eq = line.find('=', i);
        if (eq == std::string_view::npos || eq + 1 >= line.size() || line[eq + 1] != '"') {
          fault(number, "bad label");
          break;
        }
        std::string key(line.substr(i, eq - i));
        // Prometheus reserves label names starting with two underscores for its own use.
        if (!validName(key, true) || key.starts_with("__")) fault(number, "bad label name " + key);
        std::string value;
        size_t j = eq + 2;
        bool closed = false;
        for (; j < line.size(); ++j) {
          if (line[j] == '\\') {
            if (j + 1 >= line.size()) break;
            char e = line[++j];
            if (e == 'n') {
              value += '\n';
            } else if (e == '\\' || e == '"') {
              value += e;
            } else {
              fault(number, std::string("bad escape \\") + e);
            }
          } else if (line[j] == '"') {
            closed = true;
            break;
          } else {
            value += line[j];
          }
        }
        if (!closed) {
          fault(number, "unclosed label value");
          break;
        }
        labels.emplace_back(key, value);
        i = j + 1;
        if (i < line.size() && line[i] == ',') ++i;
      }
      // After a break above, i still stands at the start of the bad label, so this second fault is
      // added and the rest of the line is skipped.
      if (i >= line.size() || line[i] != '}') {
        fault(number, "labels not closed");
        continue;
      }
      ++i;
    }
    if (i == std::string_view::npos || i >= line.size() || line[i] != ' ') {
      fault(number, "no value");
      continue;
    }
    std::string_view value_text = line.substr(i + 1);
    value_text = value_text.substr(0, value_text.find(' '));  // a timestamp may follow
    double value = 0;
    if (!parseValue(value_text, value)) fault(number, "bad value " + std::string(value_text));
    // The key is taken from the line as written, escapes and label order included, so lookups in
    // samples must spell it the same way.
    std::string key(line.substr(0, i));
    if (!seen.insert(key).second) fault(number, "sample given twice: " + key);
    if (samples) (*samples)[key] = value;

    // Its family: the name itself, or without a histogram's suffix.
    std::string family = name;
    std::string suffix;
    for (std::string_view s : {"_bucket", "_sum", "_count"}) {
      // The suffix is cut only when the full name is not a family itself: h_count belongs to
      // histogram h, but a gauge declared as h_count keeps its name.
      if (!families.count(name) && name.ends_with(s)) {
        family = name.substr(0, name.size() - s.size());
        suffix = s;
      }
    }
    auto it = families.find(family);
    if (it == families.end() || it->second.type.empty() || !it->second.help) {
      fault(number, "sample " + name + " without its HELP and TYPE before it");
      continue;
    }
    if (family != current) fault(number, "sample " + name + " outside its family's block");
    const std::string& type = it->second.type;
    if (type == "counter" && !(name == family && name.ends_with("_total"))) {
      fault(number, "counter sample " + name + " not named <family>_total");
    }
    if (type == "counter" && value < 0) fault(number, "negative counter");
    if (type == "histogram") {
      // Identifies one label set without "le", such as "h,result=ok", so that buckets of different
      // label sets are not compared with each other.
      std::string base = family;
      double le = 0;
      bool has_le = false;
      for (const auto& [k, v] : labels) {
        if (k == "le") {
          // An "le" that does not parse is treated like a missing one.
          has_le = parseValue(v, le);
        } else {
          base += "," + k + "=" + v;
        }
      }
      if (suffix == "_bucket") {
        if (!has_le) {
          fault(number, "bucket without le");
          continue;
        }
        Bucketed& b = buckets[base];
        // Equal bounds are a fault too. For the counts, le="1" with 2 followed by "+Inf" with 1 is
        // reported as a fall.
        if (le <= b.last_le) fault(number, "buckets not ascending by le");
        if (value < b.last_count) fault(number, "bucket counts fall");
        b.last_le = le;
        b.last_count = value;
        if (std::isinf(le)) {
          b.inf = true;
          b.inf_count = value;
        }
      } else if (suffix == "_count") {
        histogram_counts[base] = value;
      } else if (suffix.empty()) {
        fault(number, "histogram sample " + name + " without a suffix");
      }
    } else if (!suffix.empty() && name != family) {
      fault(number, "sample " + name + " of a " + type);
    }
  }
  // Waits for the whole text because _count may stand before or after its buckets. A "+Inf" bucket
  // of 2 with a _count of 1 is reported as differing.
  for (const auto& [base, b] : buckets) {
    if (!b.inf) faults.push_back(base + ": no +Inf bucket");
    auto c = histogram_counts.find(base);
    if (c == histogram_counts.end()) {
      faults.push_back(base + ": no _count");
    } else if (c->second != b.inf_count) {
      faults.push_back(base + ": +Inf bucket differs from _count");
    }
  }
  return faults;
}

}  // namespace zarvo::metrics::testing
