#include "events/console.h"

namespace zarvo::events {

ConsoleFeed::ConsoleFeed(Hub& hub, std::string rcon_from)
    : hub_(hub), echo_(rcon_from.empty() ? "" : "Rcon from " + rcon_from + ":") {}

void ConsoleFeed::Line(std::string_view line) {
  bool mine = next_mine_;
  next_mine_ = false;
  if (!mine && !echo_.empty()) {
    std::string_view text = line;
    size_t digits = text.find_first_not_of(' ');
    size_t after =
        digits == std::string_view::npos ? digits : text.find_first_not_of("0123456789", digits);
    if (after != std::string_view::npos && after > digits && text[after] == ' ') {
      text.remove_prefix(after + 1);
    }
    if (text.starts_with(echo_)) {
      mine = true;
      next_mine_ = text.ends_with(':');
    }
  }
  nlohmann::ordered_json data = {{"line", line}};
  if (mine) data["mine"] = true;
  hub_.Publish("console", data, std::nullopt);
}

}  // namespace zarvo::events
