// Parses any bytes as a status answer and reads the game tables from the
// result: a parsed status holds only valid UTF-8 and no more players than
// the payload has lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "etproto/game.h"
#include "etproto/status.h"
#include "etproto/text.h"

using namespace zarvo::etproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  zarvo::Result<Status> status = ParseStatus(payload);
  if (!status) return 0;
  size_t lines = 0;
  for (char c : payload) lines += c == '\n';
  if (status->players.size() > lines) std::abort();
  for (const auto& [key, value] : status->cvars) {
    if (!zarvo::validUTF8(key) || !zarvo::validUTF8(value)) std::abort();
  }
  for (const StatusPlayer& player : status->players) {
    if (!zarvo::validUTF8(player.name)) std::abort();
    if (StripColors(player.name).size() > player.name.size()) std::abort();
  }
  Mod mod = ModOf(status->cvars);
  if (mod.id.empty()) std::abort();
  if (mod.id == "etmain" && mod.name != "Vanilla ET") std::abort();
  Gametype gametype = GametypeOf(status->cvars);
  if (gametype.name.empty()) std::abort();
  auto p = status->cvars.find("P");
  if (p != status->cvars.end()) {
    std::vector<SlotTeam> teams = SlotTeams(p->second);
    if (teams.size() > p->second.size()) std::abort();
  }
  return 0;
}
