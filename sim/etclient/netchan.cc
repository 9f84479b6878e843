/*
 * Turns received packets into whole messages and removes their xor mask. The receiver's last
 * accepted sequence filters stale packets, while fragments gather in a buffer tied to one sequence
 * until a short one completes it.
 */
#include "netchan.h"

namespace etclient {

std::optional<NetchanMessage> NetchanReceiver::accept(const uint8_t* packet, size_t size) {
  if (size < 4) return std::nullopt;
  uint32_t raw = static_cast<uint32_t>(packet[0]) | static_cast<uint32_t>(packet[1]) << 8 |
                 static_cast<uint32_t>(packet[2]) << 16 | static_cast<uint32_t>(packet[3]) << 24;
  bool fragment = (raw & 0x80000000u) != 0;
  auto sequence = static_cast<int32_t>(raw & 0x7fffffffu);
  if (sequence <= incoming_) return std::nullopt;  // old or repeated
  if (!fragment) {
    incoming_ = sequence;
    return NetchanMessage{sequence, std::vector<uint8_t>(packet + 4, packet + size)};
  }
  if (size < 8) return std::nullopt;
  size_t start = static_cast<size_t>(packet[4]) | static_cast<size_t>(packet[5]) << 8;
  size_t length = static_cast<size_t>(packet[6]) | static_cast<size_t>(packet[7]) << 8;
  // A newer sequence discards whatever was gathered of an unfinished message.
  if (sequence != fragment_sequence_) {
    fragment_sequence_ = sequence;
    fragments_.clear();
  }
  if (start != fragments_.size()) return std::nullopt;  // one was lost: wait for it again
  if (8 + length > size || fragments_.size() + length > kMaxMessageSize) return std::nullopt;
  fragments_.insert(fragments_.end(), packet + 8, packet + 8 + length);
  if (length == kFragmentSize) return std::nullopt;
  incoming_ = sequence;
  NetchanMessage whole{sequence, {}};
  // The swap hands over the bytes and leaves the buffer empty for the next message.
  whole.data.swap(fragments_);
  return whole;
}

void XorMessage(std::vector<uint8_t>& data, size_t start, uint8_t key, const std::string& text) {
  size_t index = 0;
  for (size_t i = start; i < data.size(); ++i) {
    if (index >= text.size()) index = 0;
    // With an empty text c stays 0, so the key never changes.
    unsigned char c = index < text.size() ? static_cast<unsigned char>(text[index]) : 0;
    if (c > 127 || c == '%') c = '.';
    // The key depends on text and position, not on the data, so the same call reverses the mask.
    key = static_cast<uint8_t>(key ^ (c << (i & 1)));
    ++index;
    data[i] ^= key;
  }
}

}  // namespace etclient
