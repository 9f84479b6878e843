// The receiving half of ET: Legacy's netchan as a client sees it: each
// packet a 4-byte little-endian sequence, its high bit set on a fragment of
// a message too long for one packet (then a 2-byte start and a 2-byte
// length follow); fragments come in order, all with the message's
// sequence, and the one shorter than 1300 bytes ends it (a message of an
// exact multiple of 1300 ends with an empty one). Packets older than the
// last message are dropped; a fragment that is not the next one is
// dropped too, and the server sends it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace etclient {

inline constexpr size_t kFragmentSize = 1300;
inline constexpr size_t kMaxMessageSize = 32768;

struct NetchanMessage {
  int32_t sequence = 0;
  std::vector<uint8_t> data;  // after the header
};

class NetchanReceiver {
 public:
  // A whole message when `packet` completes one; nothing for a fragment
  // that does not end its message, a stale or repeated packet, or a
  // malformed one.
  std::optional<NetchanMessage> accept(const uint8_t* packet, size_t size);
  // The sequence of the last whole message: what the client acknowledges.
  int32_t incoming() const { return incoming_; }
  // A new connection: sequences start again.
  void reset() { *this = NetchanReceiver(); }

 private:
  int32_t incoming_ = 0;
  int32_t fragment_sequence_ = 0;
  std::vector<uint8_t> fragments_;
};

// The xor that hides a netchan message past its first `start` bytes (4 from
// the server, 12 from the client): the key starts as `key` (the challenge
// xored with the message's sequence from the server; with the server id
// and the acknowledged message from the client) and takes in, byte after
// byte, the characters of `text`, the last reliable command of the other
// side that this message acknowledges (characters above 127 and '%' count
// as '.'), shifted left by the byte's parity. Applied twice it undoes
// itself.
void XorMessage(std::vector<uint8_t>& data, size_t start, uint8_t key, const std::string& text);

}  // namespace etclient
