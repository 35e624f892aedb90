// What the clients receive of the custom models and weapons, in-process: the
// model catalogue's entries and packets, the model file chunks with their
// key and item checks, and the weapon list with its size limit.
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "content/content_custom.h"
#include "content/content_delivery.h"
#include "content/content_weapons.h"
#include "content_test_util.h"
#include "custom_wire.h"
#include "net/net_encode.h"
#include "rw_generate.h"
#include "script/script_hooks.h"
#include "session/net_join.h"
#include "session/net_messages.h"
#include "test_world_msgs_capture.h"

namespace {

// The CRC-32 runs over the whole string from a start value of 0. The catalogue test compares it
// with the CRC in each file entry, so the sender has to compute it in the same way over the same
// bytes.
uint32_t zlib_crc(const std::string& b) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// The letters depend only on position and seed, so a test can rebuild or slice the content it
// expects. With seed 5 byte 0 is 'f', and byte 1280, where the second model chunk starts, is 'v'
// because (8960 + 5) % 26 is 21. Chunks sent in the wrong order or from the wrong file therefore
// show up as a difference.
std::string text_bytes(size_t n, char seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return s;
}

// A model file in the old format, which needs no conversion.
std::string old_model() {
  // The tests compare delivered sizes, CRCs and chunks with this very string, so it has to reach
  // the client byte for byte. A stamp that called for conversion would break those comparisons.
  RwgModel m;
  m.stamp = RWG_STAMP_III;
  RwgBytes b = rwg_model(m);
  return std::string(b.begin(), b.end());
}

// The custom model table outlives a single test, so the fixture empties it on both sides of each
// one. Within a test nothing clears it, and repeated calls of pass() add to the same table.
class DeliveryTest : public ContentFolderTest {
 protected:
  // The base class sets up first and tears down last, so the clearing here always runs inside the
  // base fixture's lifetime.
  void SetUp() override {
    ContentFolderTest::SetUp();
    test_world_reset();
    content_custom_models_clear();
  }
  void TearDown() override {
    content_custom_models_clear();
    // The model source is put back to null so that one installed during a test cannot serve the
    // tests after it.
    content_model_source_set(nullptr);
    ContentFolderTest::TearDown();
  }
  // The first pass over a folder whose Script.xml holds these lines.
  static std::string pass(const std::string& folder, const std::string& manifest) {
    // Only the lines inside the meta element differ between tests. The model files they name must
    // be written before this call, because a line whose file is missing is refused.
    write("Scripts/" + folder + "/Script.xml", "<meta>\n" + manifest + "</meta>\n");
    return output_of([&] {
      // The key buffer has 8 slots more than the table limit. The full-table test declares one
      // line too many, and the refusal must come from the table limit and not from a full output
      // buffer.
      std::vector<int32_t> keys(CUSTOM_MODELS_MAX + 8), weapons(CUSTOM_WEAPONS_MAX);
      size_t kc = 0, wc = 0;
      content_folder_first_pass(folder.c_str(), keys.data(), keys.size(), &kc, weapons.data(), weapons.size(), &wc);
      // The report is printed inside the capture, so the returned text holds the messages for
      // single lines as well as the totals.
      content_custom_objects_report();
    });
  }
  // The callback copies each packet out of the pointer it is given, so the result does not depend
  // on how long the builder keeps its buffer. The lambda captures nothing, and the vector reaches
  // it through the user pointer.
  static std::vector<std::vector<uint8_t>> catalogue_packets() {
    std::vector<std::vector<uint8_t>> packets;
    content_model_catalogue_build(
        [](const uint8_t* p, size_t n, void* user) {
          static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(p, p + n);
        },
        &packets);
    return packets;
  }
  // Entries are joined in packet order, which lets a caller compare them with the table order. A
  // packet that fails to decode is recorded with EXPECT, since a fatal ASSERT cannot be used in a
  // function that returns a value.
  static std::vector<WireModel> catalogue_entries() {
    std::vector<WireModel> all;
    for (const auto& p : catalogue_packets()) {
      WireCataloguePacket packet;
      EXPECT_TRUE(wire_catalogue_decode(p, &packet));
      all.insert(all.end(), packet.entries.begin(), packet.entries.end());
    }
    return all;
  }
};

// Every kept model under its transport key; the refused lines leave no
// trace. A model without a texture dictionary travels with only the files
// it has: the entry carries no flag for it, a client sees the missing .txd.
TEST_F(DeliveryTest, CatalogueEntriesAsTheClientsSeeThem) {
  const std::string model = old_model();
  const std::string txd = text_bytes(3000, 1), crate = text_bytes(500, 2);
  write("Scripts/a/car.dff", model);
  write("Scripts/a/car.txd", txd);
  write("Scripts/a/Bare.dff", model);
  write("Scripts/a/Guard.dff", model);
  write("Scripts/a/guard.txd", txd);
  write("Scripts/b/crate.dff", model);
  write("Scripts/b/crate.txd", crate);
  // With ".dff" added these names have 63 and 64 characters. The first is delivered and the second
  // is refused, which pins the longest accepted file name from both sides.
  const std::string name59(59, 'L'), name60(60, 'M');
  write("Scripts/b/" + name59 + ".dff", model);
  write("Scripts/b/" + name60 + ".dff", model);
  // Three of these five lines survive. Skin 300 and the vehicle with the missing file are refused,
  // while vehicle 4501 is kept without a .txd. Its "Bare.dff" also shows that the internal name is
  // lower-cased while the label and the file name keep their case.
  pass("a",
       "<vehicle model=\"4500\" dff=\"car.dff\" txd=\"car.txd\" name=\"Forty characters of a display name here\" />\n"
       "<vehicle model=\"4501\" dff=\"Bare.dff\" />\n"
       "<skin id=\"250\" dff=\"Guard.dff\" txd=\"guard.txd\" />\n"
       "<skin id=\"300\" dff=\"Guard.dff\" txd=\"guard.txd\" />\n"
       "<vehicle model=\"4502\" dff=\"missing.dff\" />\n");
  // Object 4500 collides with the vehicle from the first folder, so it moves to key 30000 and
  // carries its declared id in the label as "#4500|". Object 79 is refused because, unlike a
  // vehicle, an object needs a texture dictionary.
  pass("b",
       "<object id=\"4500\" dff=\"crate.dff\" txd=\"crate.txd\" />\n"
       "<object id=\"77\" dff=\"" + name59 + ".dff\" txd=\"crate.txd\" dist=\"5\" timeon=\"25\" timeoff=\"6\" />\n"
       "<object id=\"78\" dff=\"" + name60 + ".dff\" txd=\"crate.txd\" />\n"
       "<object id=\"79\" dff=\"crate.dff\" />\n");

  // The values show how attributes are brought into range: dist 5 is raised to 10, timeon 25 wraps
  // to 1 and timeoff 6 stays. Without a dist the object label says 299. The long display name is
  // cut to 23 characters.
  const struct {
    int32_t key;
    const char* name;
    std::string label;
    std::vector<std::string> files;
  } expected[] = {
      {4500, "car", "Forty characters of a d", {"car.dff", "car.txd"}},
      {4501, "bare", "Bare", {"Bare.dff"}},
      {250, "guard", "guard", {"Guard.dff", "guard.txd"}},
      {30000, "crate", "#4500|OBJ;n;299;0", {"crate.dff", "crate.txd"}},
      {77, "lllllllllllllllllllllll", "OBJ;n;10;0;1;6", {name59 + ".dff", "crate.txd"}},
  };
  std::vector<WireModel> entries = catalogue_entries();
  // This has to be fatal, because the loop uses the same index for both arrays.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    const WireModel& e = entries[i];
    EXPECT_EQ(e.key, expected[i].key) << i;
    EXPECT_EQ(e.name, expected[i].name) << i;
    EXPECT_EQ(e.label, expected[i].label) << i;
    ASSERT_EQ(e.files.size(), expected[i].files.size()) << i;
    for (size_t f = 0; f < e.files.size(); ++f) {
      EXPECT_EQ(e.files[f].name, expected[i].files[f]) << i;
      // All .dff files here hold the same bytes, and car.txd and guard.txd share one content, so
      // only crate.txd needs a case of its own.
      std::string bytes = e.files[f].name.find(".txd") == std::string::npos ? model
                          : e.files[f].name == "crate.txd"                  ? crate
                                                                            : txd;
      EXPECT_EQ(e.files[f].size, static_cast<int32_t>(bytes.size())) << e.files[f].name;
      EXPECT_EQ(e.files[f].crc, zlib_crc(bytes)) << e.files[f].name;
    }
  }
}

// Even with nothing to announce a client gets a packet. It consists of the 3-byte header alone: a
// two-byte count of 0 and the flag byte that marks the first packet.
TEST_F(DeliveryTest, EmptyTableIsOneEmptyFirstPacket) {
  std::vector<std::vector<uint8_t>> packets = catalogue_packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (std::vector<uint8_t>{0, 0, MODEL_CATALOGUE_FIRST}));
}

// 25000 models fill the table; the next line is refused. The catalogue is
// cut into packets of at most 12000 bytes that carry every entry once, in
// table order, the first marked first and all but the last marked "more".
TEST_F(DeliveryTest, FullTableSplitsIntoPacketsOfAtMost12000Bytes) {
  // All entries share these two small files, which keeps 25001 declarations cheap. The content
  // need not be a real model, as only the table and the packets are examined.
  write("Scripts/big/box.dff", text_bytes(40, 3));
  write("Scripts/big/box.txd", text_bytes(40, 4));
  std::string manifest;
  // Ids start at 1 and none collides, so each key equals its id and the order can be checked by
  // plain counting.
  for (int id = 1; id <= CUSTOM_MODELS_MAX + 1; ++id)
    manifest += "<object id=\"" + std::to_string(id) + "\" dff=\"box.dff\" txd=\"box.txd\" />\n";
  std::string out = pass("big", manifest);
  EXPECT_NE(out.find("CUSTOM OBJECT: limit of 25000 custom models reached\n"), std::string::npos);
  EXPECT_NE(out.find("CUSTOM OBJECT: 25000 custom object(s) loaded, 1 skipped"), std::string::npos);
  ASSERT_EQ(content_custom_model_count(), CUSTOM_MODELS_MAX);
  // The refused declaration must not be reachable by key either, or a client could ask for a model
  // it was never told about.
  EXPECT_EQ(content_custom_model_index_by_key(CUSTOM_MODELS_MAX + 1), -1);

  std::vector<std::vector<uint8_t>> packets = catalogue_packets();
  ASSERT_GT(packets.size(), 1u);
  int32_t next_key = 1;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_LE(packets[i].size(), MODEL_CATALOGUE_PACKET_MAX) << i;
    WireCataloguePacket p;
    ASSERT_TRUE(wire_catalogue_decode(packets[i], &p)) << i;
    // Bit 1 marks the first packet and bit 2 says that more follow. With three packets the flags
    // would be 3, 2 and 0.
    EXPECT_EQ(p.flags, (i == 0 ? 1 : 0) | (i + 1 < packets.size() ? 2 : 0)) << i;
    // The counter runs on across packets, so a lost, doubled or reordered entry breaks the
    // sequence at once, even at a packet border.
    for (const WireModel& e : p.entries) EXPECT_EQ(e.key, next_key++);
    // A packet ends only where the next entry would not have fitted.
    if (i + 1 < packets.size()) {
      // The average entry of this packet stands in for the next one, which works because the lines
      // differ only in their id. The 3 taken off is the header. A packet of 11803 bytes with 200
      // entries averages 59 bytes and would fail, as another entry would still have fitted.
      EXPECT_GT(packets[i].size() + (packets[i].size() - 3) / p.count, 12000u) << i;
    }
  }
  EXPECT_EQ(next_key, CUSTOM_MODELS_MAX + 1);
}

// 128: the key must name a model (0..65535, first declaration), the item one
// of its files and the chunk one of the file's chunks; anything else is
// dropped without an answer. A streamed file is read from disk and no longer
// sent once the file on disk has changed.
TEST_F(DeliveryTest, ModelChunkRequestsAreCheckedOnBothSides) {
  const std::string model = old_model();
  // At 1280 bytes a chunk, 3000 bytes make chunks of 1280, 1280 and 440, and 2000 bytes make 1280
  // and 720. Both files thus end in a short chunk.
  const std::string txd = text_bytes(3000, 5), post = text_bytes(2000, 6);
  write("Scripts/c/car.dff", model);
  write("Scripts/c/car.txd", txd);
  write("Scripts/c/post.dff", post);
  write("Scripts/c/post.txd", txd);
  pass("c",
       "<vehicle model=\"4500\" dff=\"car.dff\" txd=\"car.txd\" />\n"
       "<object id=\"4500\" dff=\"post.dff\" txd=\"post.txd\" stream=\"1\" />\n");
  ASSERT_EQ(content_custom_model_count(), 2);
  // A null data pointer means the content is not held in memory, so requests for this model
  // exercise the path that reads from disk.
  ASSERT_FALSE(content_custom_model_at(1)->files[0].data);  // streamed

  SendCapture capture;
  // The session is put into the accepted state by hand, without a join. Both flags are cleared
  // again at the end so that later tests do not find slot 3 in use.
  NetSession* s = net_session_get(3);
  s->connected = 1;
  s->accepted = 1;
  // The refused cases sit right at the borders: chunk 3 of a file with chunks 0 to 2, item 2 of a
  // model with two files, and keys -1 and 65536. Key 0 is inside the range but names no model. Key
  // 30000 reaches the object that lost its declared id to the vehicle.
  const struct {
    int32_t key;
    uint8_t item;
    uint16_t chunk;
    const std::string* file;  // null: no answer
  } cases[] = {
      {4500, 1, 0, &txd},     {4500, 1, 2, &txd},     {4500, 1, 3, nullptr},   {4500, 0, 0, &model},
      {4500, 2, 0, nullptr},  {4500, 6, 0, nullptr},  {4500, 255, 0, nullptr}, {30000, 0, 1, &post},
      {30001, 0, 0, nullptr}, {4501, 0, 0, nullptr},  {-1, 0, 0, nullptr},     {65536, 0, 0, nullptr},
      {INT32_MAX, 0, 0, nullptr}, {INT32_MIN, 0, 0, nullptr}, {0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    capture.clear();
    // A request is 7 bytes: key at 0, item at 4, chunk at 5. The chunk number lies at an odd
    // offset, so it is copied in with memcpy and not stored through a pointer.
    uint8_t request[7];
    memcpy(request, &c.key, 4);
    request[4] = c.item;
    memcpy(request + 5, &c.chunk, 2);
    content_link_handle_model_chunk_request(3, request, sizeof request);
    content_link_pump();
    auto sent = capture.with_id(ID_CATALOGUE_CHUNK);
    // The count must be fatal because the first message is read below. For a refused request
    // silence is the expected result, not an error reply.
    ASSERT_EQ(sent.size(), c.file ? 1u : 0u) << c.key << " " << int(c.item) << " " << c.chunk;
    if (!c.file) continue;
    const std::vector<uint8_t>& p = sent[0].payload;
    ASSERT_GE(p.size(), 12u);
    int32_t key;
    uint16_t chunk, count, length;
    memcpy(&key, p.data(), 4);
    // The answer repeats the key, item and chunk of the request, followed by the chunk count at 7,
    // the plain length at 9 and the compression flag at 11. Data starts at 12.
    memcpy(&chunk, p.data() + 5, 2);
    memcpy(&count, p.data() + 7, 2);
    memcpy(&length, p.data() + 9, 2);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(p[4], c.item);
    EXPECT_EQ(chunk, c.chunk);
    // The division rounds up: 3000 bytes give 4279 / 1280 = 3 chunks.
    EXPECT_EQ(count, (c.file->size() + 1279) / 1280);
    // substr stops at the end of the string, so chunk 2 of the 3000-byte file starts at 2560 and
    // yields the last 440 bytes.
    std::string expected = c.file->substr(size_t{c.chunk} * 1280, 1280);
    ASSERT_EQ(length, expected.size());
    std::string got;
    // Either form may arrive. A compressed chunk must unpack to exactly the announced length, and
    // a plain one is taken up to the end of the packet, so surplus bytes would fail the
    // comparison.
    if (p[11]) {
      uint8_t plain[1280];
      ASSERT_EQ(net_lz_decompress(p.data() + 12, p.size() - 12, plain, sizeof plain), length);
      got.assign(reinterpret_cast<char*>(plain), length);
    } else {
      got.assign(reinterpret_cast<const char*>(p.data() + 12), p.size() - 12);
    }
    EXPECT_EQ(got, expected) << c.key << " " << int(c.item) << " " << c.chunk;
  }

  // The streamed file is rewritten on disk: its old CRC no longer holds.
  content_stream_cache_close_all();
  // The new content has the same 2000 bytes in length, so only the CRC can reveal the change. The
  // stream cache is closed first because a handle still open on the old file could go on reading
  // the old content after the rename.
  write("Scripts/c/post.new", text_bytes(2000, 7));
  std::filesystem::rename("Scripts/c/post.new", "Scripts/c/post.dff");
  capture.clear();
  // 30000 is 0x7530, stored low byte first. The same model was served from disk in the loop above,
  // so the missing answer comes from the changed file.
  uint8_t request[7] = {0x30, 0x75, 0, 0, 0, 0, 0};  // key 30000, item 0, chunk 0
  content_link_handle_model_chunk_request(3, request, sizeof request);
  content_link_pump();
  EXPECT_TRUE(capture.with_id(ID_CATALOGUE_CHUNK).empty());
  s->connected = 0;
  s->accepted = 0;
}

class WeaponListTest : public DeliveryTest {
 protected:
  // The buffer is 100 bytes larger than the limit, so a list that ends early was ended by the
  // builder's own limit. The vector then shrinks to the returned size, which is 0 when no weapon
  // is declared.
  static std::vector<uint8_t> list() {
    std::vector<uint8_t> out(WEAPON_LIST_MAX + 100);
    out.resize(content_weapon_list_build(out.data(), out.size()));
    return out;
  }
};

TEST_F(WeaponListTest, EntriesInTableOrder) {
  // Without weapons the list has no bytes and no message is sent, unlike the model catalogue,
  // which announces its emptiness with a packet.
  EXPECT_TRUE(list().empty());
  {
    SendCapture capture;
    content_weapon_list_send(0);
    EXPECT_TRUE(capture.messages.empty());
  }
  write("Scripts/w/s.wav", "RIFF");
  write("Scripts/w/i.png", "PNG");
  write("Scripts/w/gun.dff", text_bytes(100, 8));
  write("Scripts/w/gun.txd", text_bytes(100, 9));
  // Weapon 12 and the weapon asking for slot 12 are refused, which leaves 13 and 5 in the order of
  // their declaration and not sorted by id.
  pass("w",
       "<weapon id=\"13\" name=\"Harpoon gun!\" slot=\"4\" pickupcolor=\"300,-5,10\" shot_sound=\"s.wav\" "
       "hud_icon_texture=\"i.png\" model=\"600\" dff=\"gun.dff\" txd=\"gun.txd\" />\n"
       "<weapon id=\"5\" />\n"
       "<weapon id=\"12\" />\n"
       "<weapon id=\"20\" slot=\"12\" />\n");
  std::vector<WireWeapon> weapons;
  ASSERT_TRUE(wire_weapon_list_decode(list(), &weapons));
  ASSERT_EQ(weapons.size(), 2u);
  const WireWeapon& a = weapons[0];
  EXPECT_EQ(a.id, 13);
  EXPECT_EQ(a.slot, 4);
  EXPECT_EQ(a.zero, 0);
  EXPECT_EQ(a.model, 600);
  // Colour parts are clamped to a byte: 300 becomes 255 and -5 becomes 0. A weapon without a
  // colour is white, as the second entry shows.
  EXPECT_EQ(std::vector<int>({a.r, a.g, a.b}), std::vector<int>({255, 0, 10}));
  // The space and the exclamation mark are both replaced by underscores. The sound and icon get
  // client names made from the weapon id, the kind and the original extension, so equal file names
  // of two weapons cannot clash.
  EXPECT_EQ(a.name, "Harpoon_gun_");
  EXPECT_EQ(a.shot, "wpn13_shot.wav");
  EXPECT_EQ(a.reload, "");
  EXPECT_EQ(a.icon, "wpn13_icon.png");
  const WireWeapon& b = weapons[1];
  EXPECT_EQ(b.id, 5);
  // An entry with nothing but an id still travels. It gets the replacement slot, model 0 and empty
  // strings.
  EXPECT_EQ(b.slot, WEAPON_LIST_REPLACEMENT_SLOT);
  EXPECT_EQ(b.model, 0);
  EXPECT_EQ(std::vector<int>({b.r, b.g, b.b}), std::vector<int>({255, 255, 255}));
  EXPECT_EQ(b.name, "");

  SendCapture capture;
  content_weapon_list_send(0);
  ASSERT_EQ(capture.with_id(ID_WEAPON_LIST).size(), 1u);
  EXPECT_EQ(capture.with_id(ID_WEAPON_LIST)[0].payload, list());
}

// Every usable id with the longest name and three files of the longest
// client names: 186 bytes a weapon, so 44 fit in 8191 bytes and the list
// ends before the 45th.
TEST_F(WeaponListTest, ListEndsWhereTheNextWeaponWouldPassTheLimit) {
  std::string manifest;
  int declared = 0;
  for (int id = 1; id <= CUSTOM_WEAPONS_MAX; ++id) {
    if (id == 12) continue;
    std::string prefix = "wpn" + std::to_string(id) + "_";
    std::string files;
    for (const char* kind : {"shot", "reload", "icon"}) {
      // The extension fills the client name up to the longest length the field allows. For id 1
      // and "shot" the prefix "wpn1_" takes 5 and the kind 4, so 48 - 1 - 5 - 4 = 38 remain for
      // the dot and 37 letters, 47 characters in all.
      size_t ext = CUSTOM_WEAPON_FILE_SIZE - 1 - prefix.size() - strlen(kind);
      std::string file = std::string(kind) + "." + std::string(ext - 1, 'x');
      write("Scripts/many/" + std::to_string(id) + "/" + file, kind);
      files += std::string(" ") + (std::string(kind) == "icon" ? "hud_icon_texture" : std::string(kind) + "_sound") +
               "=\"" + std::to_string(id) + "/" + file + "\"";
    }
    // The 40 letters are more than the list carries, and the check below expects the name cut to
    // 31.
    manifest += "<weapon id=\"" + std::to_string(id) + "\" name=\"" + std::string(40, 'N') + "\" slot=\"3\"" + files +
                " />\n";
    ++declared;
  }
  pass("many", manifest);
  ASSERT_EQ(declared, 63);
  std::vector<uint8_t> payload = list();
  EXPECT_LE(payload.size(), WEAPON_LIST_MAX);
  std::vector<WireWeapon> weapons;
  ASSERT_TRUE(wire_weapon_list_decode(payload, &weapons));
  ASSERT_EQ(weapons.size(), 44u);
  // 44 weapons come to 8185 bytes, and one more would make 8371. The single byte in front is
  // counted once for the whole list.
  EXPECT_EQ(payload.size(), 1u + 44u * 186u);
  for (size_t i = 0; i < weapons.size(); ++i) {
    // Id 12 was skipped, so index 10 is id 11 and index 11 is id 13. The last entry, index 43, is
    // id 45.
    EXPECT_EQ(weapons[i].id, static_cast<int>(i < 11 ? i + 1 : i + 2));
    EXPECT_EQ(weapons[i].name, std::string(31, 'N'));
    EXPECT_EQ(weapons[i].shot.size(), 47u);
    EXPECT_EQ(weapons[i].icon.size(), 47u);
  }
}

}  // namespace
