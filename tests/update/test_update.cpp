// The update manifest, version order, download addresses, build checks and
// the restart hooks, in-process.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/restart_hooks.h"
#include "update/update.h"
#include "update/update_manifest.h"
#include "update/update_verify.h"
#include "world/world_state.h"

namespace {

// Feeds the update code fixed inputs: manifest text, version pairs, addresses, keys, signed builds
// and configuration lines. What passes through is mostly plain data, with a key pair made during
// the run standing behind the signature cases. The player table, the hook table and the hook log
// are global to the process, so the tests that use them empty them first and leave the tables
// empty for the next test.
UpdateManifest parse(const std::string& text) {
  UpdateManifest m;
  update_manifest_parse(text.data(), text.size(), &m);
  return m;
}

// 128 hex digits make the 64 bytes of an Ed25519 signature, each 0xAA here. The manifest parser
// looks only at the form; whether a signature matches a build is decided later, in
// update_build_verify.
const std::string SIG(128, 'a');

// A fresh Ed25519 key pair for the signature cases.
struct TestKey {
  uint8_t pub[UPDATE_KEY_BYTES] = {};
  EVP_PKEY* pkey = nullptr;
  // Generates the pair and copies the raw public half into pub, the form update_build_verify
  // takes. pkey belongs to this object and is freed in the destructor.
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    // In and out: the room in pub on the way in, the bytes written on the way out.
    size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(pkey, pub, &len);
  }
  ~TestKey() { EVP_PKEY_free(pkey); }
  void sign(const std::vector<uint8_t>& data, uint8_t out[UPDATE_SIGNATURE_BYTES]) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = UPDATE_SIGNATURE_BYTES;
    // Ed25519 does its own hashing, so no digest is named, and OpenSSL signs with it only in one
    // call over the whole data, not piece by piece.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, out, &len, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
  }
};

}  // namespace

TEST(UpdateManifest, ReadsTheLinesThatCount) {
  // One text mixes the accepted forms: a line ending in CR LF, a CRC with and without 0x, a line
  // without a signature and an unknown line that is skipped.
  UpdateManifest m = parse("version 0.7\r\nbuild 3\nwindows /w.exe 10 ABCDEF01\nlinux-x86_64 /srv/Server 1234 "
                           "0x00c0ffee " + SIG + "\nsomething else\n");
  ASSERT_TRUE(m.has_version);
  EXPECT_STREQ(m.version, "0.7");
  EXPECT_EQ(m.build, 3);
  ASSERT_TRUE(m.linux_build.present);
  EXPECT_STREQ(m.linux_build.path, "/srv/Server");
  EXPECT_EQ(m.linux_build.size, 1234u);
  EXPECT_EQ(m.linux_build.crc, 0x00C0FFEEu);
  EXPECT_TRUE(m.linux_build.has_signature);
  EXPECT_EQ(m.linux_build.signature[0], 0xAA);
  ASSERT_TRUE(m.windows_build.present);
  EXPECT_EQ(m.windows_build.crc, 0xABCDEF01u);
}

TEST(UpdateManifest, EdgeCases) {
  // A bad size, CRC or path drops the whole build line, while a missing or bad signature only
  // clears has_signature. The limits are tried from both sides: a path of 1 + 254 = 255 characters
  // is taken and one of 256 is not. A version of 32 characters is refused without harming the
  // build line after it.
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because the binary case holds a zero byte. Its length
    // of 16 is given by hand and ends just after the space.
    std::string text;
    bool version;
    bool linux_line;
    bool signature;
  } cases[] = {
      {"empty", "", false, false, false},
      {"windows only", "version 0.7\nwindows /w.exe 10 ff\n", true, false, false},
      {"three fields", "version 0.7\nlinux-x86_64 /s 10\n", true, false, false},
      {"no signature", "version 0.7\nlinux-x86_64 /s 10 ff\n", true, true, false},
      {"short signature", "version 0.7\nlinux-x86_64 /s 10 ff abcd\n", true, true, false},
      {"signature not hex", "version 0.7\nlinux-x86_64 /s 10 ff " + std::string(128, 'g') + "\n", true, true, false},
      {"size not a number", "version 0.7\nlinux-x86_64 /s 1x ff " + SIG + "\n", true, false, false},
      {"negative size", "version 0.7\nlinux-x86_64 /s -1 ff " + SIG + "\n", true, false, false},
      {"crc not hex", "version 0.7\nlinux-x86_64 /s 10 fz " + SIG + "\n", true, false, false},
      {"crc too long", "version 0.7\nlinux-x86_64 /s 10 123456789 " + SIG + "\n", true, false, false},
      {"path too long", "version 0.7\nlinux-x86_64 /" + std::string(255, 'p') + " 10 ff " + SIG + "\n", true, false,
       false},
      {"longest path", "version 0.7\nlinux-x86_64 /" + std::string(254, 'p') + " 10 ff " + SIG + "\n", true, true,
       true},
      {"version too long", "version " + std::string(32, '1') + "\nlinux-x86_64 /s 10 ff\n", false, true, false},
      {"kind in another case", "VERSION 0.7\nLinux-x86_64 /s 10 ff\n", false, false, false},
      {"tabs separate", "version\t0.7\nlinux-x86_64\t/s\t10\tff\t" + SIG + "\n", true, true, true},
      {"no final line feed", "version 0.7\nlinux-x86_64 /s 10 ff " + SIG, true, true, true},
      {"escape in version", "version 0.7\x1b[2J\nlinux-x86_64 /s 10 ff\n", false, true, false},
      {"escape in path", "version 0.7\nlinux-x86_64 /s\x1b]0; 10 ff\n", true, false, false},
      {"binary junk", std::string("version 0.7\n\0\xff\x01 x\n", 16), true, false, false},
  };
  for (const Case& c : cases) {
    UpdateManifest m = parse(c.text);
    EXPECT_EQ(m.has_version, c.version) << c.name;
    EXPECT_EQ(m.linux_build.present, c.linux_line) << c.name;
    EXPECT_EQ(m.linux_build.has_signature, c.signature) << c.name;
  }
}

TEST(UpdateManifest, LaterLinesReplaceEarlierOnes) {
  // Each kind of line is replaced on its own, so the last well-formed version, build and
  // linux-x86_64 lines win.
  UpdateManifest m = parse("version 0.7\nbuild 2\nlinux-x86_64 /a 1 1\nversion 0.8\nbuild 5\nlinux-x86_64 /b 2 2\n");
  EXPECT_STREQ(m.version, "0.8");
  EXPECT_EQ(m.build, 5);
  EXPECT_STREQ(m.linux_build.path, "/b");
  // A malformed later line leaves the earlier one standing.
  m = parse("linux-x86_64 /a 1 1\nlinux-x86_64 /b x 2\n");
  EXPECT_STREQ(m.linux_build.path, "/a");
  EXPECT_EQ(parse("version 1\n").build, 1);  // no build line: build 1
}

// Runs of digits compare as numbers: 0.10 is above 0.9, 0.06 equals 0.6, and 0.50 is above 0.5.
// Other characters compare by their byte value, so "a" (97) is above "B" (66). When one text is
// the start of the other, the longer is newer, which puts 0.6-rc1 after 0.6. The number of twenty
// nines does not fit in 64 bits and must still come out above 1.
TEST(UpdateVersion, OrderAndNewer) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.6", "0.6", 0},   {"0.7", "0.6", 1},     {"0.10", "0.9", 1},     {"0.6", "0.6.1", -1},
      {"1.0", "0.99", 1},  {"0.6b", "0.6a", 1},   {"0.06", "0.6", 0},     {"0.6", "0.6 ", -1},
      {"", "0", -1},       {"10", "9", 1},        {"0.6-rc1", "0.6", 1},  {"99999999999999999999", "1", 1},
      {"a", "B", 1},       {"0.5", "0.50", -1},
  };
  for (const Case& c : cases) {
    int got = update_version_compare(c.a, c.b);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must turn the sign round, or the order would depend on which side the
    // running version is passed.
    int back = update_version_compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
  }
  // The offered version and build come first, the running ones second. The build decides only
  // between equal versions.
  EXPECT_FALSE(update_is_newer("0.6", 1, "0.6", 1));  // same version and build: nothing to do
  EXPECT_TRUE(update_is_newer("0.6", 2, "0.6", 1));   // a later build of the same version
  EXPECT_TRUE(update_is_newer("0.7", 1, "0.6", 1));
  EXPECT_TRUE(update_is_newer("0.7", 0, "0.6", 1));   // a newer version whatever its build
  EXPECT_FALSE(update_is_newer("0.5", 9, "0.6", 1));
}

// A path is joined to the scheme and host of the manifest address, not to its folder:
// builds/Server next to /update/latest.txt becomes /builds/Server. Leading slashes shrink to one,
// and a path that is itself a full http or https address is used as it stands. A manifest address
// without a scheme or with an empty host is refused.
TEST(UpdateDownload, Address) {
  struct Case {
    const char* manifest;
    const char* path;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"http://up.example:8080/update/latest.txt", "/builds/Server", "http://up.example:8080/builds/Server"},
      {"http://up.example/update/latest.txt", "builds/Server", "http://up.example/builds/Server"},
      {"https://up.example/x", "//Server", "https://up.example/Server"},
      {"http://up.example", "Server", "http://up.example/Server"},
      {"http://up.example/x", "http://other.example/S", "http://other.example/S"},
      {"http://up.example/x", "https://other.example/S", "https://other.example/S"},
      {"up.example/x", "Server", nullptr},
      {"http:///x", "Server", nullptr},
  };
  for (const Case& c : cases) {
    char out[600];
    bool ok = update_download_address(c.manifest, c.path, out, sizeof out);
    EXPECT_EQ(ok, c.expected != nullptr) << c.manifest << " " << c.path;
    if (ok && c.expected) {
      EXPECT_STREQ(out, c.expected);
    }
  }
  char small[16];
  EXPECT_FALSE(update_download_address("http://up.example/x", "a/long/path/name", small, sizeof small));
}

TEST(UpdateVerify, CrcAndKeys) {
  const char* check = "123456789";
  // 0xCBF43926 is the well-known check value of the standard CRC-32 for these nine digits.
  EXPECT_EQ(update_crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(update_crc32(nullptr, 0), 0u);
  uint8_t key[UPDATE_KEY_BYTES];
  // 64 hex digits fill the 32 bytes of the key, in either letter case; key[31] shows that the last
  // pair was read too.
  EXPECT_TRUE(update_key_parse(std::string(64, 'A').c_str(), key));
  EXPECT_EQ(key[31], 0xAA);
  EXPECT_TRUE(update_key_parse((" " + std::string(64, '0') + "  ").c_str(), key));
  EXPECT_FALSE(update_key_parse(std::string(63, '0').c_str(), key));
  // 66 digits are whole bytes again, 33 of them, so this is refused for the length and not for an
  // odd digit.
  EXPECT_FALSE(update_key_parse(std::string(66, '0').c_str(), key));
  EXPECT_FALSE(update_key_parse((std::string(63, '0') + "x").c_str(), key));
  EXPECT_FALSE(update_key_parse("", key));
}

TEST(UpdateVerify, BuildChecks) {
  TestKey signer;
  TestKey other;
  std::vector<uint8_t> build(5000);
  // The product is cut to one byte, so the values wrap: i = 37 gives 259, stored as 3.
  for (size_t i = 0; i < build.size(); ++i) build[i] = static_cast<uint8_t>(i * 7);
  UpdateBuildLine line = {};
  line.present = true;
  line.size = build.size();
  line.crc = update_crc32(build.data(), build.size());
  line.has_signature = true;
  signer.sign(build, line.signature);
  // The unchanged line has to pass first. The cases below each alter a copy or swap the key, so a
  // failure there comes from that one change.
  EXPECT_EQ(update_build_verify(line, signer.pub, build.data(), build.size()), UPDATE_OK);

  EXPECT_EQ(update_build_verify(line, other.pub, build.data(), build.size()), UPDATE_BAD_SIGNATURE);
  UpdateBuildLine wrong_crc = line;
  wrong_crc.crc ^= 1;
  EXPECT_EQ(update_build_verify(wrong_crc, signer.pub, build.data(), build.size()), UPDATE_BAD_SIZE_OR_CRC);
  // The line now claims 5001 bytes while 5000 are handed over.
  UpdateBuildLine wrong_size = line;
  wrong_size.size += 1;
  EXPECT_EQ(update_build_verify(wrong_size, signer.pub, build.data(), build.size()), UPDATE_BAD_SIZE_OR_CRC);
  UpdateBuildLine unsigned_line = line;
  // The signature bytes stay valid and only the flag is cleared, so the flag alone must lead to
  // UPDATE_NO_SIGNATURE.
  unsigned_line.has_signature = false;
  EXPECT_EQ(update_build_verify(unsigned_line, signer.pub, build.data(), build.size()), UPDATE_NO_SIGNATURE);
  UpdateBuildLine flipped = line;
  flipped.signature[10] ^= 0x40;
  EXPECT_EQ(update_build_verify(flipped, signer.pub, build.data(), build.size()), UPDATE_BAD_SIGNATURE);

  // A tampered build whose manifest line was made to match it: size and CRC
  // pass, the signature does not.
  std::vector<uint8_t> tampered = build;
  tampered[100] ^= 1;
  UpdateBuildLine matching = line;
  matching.crc = update_crc32(tampered.data(), tampered.size());
  EXPECT_EQ(update_build_verify(matching, signer.pub, tampered.data(), tampered.size()), UPDATE_BAD_SIGNATURE);
  // Not a valid public key at all.
  uint8_t junk[UPDATE_KEY_BYTES];
  // A key that cannot be used gives the same result as a signature that does not match, not a
  // success or a result of its own.
  memset(junk, 0xFF, sizeof junk);
  EXPECT_EQ(update_build_verify(line, junk, build.data(), build.size()), UPDATE_BAD_SIGNATURE);
}

TEST(UpdateHumans, BotsAndNpcsDoNotCount) {
  // g_state is shared by the whole process, so the count starts from a fresh world; the same call
  // at the end removes the players set here.
  world_state_init();
  EXPECT_EQ(update_humans_online(), 0);
  g_state.players[3].active = 1;
  g_state.players[3].is_bot = 1;
  g_state.players[NPC_FIRST_SLOT].active = 1;
  g_state.players[NPC_FIRST_SLOT].is_npc = 1;
  EXPECT_EQ(update_humans_online(), 0);
  // Being active is enough to count: neither spawned nor a position is set.
  g_state.players[4].active = 1;  // a joined player
  EXPECT_EQ(update_humans_online(), 1);
  world_state_init();
}

namespace {
// Hooks are plain functions without arguments, so a global is their only way to record that they
// ran and in which order.
std::string g_hook_calls;
void hook_a() { g_hook_calls += "a"; }
void hook_b() { g_hook_calls += "b"; }
void hook_c() { g_hook_calls += "c"; }
// Distinct bodies, so no two share an address.
template <int N>
void numbered_hook() {
  g_hook_calls += std::to_string(N);
}
}  // namespace

TEST(RestartHooks, RunOnceLatestFirst) {
  server_restart_hooks_run();  // start from none
  g_hook_calls.clear();
  EXPECT_TRUE(server_restart_hook_add("a", hook_a));
  EXPECT_TRUE(server_restart_hook_add("b", hook_b));
  // Adding a function again succeeds but makes no second entry, and the first place is kept. The
  // count is therefore 3 and the run gives "cba"; had hook_a moved behind hook_b, it would be
  // "cab".
  EXPECT_TRUE(server_restart_hook_add("a again", hook_a));
  EXPECT_TRUE(server_restart_hook_add("c", hook_c));
  EXPECT_FALSE(server_restart_hook_add("none", nullptr));
  EXPECT_EQ(server_restart_hook_count(), 3);
  server_restart_hooks_run();
  EXPECT_EQ(g_hook_calls, "cba");
  // The first run emptied the table, so a second one calls nothing and the log stays the same.
  server_restart_hooks_run();
  EXPECT_EQ(g_hook_calls, "cba");
  EXPECT_EQ(server_restart_hook_count(), 0);
}

TEST(RestartHooks, FullTableRefuses) {
  server_restart_hooks_run();
  using Hook = void (*)();
  // These must be different functions, because a repeated one takes no new place and the table
  // would never fill.
  static const Hook hooks[] = {
      numbered_hook<0>,  numbered_hook<1>,  numbered_hook<2>,  numbered_hook<3>,  numbered_hook<4>,  numbered_hook<5>,
      numbered_hook<6>,  numbered_hook<7>,  numbered_hook<8>,  numbered_hook<9>,  numbered_hook<10>, numbered_hook<11>,
      numbered_hook<12>, numbered_hook<13>, numbered_hook<14>, numbered_hook<15>,
  };
  // Keeps the list as long as the table. If the limit changes, the build stops here, before the
  // refusal below is tested with a table that is not full.
  static_assert(sizeof hooks / sizeof hooks[0] == SERVER_RESTART_HOOKS_MAX);
  for (Hook h : hooks) EXPECT_TRUE(server_restart_hook_add("x", h));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(server_restart_hook_add("one too many", hook_a));
  // The refusal prints the hook's name to standard output, so a hook that will not run can be
  // identified.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("one too many"), std::string::npos);
  // Empties the table again, so that a later test does not find it full.
  server_restart_hooks_run();
}

TEST(UpdateConfig, DefaultsAndKeys) {
  Config c;
  config_set_defaults(&c);
  EXPECT_FALSE(c.auto_update);
  EXPECT_STREQ(c.auto_update_url, "");
  EXPECT_STREQ(c.auto_update_key, "");
  EXPECT_STREQ(c.masterlist, "masterlist.quillmark.invalid:80");
  // auto_update is the beginning of auto_update_key, so the two lines also show that the whole key
  // word is matched. The key is kept as text here; update_key_parse is what turns such text into
  // bytes.
  config_apply_line(&c, ("auto_update_key " + std::string(64, 'b')).c_str());
  config_apply_line(&c, "masterlist 127.0.0.1:8080");
  config_apply_line(&c, "auto_update yes");
  EXPECT_EQ(std::string(c.auto_update_key), std::string(64, 'b'));
  EXPECT_STREQ(c.masterlist, "127.0.0.1:8080");
  EXPECT_TRUE(c.auto_update);
}
