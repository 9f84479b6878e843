// The pure-server check of ET: Legacy as a client answers it: after each
// gamestate the client sends `cp <serverId> <cgame> <ui> @ <paks...> <n>`,
// where each number is a pak's pure checksum: MD4 over the gamestate's
// checksum feed and the CRC-32 of every non-empty file of the pk3 (as the
// zip's central directory lists them), its four words xored together. The
// cgame and ui numbers are those of the pak holding the game's cgame and
// ui modules; the last number is the feed xored with every pak checksum
// and with their count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace etclient {

// The engine's block checksum: MD4 of the bytes, its four little-endian
// words xored.
uint32_t BlockChecksum(const uint8_t* data, size_t size);

// A pk3 as the pure check sees it: the CRC-32 of each file in central
// directory order (empty files included, with their size) and the names.
struct Pk3Listing {
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;
  };
  std::vector<Entry> entries;
};

// Reads the central directory of a zip file; nullopt when it is not one.
std::optional<Pk3Listing> ReadPk3(const std::string& path);

// The pure checksum of a pak for the feed, as a signed number the way the
// engine prints it.
int32_t PureChecksum(const Pk3Listing& pak, int32_t feed);

// The `cp` command's arguments after the server id: `cgame` is the pure
// checksum of the pak holding the cgame module (and the ui), `paks` those
// of every pak the client has loaded.
std::string PureCommandArgs(int32_t cgame, const std::vector<int32_t>& paks, int32_t feed);

}  // namespace etclient
