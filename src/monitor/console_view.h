// What the game's console tells that its network answers do not: the GUID
// of each client slot, the bot system's version, and the clients as they
// connect. The monitor feeds it every console line under its console lock
// and tells its subscribers of each connection.
//
//   ConsoleView view;
//   view.Line("ClientConnect: 4");
//   std::optional<Connect> c = view.Line("Userinfo: \\cl_guid\\ABCD\\ip\\1.2.3.4:27960");
//   view.guids().at(4) == "ABCD";  c->address == "1.2.3.4:27960"
//
// Not thread-safe: the owner serializes every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "monitor/player.h"

namespace zarvo::monitor {

// A client connecting, as the console announces it: "ClientConnect: N"
// followed at once by the client's "Userinfo: ..." line.
struct Connect {
  int slot = -1;
  std::string address;  // the userinfo's "ip" as the game shows it ("1.2.3.4:27960"); may be empty
  std::string guid;     // the userinfo's cl_guid; may be empty

  friend bool operator==(const Connect&, const Connect&) = default;
};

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
  // Any other line that begins with "Client" ends a connection's
  // announcement. A line whose slot is not an integer changes no GUID.
  // Returns the connection a "Userinfo: " line right after a
  // "ClientConnect: " line of a slot 0 or above completes.
  std::optional<Connect> Line(std::string_view line);

  const GUIDs& guids() const { return guids_; }
  // The bot system's version, or empty until announced.
  const std::string& omnibot() const { return omnibot_; }

 private:
  void clientConnect(std::string_view rest);
  std::optional<Connect> userinfo(std::string_view rest);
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
