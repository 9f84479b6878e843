/*
 * Computes the checksums a client reports for its pk3 files and formats them as command arguments.
 * ReadPk3 takes names, CRCs and sizes from a zip's central directory without unpacking anything,
 * PureChecksum hashes the CRCs behind the feed through BlockChecksum, and PureCommandArgs joins
 * the finished numbers. Words are assembled byte by byte as little-endian, so the results do not
 * depend on the host's byte order.
 */
#include "pure.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

namespace etclient {
namespace {

// n must be 1 to 31, as a shift by 32 is undefined; the tables below stay within 3 to 19.
uint32_t md4Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One 64-byte block of MD4 (RFC 1320) into the state.
void md4Block(std::array<uint32_t, 4>& state, const uint8_t* block) {
  std::array<uint32_t, 16> x{};
  for (size_t i = 0; i < 16; ++i) {
    x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  auto f = [](uint32_t u, uint32_t v, uint32_t w) { return (u & v) | (~u & w); };
  auto g = [](uint32_t u, uint32_t v, uint32_t w) { return (u & v) | (u & w) | (v & w); };
  auto h = [](uint32_t u, uint32_t v, uint32_t w) { return u ^ v ^ w; };
  constexpr std::array<int, 4> kShift1 = {3, 7, 11, 19};
  for (size_t i = 0; i < 16; ++i) {
    // Each step replaces one word and renames the four, so after 16 steps every name is back in
    // its starting role for the next round.
    uint32_t t = a + f(b, c, d) + x[i];
    a = d;
    d = c;
    c = b;
    b = md4Rotate(t, kShift1[i % 4]);
  }
  constexpr std::array<int, 4> kShift2 = {3, 5, 9, 13};
  constexpr std::array<size_t, 16> kOrder2 = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  for (size_t i = 0; i < 16; ++i) {
    uint32_t t = a + g(b, c, d) + x[kOrder2[i]] + 0x5a827999u;
    a = d;
    d = c;
    c = b;
    b = md4Rotate(t, kShift2[i % 4]);
  }
  constexpr std::array<int, 4> kShift3 = {3, 9, 11, 15};
  constexpr std::array<size_t, 16> kOrder3 = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (size_t i = 0; i < 16; ++i) {
    uint32_t t = a + h(b, c, d) + x[kOrder3[i]] + 0x6ed9eba1u;
    a = d;
    d = c;
    c = b;
    b = md4Rotate(t, kShift3[i % 4]);
  }
  // Adding to the incoming state chains the blocks, so they must be processed in order.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Does no bounds check: the caller must ensure that four bytes exist at the offset.
uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

uint32_t le16(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}

}  // namespace

uint32_t BlockChecksum(const uint8_t* data, size_t size) {
  std::array<uint32_t, 4> state = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  size_t whole = size - size % 64;
  for (size_t at = 0; at < whole; at += 64) md4Block(state, data + at);
  // The tail, the 0x80 marker, zeros and the length in bits.
  std::array<uint8_t, 128> tail{};
  size_t rest = size - whole;
  if (rest > 0) std::memcpy(tail.data(), data + whole, rest);
  tail[rest] = 0x80;
  // The marker and the 8-byte length must fit behind the tail: 55 left-over bytes fill one block
  // exactly, 56 need a second.
  size_t padded = rest + 1 + 8 <= 64 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (size_t i = 0; i < 8; ++i) tail[padded - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t at = 0; at < padded; at += 64) md4Block(state, tail.data() + at);
  return state[0] ^ state[1] ^ state[2] ^ state[3];
}

std::optional<Pk3Listing> ReadPk3(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The end-of-central-directory record: its signature, searched from the
  // end past any comment.
  if (zip.size() < 22) return std::nullopt;
  size_t end = std::string::npos;
  // The record has 22 fixed bytes, so the search starts at the last place it could fit.
  for (size_t at = zip.size() - 22;; --at) {
    if (le32(zip, at) == 0x06054b50u) {
      end = at;
      break;
    }
    // Stops once a comment would exceed its 16-bit length, and at 0 before the unsigned offset
    // wraps.
    if (at == 0 || zip.size() - at > 22 + 65535) break;
  }
  if (end == std::string::npos) return std::nullopt;
  uint32_t count = le16(zip, end + 10);
  size_t at = le32(zip, end + 16);
  Pk3Listing out;
  for (uint32_t i = 0; i < count; ++i) {
    // The 46 fixed bytes of an entry must be present before its fields are read; a wrong signature
    // rejects the whole file.
    if (at + 46 > zip.size() || le32(zip, at) != 0x02014b50u) return std::nullopt;
    Pk3Listing::Entry e;
    e.crc = le32(zip, at + 16);
    e.size = le32(zip, at + 24);
    size_t name_len = le16(zip, at + 28);
    size_t extra_len = le16(zip, at + 30);
    size_t comment_len = le16(zip, at + 32);
    if (at + 46 + name_len > zip.size()) return std::nullopt;
    e.name = zip.substr(at + 46, name_len);
    out.entries.push_back(std::move(e));
    // The variable parts decide where the next entry starts. A skip beyond the file is caught by
    // the check at the top of the next pass.
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

int32_t PureChecksum(const Pk3Listing& pak, int32_t feed) {
  std::vector<uint8_t> words;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) words.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The feed goes first, so the same pak gives a different checksum for each feed.
  put(static_cast<uint32_t>(feed));
  for (const Pk3Listing::Entry& e : pak.entries) {
    // Directory order is kept, since the hash depends on it. A pak with no non-empty files hashes
    // the feed alone.
    if (e.size > 0) put(e.crc);
  }
  return static_cast<int32_t>(BlockChecksum(words.data(), words.size()));
}

std::string PureCommandArgs(int32_t cgame, const std::vector<int32_t>& paks, int32_t feed) {
  // The same number is written twice, once for cgame and once for ui.
  std::string out = std::to_string(cgame) + " " + std::to_string(cgame) + " @";
  int32_t sum = feed;
  for (int32_t p : paks) {
    out += " " + std::to_string(p);
    sum ^= p;
  }
  // With feed 5 and paks 3 and 6 the sum goes 5, 6, 0, and the count 2 makes it 2.
  sum ^= static_cast<int32_t>(paks.size());
  return out + " " + std::to_string(sum);
}

}  // namespace etclient
