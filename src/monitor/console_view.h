// What the game's console tells that its network answers do not: the GUID
// of each client slot and the bot system's version. Private to the monitor,
// which feeds it every console line under its console lock.
//
//   ConsoleView view;
//   view.Line("ClientConnect: 4");
//   view.Line("Userinfo: \\cl_guid\\ABCD\\name\\Wolf");
//   view.guids().at(4) == "ABCD"
//
// Not thread-safe: the owner serializes every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "monitor/player.h"

namespace zarvo::monitor {

class ConsoleView {
 public:
  ConsoleView();

  // Learns from one console line (without the engine's time prefix):
  //   "ClientConnect: N[: info]"  forgets N's GUID, then stores the info's
  //                               cl_guid when there is one;
  //   "Userinfo: info"            makes its cl_guid (possibly empty) the
  //                               pending GUID; right after a ClientConnect
  //                               line it also stores a non-empty cl_guid
  //                               for that slot at once;
  //   "ClientUserinfoChanged: N ..."  stores the pending GUID (when not
  //                               empty) for N, then clears it in any case;
  //   "ClientDisconnect: N"       forgets N's GUID;
  //   any other line: "Omni-bot <version> initialized", colour codes aside,
  //                               sets the bot system's version.
  // A line whose slot is not an integer changes no GUID.
  void Line(std::string_view line);

  const GUIDs& guids() const { return guids_; }
  // The bot system's version, or empty until announced.
  const std::string& omnibot() const { return omnibot_; }

 private:
  void clientConnect(std::string_view rest);
  void userinfo(std::string_view rest);
  void userinfoChanged(std::string_view rest);
  void clientDisconnect(std::string_view rest);

  GUIDs guids_;
  std::string pending_;  // cl_guid of the last "Userinfo: " line
  // The slot of a "ClientConnect: " line while no other of the four client
  // lines has followed it. A map restart announces every client again with
  // a connect line and its userinfo, but says nothing of an unchanged
  // userinfo, so the GUID must be taken from the userinfo line itself.
  std::optional<int> connecting_;
  std::string omnibot_;
};

}  // namespace zarvo::monitor
