/*
 * Converts between bytes and unpadded base64 text with a small bit buffer. Encoding shifts in 8
 * bits per byte and takes out 6 per digit; decoding does the reverse. Both directions draw on the
 * same digit strings: the encoder indexes them, the decoder uses a table inverted from them.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace zarvo {

namespace {

constexpr std::string_view kStandardDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURLDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view digitsOf(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? kStandardDigits : kURLDigits;
}

// Digit values by character; -1 for characters outside the alphabet.
std::array<int8_t, 256> valuesOf(Base64Alphabet alphabet) {
  std::array<int8_t, 256> values;
  values.fill(-1);
  std::string_view digits = digitsOf(alphabet);
  for (size_t i = 0; i < digits.size(); ++i) {
    // The cast matters where char is signed: a negative index would fall outside the table.
    values[static_cast<unsigned char>(digits[i])] = static_cast<int8_t>(i);
  }
  return values;
}

}  // namespace

std::string encodeBase64(std::string_view bytes, Base64Alphabet alphabet) {
  std::string_view digits = digitsOf(alphabet);
  std::string out;
  // Rounds 4n/3 up, the exact text length: 1 byte gives 2, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t bits = 0;
  int count = 0;  // bits waiting in `bits`
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += digits[(bits >> count) & 0x3f];
    }
  }
  // Pads the last bits with zeros on the right. For "f" (01100110) the loop emits 25, "Z"; the
  // remaining 10 becomes 100000, which is 32, "g".
  if (count > 0) out += digits[(bits << (6 - count)) & 0x3f];
  return out;
}

std::optional<std::string> decodeBase64(std::string_view text, Base64Alphabet alphabet) {
  // A single character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  static const std::array<int8_t, 256> kStandardValues = valuesOf(Base64Alphabet::kStandard);
  static const std::array<int8_t, 256> kURLValues = valuesOf(Base64Alphabet::kURL);
  const std::array<int8_t, 256>& values =
      alphabet == Base64Alphabet::kStandard ? kStandardValues : kURLValues;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    int value = values[c];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  // Only the canonical text of some bytes is accepted: the bits left over
  // must be zero.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace zarvo
