// The pure parts of the test client: the adaptive Huffman coder, the
// message bit streams over the fixed tree, and the pure check's checksums.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "huffman.h"
#include "netchan.h"
#include "pure.h"

namespace etclient {
namespace {

std::vector<uint8_t> bytesOf(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Worked by hand from the coder's rules: a new byte is the
// not-yet-transmitted code (empty while the tree is only that node, then
// "0") and its eight bits high first; a known byte is its path ("1" for
// the right child); bits fill each byte from the low end; the engine counts
// one byte past the last bit.
TEST(AdaptiveHuffmanTest, KnownEncodings) {
  EXPECT_EQ(HuffCompress("a"), bytesOf({0x00, 0x01, 0x86, 0x00}));
  EXPECT_EQ(HuffCompress("aa"), bytesOf({0x00, 0x02, 0x86, 0x01}));
  EXPECT_EQ(HuffCompress("ab"), bytesOf({0x00, 0x02, 0x86, 0x8c, 0x00}));
}

// Round trips through the adaptive coder: the node swaps of many repeated
// and new symbols, the whole byte range, a userinfo as connect sends it.
TEST(AdaptiveHuffmanTest, RoundTrips) {
  std::mt19937 rng(7);
  std::string skewed;
  for (int i = 0; i < 5000; ++i) {
    int r = static_cast<int>(rng() % 100);
    skewed.push_back(static_cast<char>(r < 60 ? 'e' : r < 90 ? 'a' + r % 7 : rng() % 256));
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(255 - i));
  const std::string userinfo =
      "\"\\cl_guid\\0123456789ABCDEF0123456789ABCDEF\\name\\^1red ^7player\\rate\\25000"
      "\\protocol\\84\\qport\\1234\\challenge\\-123456789\"";
  for (const std::string& plain : {std::string(), std::string("x"), skewed, all, userinfo}) {
    std::vector<uint8_t> packed = HuffCompress(plain);
    std::optional<std::string> back = HuffDecompress(packed.data(), packed.size());
    ASSERT_TRUE(back.has_value()) << plain.size();
    EXPECT_EQ(*back, plain);
  }
  // Cut short, the stream is refused rather than read past its end.
  std::vector<uint8_t> packed = HuffCompress(userinfo);
  EXPECT_FALSE(HuffDecompress(packed.data(), packed.size() / 2).has_value());
}

// The fixed tree: a message written is read back field by field, with the
// odd bit counts, signs, strings and the engine's -1 past the end; and
// byte 0, by far the most frequent, codes shorter than a rare byte.
TEST(MessageStreamTest, WritesAndReadsBack) {
  MessageWriter w;
  w.writeLong(-1);
  w.writeLong(123456789);
  w.writeBits(5, 3);
  w.writeBits(0x3ff, 10);
  w.writeBits(static_cast<uint32_t>(-2), 13);
  w.writeByte(200);
  w.writeShort(-300);
  w.writeString("chat \"^1red^7: 100%\"");
  std::vector<uint8_t> bytes = w.bytes();

  MessageReader r(bytes.data(), bytes.size());
  EXPECT_EQ(r.readLong(), -1);
  EXPECT_EQ(r.readLong(), 123456789);
  EXPECT_EQ(r.readBits(3), 5);
  EXPECT_EQ(r.readBits(10), 0x3ff);
  EXPECT_EQ(r.readBits(13, true), -2);
  EXPECT_EQ(r.readByte(), 200);
  EXPECT_EQ(r.readShort(), -300);
  EXPECT_EQ(r.readString(), "chat \"^1red^7: 100.\"");  // '%' is read as '.'
  EXPECT_FALSE(r.past());
  EXPECT_EQ(r.readLong(), -1);
  EXPECT_TRUE(r.past());

  MessageWriter zero, rare;
  zero.writeByte(0);
  rare.writeByte(247);
  EXPECT_LT(zero.bytes().size() * 8, 8u + 8u);
  EXPECT_LE(zero.bytes().size(), rare.bytes().size());
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Messages of a real ET: Legacy 2.85 server to this client, as they came:
// the fixed tree and the xor must read them as the engine wrote them. The
// first is an empty message (acknowledgement 0, then the end); the second
// a snapshot, sequence 6, hidden with the challenge and the `cp` command
// the server acknowledges in it.
TEST(MessageStreamTest, ReadsARealServersMessages) {
  std::vector<uint8_t> empty = fromHex("aa15");
  MessageReader r(empty.data(), empty.size());
  EXPECT_EQ(r.readLong(), 0);
  EXPECT_EQ(r.readByte(), 8);  // svc_EOF
  MessageWriter w;
  w.writeLong(0);
  w.writeByte(8);
  EXPECT_EQ(w.bytes(), empty);

  std::vector<uint8_t> snapshot = fromHex(
      "5bfd8fc1deb4e6e5b4e0ec888c8c7e6c904e7e12d7446dea8507a67d22806a9e61ab5dfe71fab2ae7f1512ca08"
      "f0dbd5d10bc929699787dbecadf8ff3e144c18f9939363731091da53ad3116b0e07e");
  const int32_t challenge = -1049179156;
  XorMessage(snapshot, 4, static_cast<uint8_t>(challenge ^ 6),
             "cp 188 -522776167 -522776167 @ -522776167 -1442950810 -253263062");
  MessageReader s(snapshot.data(), snapshot.size());
  EXPECT_EQ(s.readLong(), 1);     // the `cp`, our command 1, acknowledged
  EXPECT_EQ(s.readByte(), 7);     // svc_snapshot
  EXPECT_EQ(s.readLong(), 4700);  // its server time, 4.7 s after the start
}

// A packet of the netchan: the sequence (high bit: a fragment, with its
// start and length) and the bytes.
std::vector<uint8_t> netchanPacket(uint32_t sequence, const std::vector<uint8_t>& body,
                                   std::optional<size_t> fragment_start = std::nullopt) {
  if (fragment_start) sequence |= 0x80000000u;
  std::vector<uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sequence >> (8 * i)));
  if (fragment_start) {
    for (size_t v : {*fragment_start, body.size()}) {
      out.push_back(static_cast<uint8_t>(v & 0xff));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Fragments are joined in order; a lost one drops what follows until the
// server sends the message again; a message of exactly 1300 bytes ends with
// an empty fragment; old and repeated sequences are dropped.
TEST(NetchanTest, ReassemblesFragments) {
  std::vector<uint8_t> big(2 * kFragmentSize + 17);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  auto piece = [&](size_t from, size_t n) {
    return std::vector<uint8_t>(big.begin() + static_cast<long>(from),
                                big.begin() + static_cast<long>(from + n));
  };
  NetchanReceiver rx;
  auto feed = [&](const std::vector<uint8_t>& p) { return rx.accept(p.data(), p.size()); };

  EXPECT_FALSE(feed(netchanPacket(5, piece(0, kFragmentSize), 0)));
  // The third fragment before the second: dropped, the first is kept.
  EXPECT_FALSE(feed(netchanPacket(5, piece(2 * kFragmentSize, 17), 2 * kFragmentSize)));
  EXPECT_FALSE(feed(netchanPacket(5, piece(kFragmentSize, kFragmentSize), kFragmentSize)));
  std::optional<NetchanMessage> whole =
      feed(netchanPacket(5, piece(2 * kFragmentSize, 17), 2 * kFragmentSize));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->sequence, 5);
  EXPECT_EQ(whole->data, big);
  EXPECT_EQ(rx.incoming(), 5);

  EXPECT_FALSE(feed(netchanPacket(5, {1, 2, 3}))) << "repeated";
  EXPECT_FALSE(feed(netchanPacket(4, {1, 2, 3}))) << "old";
  std::optional<NetchanMessage> plain = feed(netchanPacket(7, {1, 2, 3}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data, bytesOf({1, 2, 3}));

  EXPECT_FALSE(feed(netchanPacket(8, piece(0, kFragmentSize), 0)));
  whole = feed(netchanPacket(8, {}, kFragmentSize));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data, piece(0, kFragmentSize));
  // A length past the packet's end is refused.
  std::vector<uint8_t> lying = netchanPacket(9, {1, 2}, 0);
  lying[6] = 200;
  EXPECT_FALSE(rx.accept(lying.data(), lying.size()));
}

// MD4 against RFC 1320's vectors, as the engine folds the digest: its four
// little-endian words xored.
TEST(PureCheckTest, BlockChecksumIsFoldedMd4) {
  const std::string abc = "abc";
  EXPECT_EQ(BlockChecksum(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), 0x5da10e2eu);
  const std::string digits =
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  EXPECT_EQ(BlockChecksum(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
            0xe5c1f1acu);
}

// The pure checksum counts only non-empty files, after the feed; the `cp`
// arguments end with the feed xored with every pak and their count.
TEST(PureCheckTest, ChecksumsAndCommand) {
  Pk3Listing pak;
  pak.entries = {{"a.cfg", 0x11223344u, 10}, {"cgame.mp.x86_64.so", 0, 0}, {"b", 0x55u, 1}};
  Pk3Listing without_empty;
  without_empty.entries = {pak.entries[0], pak.entries[2]};
  EXPECT_EQ(PureChecksum(pak, 99), PureChecksum(without_empty, 99));
  EXPECT_NE(PureChecksum(pak, 99), PureChecksum(pak, 100));
  const uint8_t words[] = {99, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x55, 0, 0, 0};
  EXPECT_EQ(PureChecksum(pak, 99), static_cast<int32_t>(BlockChecksum(words, sizeof words)));

  EXPECT_EQ(PureCommandArgs(7, {7, -3}, 100), "7 7 @ 7 -3 " + std::to_string(100 ^ 7 ^ -3 ^ 2));
}

}  // namespace
}  // namespace etclient
