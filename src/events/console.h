// The game's console lines as "console" events, for signed-in listeners
// only: {"line": "...", "mine": true} where the line is the engine's echo
// of this program's own remote-console command (the web interface leaves
// those out unless asked, as the console log route does with "mine=hide").
//
//   events::ConsoleFeed feed(hub, "127.0.0.1");
//   feed.Line("Rcon from 127.0.0.1:27961: status");   // "mine": true
#pragma once

#include <string>
#include <string_view>

#include "events/hub.h"

namespace zarvo::events {

class ConsoleFeed {
 public:
  // `rcon_from`: the address this program's remote-console requests come
  // from as the engine prints it; empty: no line is marked.
  ConsoleFeed(Hub& hub, std::string rcon_from);
  ConsoleFeed(const ConsoleFeed&) = delete;
  ConsoleFeed& operator=(const ConsoleFeed&) = delete;

  // One console line; from one thread at a time (the console reader's).
  // ET: Legacy echoes "Rcon from <ip>:<port>: <command>" on one line
  // (after its time stamp); the stock engine "Rcon from <ip>:<port>:" and
  // the command's first word on the next line, which is marked too.
  void Line(std::string_view line);

 private:
  Hub& hub_;
  const std::string rcon_from_;  // the address our remote-console requests come from; empty: none
  bool next_mine_ = false;       // the line before was a stock engine's echo
};

}  // namespace zarvo::events
