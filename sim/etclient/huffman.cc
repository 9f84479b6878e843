/*
 * Codes bytes as bit strings from a Huffman tree that reshapes itself as symbols are counted,
 * packing the bits low bit first. HuffCompress and HuffDecompress each start with an empty tree
 * and must teach it the same bytes in the same order, coding a byte before learning it.
 * MessageWriter and MessageReader share one tree instead, trained on first use and unchanged
 * afterwards, with ready-made codes for the writing side. The bit offset that PutBit and GetBit
 * advance is the position in the stream.
 */
#include "huffman.h"

#include <memory>

namespace etclient {
namespace {

// How often each byte value occurs in the engine's traffic: the fixed tree
// of netchan messages is the adaptive tree after learning byte 0 this many
// times, then byte 1, and so on (a fact of the protocol, the same in every
// id Tech 3 engine).
constexpr std::array<int, 256> kByteFrequencies = {
    250315, 41193, 6292,  7106, 3730,  3750, 6110,  23283, 33317, 6950, 7838, 9714, 9257, 17259,
    3949,   1778,  8288,  1604, 1590,  1663, 1100,  1213,  1238,  1134, 1749, 1059, 1246, 1149,
    1273,   4486,  2805,  3472, 21819, 1159, 1670,  1066,  1043,  1012, 1053, 1070, 1726, 888,
    1180,   850,   960,   780,  1752,  3296, 10630, 4514,  5881,  2685, 4650, 3837, 2093, 1867,
    2584,   1949,  1972,  940,  1134,  1788, 1670,  1206,  5719,  6128, 7222, 6654, 3710, 3795,
    1492,   1524,  2215,  1140, 1355,  971,  2180,  1248,  1328,  1195, 1770, 1078, 1264, 1266,
    1168,   965,   1155,  1186, 1347,  1228, 1529,  1600,  2617,  2048, 2546, 3275, 2410, 3585,
    2504,   2800,  2675,  6146, 3663,  2840, 14253, 3164,  2221,  1687, 3208, 2739, 3512, 4796,
    4091,   3515,  5288,  4016, 7937,  6031, 5360,  3924,  4892,  3743, 4566, 4807, 5852, 6400,
    6225,   8291,  23243, 7838, 7073,  8935, 5437,  4483,  3641,  5256, 5312, 5328, 5370, 3492,
    2458,   1694,  1821,  2121, 1916,  1149, 1516,  1367,  1236,  1029, 1258, 1104, 1245, 1006,
    1149,   1025,  1241,  952,  1287,  997,  1713,  1009,  1187,  879,  1099, 929,  1078, 951,
    1656,   930,   1153,  1030, 1262,  1062, 1214,  1060,  1621,  930,  1106, 912,  1034, 892,
    1158,   990,   1175,  850,  1121,  903,  1087,  920,   1144,  1056, 3462, 2240, 4397, 12136,
    7758,   1345,  1307,  3278, 1950,  886,  1023,  1112,  1077,  1042, 1061, 1071, 1484, 1001,
    1096,   915,   1052,  995,  1070,  876,  1111,  851,   1059,  805,  1112, 923,  1103, 817,
    1899,   1872,  976,   841,  1127,  956,  1159,  950,   7791,  954,  1289, 933,  1127, 3207,
    1020,   927,   1355,  768,  1040,  745,  952,   805,   1073,  740,  1013, 805,  1008, 796,
    996,    1057,  11457, 13504};

// The fixed tree of netchan messages and each byte's code, built once.
struct MessageTree {
  // Ties between equal weights are settled by the order of the adds, so the symbol order shapes
  // the codes as much as the counts do. Each count is above zero, so each byte has a leaf and
  // transmit needs no escape code here.
  MessageTree() {
    for (int symbol = 0; symbol < 256; ++symbol) {
      for (int n = 0; n < kByteFrequencies[static_cast<size_t>(symbol)]; ++n) {
        tree.add(static_cast<uint8_t>(symbol));
      }
    }
    for (int symbol = 0; symbol < 256; ++symbol) {
      std::vector<uint8_t> bits;
      size_t at = 0;
      tree.transmit(symbol, bits, at);
      for (size_t i = 0; i < at; ++i) {
        // GetBit advances the offset it is given, so it gets a copy and not the loop counter.
        size_t b = i;
        codes[static_cast<size_t>(symbol)].push_back(
            static_cast<uint8_t>(GetBit(bits.data(), bits.size(), b)));
      }
    }
  }
  AdaptiveHuffman tree;
  std::array<std::vector<uint8_t>, 256> codes;  // bits, root first
};

const MessageTree& messageTree() {
  // The first call pays for several hundred thousand adds; later ones return the same tree. It is
  // never deleted, so it stays valid during exit.
  static const auto* tree = new MessageTree();
  return *tree;
}

}  // namespace

void PutBit(std::vector<uint8_t>& out, size_t& bit, int value) {
  size_t byte = bit >> 3;
  if (out.size() <= byte) out.resize(byte + 1, 0);
  // Clearing at the first bit lets the OR below work on a byte that held something before. Bit 10,
  // for example, goes into byte 1 under mask 4.
  if ((bit & 7) == 0) out[byte] = 0;
  out[byte] = static_cast<uint8_t>(out[byte] | ((value & 1) << (bit & 7)));
  ++bit;
}

int GetBit(const uint8_t* in, size_t size, size_t& bit) {
  size_t byte = bit >> 3;
  // The offset moves even past the end, which is how past() notices raw bits read beyond the
  // message.
  int value = byte < size ? (in[byte] >> (bit & 7)) & 1 : 0;
  ++bit;
  return value;
}

// The lone escape leaf is root and list head at once, with weight 0 and no block slot; increment
// is not called on it.
AdaptiveHuffman::AdaptiveHuffman() {
  Node* nyt = &nodes_[static_cast<size_t>(used_nodes_++)];
  nyt->symbol = kNotYetTransmitted;
  root_ = list_head_ = leaf_[kNotYetTransmitted] = nyt;
}

// A slot is shared by all nodes of one weight, so a new leader is announced with one write. Freed
// slots are reused before fresh ones are taken.
AdaptiveHuffman::Node** AdaptiveHuffman::takeSlot() {
  if (free_slots_.empty()) return &slots_[static_cast<size_t>(used_slots_++)];
  Node** slot = free_slots_.back();
  free_slots_.pop_back();
  return slot;
}

void AdaptiveHuffman::freeSlot(Node** slot) { free_slots_.push_back(slot); }

// Moves whole subtrees, as the children stay with their nodes. Neither node may be an ancestor of
// the other, or the links would form a cycle.
void AdaptiveHuffman::swapInTree(Node* a, Node* b) {
  Node* parent_a = a->parent;
  Node* parent_b = b->parent;
  if (parent_a != nullptr) {
    (parent_a->left == a ? parent_a->left : parent_a->right) = b;
  } else {
    root_ = b;
  }
  if (parent_b != nullptr) {
    (parent_b->left == b ? parent_b->left : parent_b->right) = a;
  } else {
    root_ = a;
  }
  a->parent = parent_b;
  b->parent = parent_a;
}

void AdaptiveHuffman::swapInList(Node* a, Node* b) {
  Node* t = a->next;
  a->next = b->next;
  b->next = t;
  t = a->prev;
  a->prev = b->prev;
  b->prev = t;
  // For neighbours the exchange above leaves a node pointing at itself. With a before b, b->next
  // becomes b and is corrected to a here; the lines below then repair a->prev.
  if (a->next == a) a->next = b;
  if (b->next == b) b->next = a;
  if (a->next != nullptr) a->next->prev = a;
  if (b->next != nullptr) b->next->prev = b;
  if (a->prev != nullptr) a->prev->next = a;
  if (b->prev != nullptr) b->prev->next = b;
}

// Recursion climbs towards the root, whose null parent ends it. The list runs from low to high
// weight, and each block's slot names its highest node.
void AdaptiveHuffman::increment(Node* node) {
  if (node == nullptr) return;
  // Move the node to the top of its weight block before it leaves it.
  if (node->next != nullptr && node->next->weight == node->weight) {
    Node* leader = *node->head;
    // A parent can have the same weight as its child when the sibling is the escape leaf. Then
    // only the list order changes, since a tree swap would hang the parent under its own child.
    if (leader != node->parent) swapInTree(leader, node);
    swapInList(leader, node);
  }
  // The node is now the top of its block, so the one below inherits the lead; if none is left, the
  // slot goes back for reuse.
  if (node->prev != nullptr && node->prev->weight == node->weight) {
    *node->head = node->prev;
  } else {
    *node->head = nullptr;
    freeSlot(node->head);
  }
  ++node->weight;
  // The node enters the next block at its bottom, so that block's leader stands. In weights 3, 3,
  // 4 the upper 3 becomes 4 and joins the last node's block.
  if (node->next != nullptr && node->next->weight == node->weight) {
    node->head = node->next->head;
  } else {
    node->head = takeSlot();
    *node->head = node;
  }
  if (node->parent != nullptr) {
    increment(node->parent);
    // If the list swap above put the child over its equal-weight parent, the parent has now caught
    // up and is moved back above it, taking over the lead if the child had it.
    if (node->prev == node->parent) {
      swapInList(node, node->parent);
      if (*node->head == node) *node->head = node->parent;
    }
  }
}

void AdaptiveHuffman::add(uint8_t symbol) {
  if (leaf_[symbol] != nullptr) {
    increment(leaf_[symbol]);
    return;
  }
  // A new symbol: the not-yet-transmitted leaf becomes an internal node's
  // left child, the new leaf its right one.
  Node* inner = &nodes_[static_cast<size_t>(used_nodes_++)];
  // Each new symbol uses two nodes, so all 256 bytes need 1 + 2 * 256 = 513 of the 768.
  Node* leaf = &nodes_[static_cast<size_t>(used_nodes_++)];

  inner->symbol = kInternal;
  inner->weight = 1;
  inner->next = list_head_->next;
  if (list_head_->next != nullptr) {
    list_head_->next->prev = inner;
    // Inserted just above the escape leaf, the node is the lowest of any existing weight-1 block
    // and leaves its leader alone.
    if (list_head_->next->weight == 1) {
      inner->head = list_head_->next->head;
    } else {
      inner->head = takeSlot();
      *inner->head = inner;
    }
  } else {
    inner->head = takeSlot();
    *inner->head = inner;
  }
  list_head_->next = inner;
  inner->prev = list_head_;

  leaf->symbol = symbol;
  leaf->weight = 1;
  // The list now reads escape leaf, new leaf, inner node, so the parent ranks above its child.
  leaf->next = list_head_->next;
  if (list_head_->next != nullptr) {
    list_head_->next->prev = leaf;
    if (list_head_->next->weight == 1) {
      leaf->head = list_head_->next->head;
    } else {
      leaf->head = takeSlot();
      *leaf->head = inner;
    }
  } else {
    leaf->head = takeSlot();
    *leaf->head = leaf;
  }
  list_head_->next = leaf;
  leaf->prev = list_head_;
  leaf->left = leaf->right = nullptr;

  if (list_head_->parent != nullptr) {
    (list_head_->parent->left == list_head_ ? list_head_->parent->left
                                            : list_head_->parent->right) = inner;
  } else {
    root_ = inner;
  }
  inner->right = leaf;
  inner->left = list_head_;
  // Must be read before the next line overwrites the escape leaf's parent.
  inner->parent = list_head_->parent;
  list_head_->parent = leaf->parent = inner;
  leaf_[symbol] = leaf;
  // The inner node already counts the new leaf, so counting resumes one level up; for the first
  // symbol that is null and nothing happens.
  increment(inner->parent);
}

void AdaptiveHuffman::sendPath(const Node* node, const Node* child, std::vector<uint8_t>& out,
                               size_t& bit) const {
  // Climbing before writing puts the root's bit first, the order in which receive walks down.
  if (node->parent != nullptr) sendPath(node->parent, node, out, bit);
  if (child != nullptr) PutBit(out, bit, node->right == child ? 1 : 0);
}

void AdaptiveHuffman::transmit(int symbol, std::vector<uint8_t>& out, size_t& bit) const {
  const Node* leaf = leaf_[static_cast<size_t>(symbol)];
  if (leaf == nullptr) {
    // The escape leaf always exists, so this recurses once. In an empty tree its path has no bits,
    // and the first byte goes out as eight raw bits.
    transmit(kNotYetTransmitted, out, bit);
    for (int i = 7; i >= 0; --i) PutBit(out, bit, (symbol >> i) & 1);
    return;
  }
  sendPath(leaf, nullptr, out, bit);
}

int AdaptiveHuffman::receive(const uint8_t* in, size_t size, size_t& bit) const {
  const Node* node = root_;
  // With only the escape leaf in the tree the loop does not run, and the escape symbol is returned
  // without using a bit.
  while (node != nullptr && node->symbol == kInternal) {
    if ((bit >> 3) >= size) return -1;
    node = GetBit(in, size, bit) != 0 ? node->right : node->left;
  }
  return node == nullptr ? -1 : node->symbol;
}

std::vector<uint8_t> HuffCompress(std::string_view plain) {
  auto huff = std::make_unique<AdaptiveHuffman>();
  std::vector<uint8_t> out = {static_cast<uint8_t>((plain.size() >> 8) & 0xff),
                              static_cast<uint8_t>(plain.size() & 0xff)};
  // Codes start after the two length bytes, which hold up to 65535; a length of 300 is stored as
  // 1, 44.
  size_t bit = 16;
  for (char c : plain) {
    auto symbol = static_cast<uint8_t>(c);
    // Send first, learn second: the decoder can only know the tree as it stood before this byte.
    huff->transmit(symbol, out, bit);
    huff->add(symbol);
  }
  // The engine counts one byte past the last bit.
  out.resize((bit + 8) >> 3, 0);
  return out;
}

std::optional<std::string> HuffDecompress(const uint8_t* in, size_t size) {
  if (size < 2) return std::nullopt;
  size_t length = static_cast<size_t>(in[0]) * 256 + in[1];
  auto huff = std::make_unique<AdaptiveHuffman>();
  std::string out;
  size_t bit = 16;
  while (out.size() < length) {
    int symbol = huff->receive(in, size, bit);
    if (symbol < 0) return std::nullopt;
    if (symbol == AdaptiveHuffman::kNotYetTransmitted) {
      // GetBit would supply zeros past the end, so all eight raw bits must be present before they
      // are read.
      if (bit + 8 > size * 8) return std::nullopt;
      symbol = 0;
      for (int i = 0; i < 8; ++i) symbol = (symbol << 1) | GetBit(in, size, bit);
    }
    out.push_back(static_cast<char>(symbol));
    huff->add(static_cast<uint8_t>(symbol));
  }
  return out;
}

void MessageWriter::writeBits(uint32_t value, int bits) {
  // Shifting a 32-bit value by 32 is undefined, so a full-width value skips the mask.
  if (bits < 32) value &= (1u << bits) - 1;
  int odd = bits & 7;
  for (int i = 0; i < odd; ++i) {
    PutBit(data_, bit_, static_cast<int>(value & 1));
    value >>= 1;
  }
  const MessageTree& tree = messageTree();
  // A 10-bit value has sent 2 raw bits by now and sends its other 8 as one code.
  for (int i = odd; i < bits; i += 8) {
    for (uint8_t b : tree.codes[value & 0xff]) PutBit(data_, bit_, b);
    value >>= 8;
  }
}

void MessageWriter::writeString(std::string_view s) {
  for (char c : s) writeByte(static_cast<uint8_t>(c));
  writeByte(0);
}

std::vector<uint8_t> MessageWriter::bytes() const {
  std::vector<uint8_t> out = data_;
  // After 16 bits this gives 3 bytes. Without the extra one, past() would be true for a reader
  // that had consumed exactly the whole message.
  out.resize((bit_ >> 3) + 1, 0);
  return out;
}

int32_t MessageReader::readBits(int bits, bool is_signed) {
  uint32_t value = 0;
  int odd = bits & 7;
  for (int i = 0; i < odd; ++i) {
    value |= static_cast<uint32_t>(GetBit(data_, size_, bit_)) << i;
  }
  const AdaptiveHuffman& tree = messageTree().tree;
  for (int i = odd; i < bits; i += 8) {
    int symbol = tree.receive(data_, size_, bit_);
    // Symbol 256, the escape code, is not a byte either and ends the message the same way.
    if (symbol < 0 || symbol > 255) {
      // Past the end: mark it so the readers answer -1.
      bit_ = (size_ + 1) * 8;
      symbol = 0;
    }
    value |= static_cast<uint32_t>(symbol) << i;
  }
  // A 10-bit 0x3ff has bit 9 set, so the upper 22 bits are filled and the result is -1.
  if (is_signed && bits < 32 && (value & (1u << (bits - 1))) != 0) {
    value |= ~((1u << bits) - 1);
  }
  return static_cast<int32_t>(value);
}

int MessageReader::readByte() {
  int c = readBits(8) & 0xff;
  return past() ? -1 : c;
}

int MessageReader::readShort() {
  // A stored 0xffff also reads as -1, so only past() tells it from the end of the message.
  int c = static_cast<int16_t>(readBits(16));
  return past() ? -1 : c;
}

int32_t MessageReader::readLong() {
  int32_t c = readBits(32);
  return past() ? -1 : c;
}

std::string MessageReader::readString(size_t limit) {
  std::string out;
  // The limit counts the terminating zero, so 8192 allows 8191 characters; the rest of a longer
  // string stays unread.
  while (out.size() + 1 < limit) {
    int c = readByte();
    if (c <= 0) break;
    out.push_back(c == '%' ? '.' : static_cast<char>(c));
  }
  return out;
}

}  // namespace etclient
