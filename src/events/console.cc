/*
 * Each console line becomes one "console" event with no visitor form, and a flag kept between
 * calls marks the line that follows a two-line echo.
 */
#include "events/console.h"

#include <nlohmann/json.hpp>

#include "etproto/console.h"

namespace zarvo::events {

ConsoleFeed::ConsoleFeed(Hub& hub, std::string rcon_from)
    : hub_(hub), rcon_from_(std::move(rcon_from)) {}

void ConsoleFeed::Line(std::string_view line) {
  bool mine = next_mine_;
  // Cleared on every call, so an echo marks at most one following line, which is not itself
  // searched.
  next_mine_ = false;
  if (!mine) {
    if (std::optional<etproto::RconEcho> echo = etproto::findRconEcho(line, rcon_from_)) {
      mine = true;
      next_mine_ = echo->commandOnNextLine;
    }
  }
  nlohmann::ordered_json data = {{"line", line}};
  if (mine) data["mine"] = true;
  hub_.Publish("console", data, std::nullopt);
}

}  // namespace zarvo::events
