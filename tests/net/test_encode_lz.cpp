// The LZ format of transfer chunks, CRC-32 and the machine digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/net_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies into an allocation of exactly the input's size, so that any read
// past the end is caught by the sanitizer build.
Bytes compress(const Bytes& in, size_t capacity) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size()]);
  if (!in.empty()) memcpy(exact.get(), in.data(), in.size());
  Bytes out(capacity);
  size_t n = net_lz_compress(exact.get(), in.size(), out.data(), out.size());
  out.resize(n);
  return out;
}
Bytes compress(const Bytes& in) { return compress(in, in.size() + 64); }

size_t decompress(const Bytes& in, Bytes* out, size_t capacity = NET_LZ_CHUNK_SIZE) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size()]);
  if (!in.empty()) memcpy(exact.get(), in.data(), in.size());
  out->assign(capacity, 0);
  size_t n = net_lz_decompress(exact.get(), in.size(), out->data(), capacity);
  out->resize(n);
  return n;
}

Bytes ascending(int n) {
  Bytes b;
  for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// Text-like input: words from a small vocabulary with some noise, so the
// compressor finds matches at many distances and lengths.
Bytes texty(std::mt19937& rng, size_t n) {
  static const char* words[] = {"vehicle ", "player ", "spawn ", "GTA ", "zone ", "\x01\x02\x03", "aaaaaaaaaaaaaaaa"};
  Bytes b;
  while (b.size() < n) {
    if (rng() % 5 == 0) {
      b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 7];
      b.insert(b.end(), w, w + strlen(w));
    }
  }
  b.resize(n);
  return b;
}

}  // namespace

TEST(EncodeLz, CompressorFixtures) {
  const char* abc = "abcabcabcabc";
  EXPECT_EQ(compress(Bytes(abc, abc + 12)), (Bytes{0x03, 'a', 'b', 'c', 0x86, 0x03, 0x00}));

  // 200 bytes without a repeated triple, then 200 zeros: literal runs split
  // at 127 bytes, a longest match of 130, then the rest of the zeros.
  Bytes in = ascending(200);
  in.insert(in.end(), 200, 0);
  Bytes want = {0x7F};
  for (int i = 0; i < 127; i++) want.push_back(static_cast<uint8_t>(i));
  want.push_back(0x4A);
  for (int i = 127; i < 200; i++) want.push_back(static_cast<uint8_t>(i));
  want.push_back(0x00);
  want.insert(want.end(), {0xFF, 0x01, 0x00, 0xC2, 0x01, 0x00});
  EXPECT_EQ(compress(in), want);
}

TEST(EncodeLz, CompressorGivesUpUnlessShorter) {
  EXPECT_TRUE(compress(ascending(200)).empty());
  EXPECT_TRUE(compress(Bytes(5, 'a')).empty());  // 5 bytes compressed is not shorter
  EXPECT_EQ(compress(Bytes(6, 'a')), (Bytes{0x01, 'a', 0x82, 0x01, 0x00}));
  EXPECT_TRUE(compress(Bytes{}).empty());
  EXPECT_TRUE(compress(Bytes{7}).empty());
  EXPECT_TRUE(compress(Bytes(100, 0), 4).empty());  // needs 5
  EXPECT_EQ(compress(Bytes(100, 0), 5).size(), 5u);
}

TEST(EncodeLz, DecompressorFixtures) {
  Bytes out;
  EXPECT_EQ(decompress({0x01, 'A', 0x84, 0x01, 0x00}, &out), 8u);  // a match overlapping its own output
  EXPECT_EQ(out, Bytes(8, 'A'));
  EXPECT_EQ(decompress({0x02, 'x', 'y', 0x80, 0x02, 0x00, 0x01, 'z'}, &out), 6u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "xyxyxz");
  EXPECT_EQ(decompress({}, &out), 0u);

  // Exactly a full chunk is fine; one byte more is not.
  Bytes full = {0x01, 0x00};
  for (int i = 0; i < 31; i++) full.insert(full.end(), {0xFF, 0x01, 0x00});
  full.insert(full.end(), {0x80 | 62, 0x01, 0x00});  // 1 + 31 * 130 + 65 = 4096
  EXPECT_EQ(decompress(full, &out), 4096u);
  full.insert(full.end(), {0x01, 0x00});
  EXPECT_EQ(decompress(full, &out), 0u);
  EXPECT_EQ(decompress({0x03, 1, 2, 3}, &out, 2), 0u);
}

TEST(EncodeLz, RoundTrips) {
  std::mt19937 rng(99);
  const size_t sizes[] = {2, 3, 4, 130, 131, 1000, 4095, 4096, 4097, 20000, 65536, 70000};
  for (size_t n : sizes) {
    Bytes in = texty(rng, n);
    Bytes c = compress(in);
    if (n < 100 && c.empty()) continue;  // too short to gain anything
    ASSERT_FALSE(c.empty()) << n;
    ASSERT_LT(c.size(), in.size()) << n;
    Bytes back;
    EXPECT_EQ(decompress(c, &back, n), n);
    EXPECT_EQ(back, in) << n;
  }
  // Long runs at distances up to the limit of the distance field.
  Bytes far = texty(rng, 70000);
  memcpy(&far[65535 + 100], &far[100], 200);
  Bytes c = compress(far);
  Bytes back;
  EXPECT_EQ(decompress(c, &back, far.size()), far.size());
  EXPECT_EQ(back, far);
}

// Cut and scrambled streams: whatever comes back, nothing is read or written
// outside the buffers (the sanitizer build checks that).
TEST(EncodeLz, HostileStreamsNeverOverrun) {
  std::mt19937 rng(5);
  Bytes in = texty(rng, 4096);
  Bytes c = compress(in);
  Bytes out;
  for (size_t len = 0; len < c.size(); len++) {
    EXPECT_LE(decompress(Bytes(c.begin(), c.begin() + len), &out), 4096u);
  }
  for (int n = 0; n < 3000; n++) {
    Bytes junk(rng() % 300);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    EXPECT_LE(decompress(junk, &out, 1 + rng() % 4096), 4096u);
  }
}

TEST(EncodeDigest, Crc32Vectors) {
  struct Row {
    const char* text;
    uint32_t crc;
  } rows[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Row& row : rows) EXPECT_EQ(net_crc32(row.text, strlen(row.text)), row.crc) << row.text;
}

TEST(EncodeDigest, Sha1Vectors) {
  struct Row {
    const char* text;
    const char* hex;
  } rows[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  char hex[NET_DIGEST_TEXT_SIZE];
  for (const Row& row : rows) {
    ASSERT_TRUE(net_machine_digest(row.text, strlen(row.text), hex));
    EXPECT_STREQ(hex, row.hex) << row.text;
  }
  ASSERT_TRUE(net_machine_digest_noid("127.0.0.1", hex));
  EXPECT_STREQ(hex, "45498d610c0f16562b9ee24aff888065218ddb8f");  // SHA-1 of "noid:127.0.0.1"
}
