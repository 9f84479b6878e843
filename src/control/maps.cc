// The maps the game can load.
#include <algorithm>
#include <array>

#include "base/text.h"
#include "control/control.h"

namespace zarvo::control {
namespace {

// The maps of the stock game, always installed.
constexpr std::array<std::string_view, 6> kStockMaps = {"battery", "fueldump", "goldrush",
                                                        "oasis",   "radar",    "railgun"};

}  // namespace

std::vector<std::string> Control::installed() const {
  std::vector<std::string> maps(kStockMaps.begin(), kStockMaps.end());
  std::vector<std::string> lower(kStockMaps.begin(), kStockMaps.end());
  if (cfg_.Maps) {
    for (std::string& map : cfg_.Maps()) {
      std::string key = toLower(map);
      if (std::ranges::find(lower, key) != lower.end()) continue;
      lower.push_back(std::move(key));
      maps.push_back(std::move(map));
    }
  }
  std::ranges::sort(
      maps, [](const std::string& a, const std::string& b) { return toLower(a) < toLower(b); });
  return maps;
}

}  // namespace zarvo::control
