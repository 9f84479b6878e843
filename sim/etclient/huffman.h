// The id Tech 3 adaptive Huffman coder as ET: Legacy uses it, and the bit
// streams of its network messages.
//
// Two uses, one algorithm:
//  - the connect packet's userinfo is compressed with a fresh adaptive
//    tree that learns each byte as it goes (HuffCompress/HuffDecompress:
//    two bytes of length, then the codes, bits filled from the low bit of
//    each byte up);
//  - every netchan message is coded with one fixed tree, the adaptive tree
//    after learning a table of byte frequencies once at start
//    (MessageWriter/MessageReader).
// The trees must come out exactly as the engine's: the engine's order of
// node swaps decides every code, so AdaptiveHuffman follows it step by
// step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace etclient {

class AdaptiveHuffman {
 public:
  static constexpr int kNotYetTransmitted = 256;
  static constexpr int kInternal = 257;

  AdaptiveHuffman();
  AdaptiveHuffman(const AdaptiveHuffman&) = delete;
  AdaptiveHuffman& operator=(const AdaptiveHuffman&) = delete;

  // One more occurrence of `symbol`: a new leaf the first time, then the
  // weights go up and nodes trade places to keep the sibling property.
  void add(uint8_t symbol);
  // Appends the code of `symbol` at bit `bit` of `out` (growing it): the
  // not-yet-transmitted code and the eight bits of the symbol, high bit
  // first, when the tree has not seen it.
  void transmit(int symbol, std::vector<uint8_t>& out, size_t& bit) const;
  // Reads one code at bit `bit` of `in`: the symbol (kNotYetTransmitted
  // included), or -1 when the bits run out.
  int receive(const uint8_t* in, size_t size, size_t& bit) const;

 private:
  struct Node {
    Node* left = nullptr;
    Node* right = nullptr;
    Node* parent = nullptr;
    Node* next = nullptr;  // the list of nodes by rank
    Node* prev = nullptr;
    Node** head = nullptr;  // slot naming the leader of this node's weight block
    int weight = 0;
    int symbol = 0;
  };
  Node** takeSlot();
  void freeSlot(Node** slot);
  void swapInTree(Node* a, Node* b);
  static void swapInList(Node* a, Node* b);
  void increment(Node* node);
  void sendPath(const Node* node, const Node* child, std::vector<uint8_t>& out, size_t& bit) const;

  std::array<Node, 768> nodes_;
  int used_nodes_ = 0;
  std::array<Node*, 768> slots_{};
  int used_slots_ = 0;
  std::vector<Node**> free_slots_;
  Node* root_ = nullptr;
  Node* list_head_ = nullptr;  // the not-yet-transmitted node, lowest rank
  std::array<Node*, 257> leaf_{};
};

// One bit at `bit` of `out`, growing it; a byte is cleared when its first
// bit is written.
void PutBit(std::vector<uint8_t>& out, size_t& bit, int value);
// The bit at `bit`, 0 past the end.
int GetBit(const uint8_t* in, size_t size, size_t& bit);

// The connect packet's compression: two bytes of length (high first), then
// each byte coded by a tree that learns it.
std::vector<uint8_t> HuffCompress(std::string_view plain);
// The inverse; nullopt when the bits run out before the length said.
std::optional<std::string> HuffDecompress(const uint8_t* in, size_t size);

// A netchan message being written: the bit stream of MSG_WriteBits over the
// fixed tree.
class MessageWriter {
 public:
  // The low `bits` bits of value (1..32): the odd bits raw, low first, then
  // each byte by its code.
  void writeBits(uint32_t value, int bits);
  void writeByte(int c) { writeBits(static_cast<uint32_t>(c), 8); }
  void writeShort(int c) { writeBits(static_cast<uint32_t>(c), 16); }
  void writeLong(int32_t c) { writeBits(static_cast<uint32_t>(c), 32); }
  // The text and its terminating zero.
  void writeString(std::string_view s);
  // The bytes so far: as the engine counts them, one past the byte holding
  // the last bit.
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> data_;
  size_t bit_ = 0;
};

// A netchan message being read, from a bit offset.
class MessageReader {
 public:
  MessageReader(const uint8_t* data, size_t size, size_t bit = 0)
      : data_(data), size_(size), bit_(bit) {}
  // `bits` bits (1..32); sign-extended when `is_signed`.
  int32_t readBits(int bits, bool is_signed = false);
  // -1 once the message is read past its end, as the engine's readers.
  int readByte();
  int readShort();
  int32_t readLong();
  // Up to the zero; '%' becomes '.' as the engine does.
  std::string readString(size_t limit = 8192);
  // Whether a read went past the end.
  bool past() const { return (bit_ >> 3) + 1 > size_; }
  size_t bit() const { return bit_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t bit_;
};

}  // namespace etclient
