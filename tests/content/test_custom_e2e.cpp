// Custom models and weapons through the real Server binary: a joined client
// is told the weapons in the welcome and the models after its client-ready
// message, fetches every model file over the game link and over HTTP, and
// hears of a folder loaded or unloaded while it plays.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../media/http_test_client.h"
#include "custom_wire.h"
#include "net/net_encode.h"
#include "rw_generate.h"
#include "test_server.h"
#include "testclient/join_client.h"

namespace {

// The ids follow the exchange the tests drive. The server's welcome holds 12, then one 223 weapon
// list, then 130 weapon table entries. The client answers with an empty 126, which brings the
// catalogue as one or more 127 packets, and each 128 request for a piece of a model file is
// answered by a 129. A 112 marks the point where a joined client has to go through item sync again
// after a folder was loaded or unloaded.
const uint8_t ID_JOIN_ACCEPTED = 12;
const uint8_t ID_ITEM_MANIFEST = 112;
const uint8_t ID_CLIENT_READY = 126;
const uint8_t ID_MODEL_CATALOGUE = 127;
const uint8_t ID_CATALOGUE_CHUNK_REQUEST = 128;
const uint8_t ID_CATALOGUE_CHUNK = 129;
const uint8_t ID_WEAPON_ENTRY = 130;
const uint8_t ID_WEAPON_LIST = 223;

uint32_t zlib_crc(const std::string& b) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// Text that is not a RenderWare stream (no conversion) and compresses in
// parts, so both chunk forms occur.
std::string pattern_bytes(size_t n, int seed) {
  // Runs of 900 bytes alternate between pseudo-random letters and plain 'q'. In 1280-byte chunks,
  // the first holds 900 mixed bytes and 380 'q', while the third holds 900 'q' and 380 mixed. The
  // result depends only on n and seed, so a test can build the same bytes again to compare.
  std::string out(n, '\0');
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (i / 900) % 2 ? 'q' : static_cast<char>('A' + (x >> 24) % 50);
  }
  return out;
}

// The old stamp matters: the tests expect the served bytes to equal the file on disk, which holds
// only if the server does not convert the model.
std::string old_model() {
  RwgModel m;
  m.stamp = RWG_STAMP_III;
  RwgBytes b = rwg_model(m);
  return std::string(b.begin(), b.end());
}

// The whole catalogue: packets until one says nothing follows.
bool receive_catalogue(JoinClient& c, size_t from, std::vector<WireModel>* out) {
  // Gathers entries over several packets, each with its own 20000 ms wait. On a false return, out
  // keeps whatever the earlier packets held.
  out->clear();
  for (size_t at = from;;) {
    TestMessage m;
    if (!c.wait_for(ID_MODEL_CATALOGUE, 20000, at, &m)) return false;
    const std::vector<TestMessage>& log = c.log();
    while (at < log.size() && log[at].id != ID_MODEL_CATALOGUE) ++at;
    // Step past the packet just read; otherwise the next wait_for would find the same one in the
    // log again.
    ++at;
    WireCataloguePacket p;
    if (!wire_catalogue_decode(m.payload, &p)) return false;
    out->insert(out->end(), p.entries.begin(), p.entries.end());
    // Bit 2 in the flags says another packet follows, so the first packet without it ends the
    // catalogue.
    if (!(p.flags & 2)) return true;
  }
}

std::vector<WireWeapon> weapons_in(const TestMessage& m) {
  std::vector<WireWeapon> w;
  // A list that does not decode fails the test here but does not stop it, so callers check the
  // size before they index.
  EXPECT_TRUE(wire_weapon_list_decode(m.payload, &w));
  return w;
}

// Asks for every chunk of one model file (again for lost ones, a queue's
// worth at a time) and puts the file together.
bool download(JoinClient& c, int32_t key, uint8_t item, const WireModelFile& f, std::string* out) {
  // Rounds up to whole chunks of 1280 bytes: 40000 bytes give 41279 / 1280 = 32 chunks, the last
  // holding 320, and 100 bytes give one. A size of 0 gives no chunks, so the loop is skipped and
  // the result is an empty file.
  uint32_t count = (static_cast<uint32_t>(f.size) + 1279) / 1280;
  std::map<uint32_t, std::string> chunks;
  // Each round asks for at most 32 chunks that are still absent, lowest index first, then reads
  // the answers. A lost request or answer is simply asked for again in the next round, up to 200
  // rounds.
  for (int round = 0; round < 200 && chunks.size() < count; ++round) {
    int asked = 0;
    for (uint32_t i = 0; i < count && asked < 32; ++i) {
      if (chunks.count(i)) continue;
      // The request is packed by hand: bytes 0-3 the model key, byte 4 the file's position in the
      // model, bytes 5-6 the chunk index. The answer starts with the same seven bytes.
      uint8_t req[7];
      memcpy(req, &key, 4);
      req[4] = item;
      uint16_t chunk = static_cast<uint16_t>(i);
      memcpy(req + 5, &chunk, 2);
      c.send(ID_CATALOGUE_CHUNK_REQUEST, req, sizeof req);
      ++asked;
    }
    TestMessage m;
    while (c.receive(ID_CATALOGUE_CHUNK, &m, 500)) {
      const std::vector<uint8_t>& p = m.payload;
      // The answer's header is 12 bytes: after the echoed request come the chunk total at 7, the
      // plain length at 9 and the compression flag at 11. Anything shorter cannot be read and ends
      // the download.
      if (p.size() < 12) return false;
      int32_t got_key;
      uint16_t index, total, length;
      memcpy(&got_key, p.data(), 4);
      memcpy(&index, p.data() + 5, 2);
      memcpy(&total, p.data() + 7, 2);
      memcpy(&length, p.data() + 9, 2);
      // An answer to an earlier download can still arrive late, for instance when a chunk was
      // asked for twice. It must be dropped, or its bytes would land in the wrong file.
      if (got_key != key || p[4] != item || total != count) continue;
      if (p[11]) {
        uint8_t plain[NET_LZ_CHUNK_SIZE];
        // The chunk must unpack to exactly the length its header announces; a different result
        // ends the download as failed.
        if (net_lz_decompress(p.data() + 12, p.size() - 12, plain, sizeof plain) != length) return false;
        chunks[index] = std::string(reinterpret_cast<char*>(plain), length);
      } else {
        chunks[index] = std::string(reinterpret_cast<const char*>(p.data() + 12), p.size() - 12);
      }
    }
  }
  if (chunks.size() != count) return false;
  out->clear();
  // The map is ordered by chunk index, so the pieces join up correctly whatever order they arrived
  // in, and a chunk received twice counts once.
  for (auto& [i, bytes] : chunks) *out += bytes;
  return true;
}

HttpAnswer http_file(int port, uint32_t crc, int32_t size) {
  char request[96];
  // The path is the checksum as eight hex digits padded with zeros, then the size in decimal:
  // checksum 0x1a2b and size 100 ask for /c/00001a2b_100. Files are addressed by content, not by
  // name.
  snprintf(request, sizeof request, "GET /c/%08x_%d HTTP/1.1\r\n\r\n", crc, size);
  return http_get(port, request);
}

// SetUp writes the configuration and three script folders to disk but starts nothing. A test picks
// the folders with folders(), then starts the server, joins, and only then sends client-ready.
// Files written through add() are also remembered by checksum, so the bytes behind a catalogue
// entry can be looked up from the checksum the server announced.
class CustomE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    media_port_ = test_free_tcp_port();
    server_.write_conf("radio_http_port " + std::to_string(media_port_) + "\n");
    model_ = old_model();
    add("Scripts/cars/models/Rocket.dff", model_);
    add("Scripts/cars/models/rocket.txd", pattern_bytes(40000, 1));
    add("Scripts/cars/guard.dff", model_);
    add("Scripts/cars/guard.txd", pattern_bytes(5000, 2));
    add("Scripts/cars/harpoon.dff", model_);
    add("Scripts/cars/harpoon.txd", pattern_bytes(3000, 3));
    add("Scripts/cars/harpoon.wav", "RIFF harpoon shot");
    server_.write_file("Scripts/cars/harpoon.dat", "Harpoon INSTANT_HIT 30.0 250 1000 17\n");
    // Valid and refused lines are mixed on purpose. Skin 300 and the vehicle with missing.dff must
    // not appear in the catalogue. The harpoon asks for model 4500, which the Rocket already uses,
    // and its pickup colour has parts outside 0-255.
    server_.write_file("Scripts/cars/Script.xml",
                       "<meta>\n"
                       "  <vehicle model=\"4500\" dff=\"models\\Rocket.dff\" txd=\"models/rocket.txd\" name=\"Rocket\" "
                       "base=\"90\" wheel=\"3\" />\n"
                       "  <skin id=\"250\" dff=\"guard.dff\" txd=\"guard.txd\" />\n"
                       "  <skin id=\"300\" dff=\"guard.dff\" txd=\"guard.txd\" />\n"
                       "  <vehicle model=\"4501\" dff=\"missing.dff\" />\n"
                       "  <weapon id=\"13\" name=\"Harpoon\" slot=\"4\" pickupcolor=\"300,-5,10\" model=\"4500\" "
                       "dff=\"harpoon.dff\" txd=\"harpoon.txd\" shot_sound=\"harpoon.wav\" data=\"harpoon.dat\" />\n"
                       "  <weapon id=\"5\" />\n"
                       "</meta>\n");
    add("Scripts/things/post.dff", pattern_bytes(7000, 4));
    add("Scripts/things/post.txd", pattern_bytes(2000, 5));
    // Object 1201 has no txd and is left out of the catalogue. Object 1200 has stream="1", and its
    // label is expected to end in 8192 where the harpoon's ends in 0.
    server_.write_file("Scripts/things/Script.xml",
                       "<meta>\n"
                       "  <object id=\"1200\" dff=\"post.dff\" txd=\"post.txd\" stream=\"1\" />\n"
                       "  <object id=\"1201\" dff=\"post.dff\" />\n"
                       "</meta>\n");
    // The added "van" gives this file its own checksum. The other folders share the plain model
    // bytes, so only a distinct file can show over HTTP whether this folder is loaded.
    add("Scripts/extra/van.dff", model_ + "van");
    server_.write_file("Scripts/extra/net.dat", "Net AREA_EFFECT 5.0 100\n");
    server_.write_file("Scripts/extra/sniper.dat", "sniperrifle INSTANT_HIT 900.0\n");
    server_.write_file("Scripts/extra/Script.xml",
                       "<meta>\n"
                       "  <vehicle model=\"4600\" dff=\"van.dff\" />\n"
                       "  <weapon id=\"20\" name=\"Net\" data=\"net.dat\" />\n"
                       "  <weapon id=\"7\" data=\"sniper.dat\" />\n"
                       "</meta>\n");
  }
  void TearDown() override {
    // The tests stop the server themselves at the end; this covers a test that returned early on a
    // failed ASSERT.
    if (server_.running()) server_.stop();
  }
  void add(const std::string& path, const std::string& bytes) {
    server_.write_file(path, bytes);
    by_crc_[zlib_crc(bytes)] = bytes;
  }
  // Takes names separated by one space: "cars things" gives two script lines. The server is
  // started after this, so the list must be written first.
  void folders(const std::string& list) {
    std::string xml = "<content>\n";
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find(' ', at);
      if (end == std::string::npos) end = list.size();
      xml += "  <script folder=\"" + list.substr(at, end - at) + "\" />\n";
      at = end + 1;
    }
    server_.write_file("QM/content.xml", xml + "</content>\n");
  }
  std::string expected_bytes(const WireModelFile& f) const {
    // handling.cfg is not on disk: the server builds it from the Rocket's base="90" and wheel="3",
    // with 0.8 as the wheel's second number. It is therefore the one catalogue file that by_crc_
    // cannot supply.
    if (f.name == "handling.cfg") return "!base 90\n!wheel 3 0.8\n";
    auto it = by_crc_.find(f.crc);
    return it == by_crc_.end() ? "<unknown crc>" : it->second;
  }

  TestServer server_;
  int media_port_ = 0;
  std::string model_;
  std::map<uint32_t, std::string> by_crc_;
};

TEST_F(CustomE2e, JoinedClientGetsTheModelsAndWeaponsAndFetchesEveryFileBothWays) {
  folders("cars things");
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.wait_ready()) << server_.output();
  EXPECT_TRUE(server_.has_line("CUSTOM: model id 4500 is used by a vehicle and an object - the second one travels as "
                               "key 30000 (CreateVehicle / CreateObject still resolve by kind)"))
      << server_.output();

  JoinClient client("127.0.0.41");
  JoinFields fields;
  fields.name = "Modeller";
  ASSERT_TRUE(client.join(static_cast<uint16_t>(server_.port()), fields)) << server_.output();

  // The welcome: 12, then the weapon list, then the weapon table entries.
  const std::vector<TestMessage>& log = client.log();
  // log.size() stands for "not found". The loop runs backwards, so each index ends up at the first
  // message of its kind, and the order checks below compare first arrivals.
  size_t accepted = log.size(), list = log.size(), entry = log.size();
  for (size_t i = log.size(); i-- > 0;) {
    if (log[i].id == ID_JOIN_ACCEPTED) accepted = i;
    if (log[i].id == ID_WEAPON_LIST) list = i;
    if (log[i].id == ID_WEAPON_ENTRY) entry = i;
  }
  ASSERT_LT(list, log.size()) << "no weapon list";
  ASSERT_LT(entry, log.size()) << "no weapon entries";
  EXPECT_LT(accepted, list);
  EXPECT_LT(list, entry);
  EXPECT_EQ(client.count_logged(ID_WEAPON_LIST), 1);
  std::vector<WireWeapon> weapons = weapons_in(log[list]);
  ASSERT_EQ(weapons.size(), 2u);
  EXPECT_EQ(weapons[0].id, 13);
  EXPECT_EQ(weapons[0].slot, 4);
  EXPECT_EQ(weapons[0].model, 4500);
  // The manifest's 300,-5,10 is clamped to 0-255 for each part, giving 255, 0, 10.
  EXPECT_EQ(std::vector<int>({weapons[0].r, weapons[0].g, weapons[0].b}), std::vector<int>({255, 0, 10}));
  EXPECT_EQ(weapons[0].name, "Harpoon");
  EXPECT_EQ(weapons[0].shot, "wpn13_shot.wav");
  EXPECT_EQ(weapons[1].id, 5);
  // Weapon 5 names no slot in the manifest, and 255 is sent in its place.
  EXPECT_EQ(weapons[1].slot, 255);
  // The harpoon's data (weapon 13 sits at index 14 of the table).
  std::map<int, float> harpoon;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i].id == ID_WEAPON_ENTRY && log[i].payload.size() == 6 && log[i].payload[0] == 14)
      harpoon[log[i].payload[1]] = payload_f32(log[i].payload, 2);
  // Field 0 carries 1.0 for INSTANT_HIT; fields 1 to 4 are the four numbers of harpoon.dat in
  // their order.
  EXPECT_EQ(harpoon, (std::map<int, float>{{0, 1.0f}, {1, 30.0f}, {2, 250.0f}, {3, 1000.0f}, {4, 17.0f}}));

  // The mark is taken before client-ready is sent, so the search for the catalogue cannot miss a
  // quick answer.
  size_t mark = client.mark();
  client.send(ID_CLIENT_READY, nullptr, 0);
  std::vector<WireModel> models;
  ASSERT_TRUE(receive_catalogue(client, mark, &models)) << server_.output();
  // Models are expected in folder and manifest order. The harpoon's object moved to key 30000, and
  // its label carries the real id in front as "#4500|". The guard has no name attribute, so its
  // label is the model's file name.
  const struct {
    int32_t key;
    const char* name;
    const char* label;
    std::vector<std::string> files;
  } expected[] = {
      {4500, "rocket", "Rocket", {"Rocket.dff", "rocket.txd", "handling.cfg"}},
      {250, "guard", "guard", {"guard.dff", "guard.txd"}},
      {30000, "harpoon", "#4500|OBJ;n;299;0", {"harpoon.dff", "harpoon.txd"}},
      {1200, "post", "OBJ;n;299;8192", {"post.dff", "post.txd"}},
  };
  ASSERT_EQ(models.size(), std::size(expected));
  for (size_t i = 0; i < models.size(); ++i) {
    const WireModel& m = models[i];
    EXPECT_EQ(m.key, expected[i].key);
    EXPECT_EQ(m.name, expected[i].name);
    EXPECT_EQ(m.label, expected[i].label);
    ASSERT_EQ(m.files.size(), expected[i].files.size()) << m.key;
    for (size_t f = 0; f < m.files.size(); ++f) {
      const WireModelFile& file = m.files[f];
      EXPECT_EQ(file.name, expected[i].files[f]);
      // For files from disk, a wrong checksum turns up as "<unknown crc>" text, which then fails
      // the size and content checks.
      std::string want = expected_bytes(file);
      EXPECT_EQ(file.size, static_cast<int32_t>(want.size())) << file.name;
      EXPECT_EQ(file.crc, zlib_crc(want)) << file.name;
      std::string game_link;
      // The file's position in the catalogue entry is also the item number in the chunk request.
      ASSERT_TRUE(download(client, m.key, static_cast<uint8_t>(f), file, &game_link)) << m.key << " " << file.name;
      EXPECT_EQ(game_link, want) << file.name;
      HttpAnswer http = http_file(media_port_, file.crc, file.size);
      EXPECT_EQ(http.status, 200) << file.name;
      EXPECT_EQ(http.body, want) << file.name;
    }
  }
  // The weapon's sound is a content file, on the media server as well.
  std::string shot = "RIFF harpoon shot";
  EXPECT_EQ(http_file(media_port_, zlib_crc(shot), static_cast<int32_t>(shot.size())).body, shot);
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

// A folder loaded from the console while a client plays: the players join
// again, the client gets the new weapon list and, after its client-ready
// message, the new catalogue; unloading the folder takes both back, its
// files off the media server and its weapon data out of the welcome.
TEST_F(CustomE2e, LoadedAndUnloadedFolderReachesJoinedClients) {
  folders("cars");
  ASSERT_TRUE(server_.start_with_input());
  ASSERT_TRUE(server_.wait_ready()) << server_.output();
  JoinClient client("127.0.0.42");
  JoinFields fields;
  fields.name = "Watcher";
  ASSERT_TRUE(client.join(static_cast<uint16_t>(server_.port()), fields)) << server_.output();
  size_t mark = client.mark();
  client.send(ID_CLIENT_READY, nullptr, 0);
  std::vector<WireModel> models;
  ASSERT_TRUE(receive_catalogue(client, mark, &models));
  EXPECT_EQ(models.size(), 3u);
  const std::string van = model_ + "van";
  // The van file is already on disk but its folder is not loaded, so the media server must not
  // offer it yet.
  EXPECT_EQ(http_file(media_port_, zlib_crc(van), static_cast<int32_t>(van.size())).status, 404);

  // The weapon_rows keys are weapon table indexes: 14 for weapon 13, 21 for weapon 20 and 7 for
  // weapon 7. The counts are the fire type plus each number in the data file, so "AREA_EFFECT 5.0
  // 100" makes 3 rows.
  const struct {
    const char* command;
    const char* line;
    std::vector<int> weapons;
    std::map<int, int> weapon_rows;  // weapon table entries per weapon id
    size_t models;
    int van_status;
  } steps[] = {
      {"load_script extra\n", "SCRIPT: LoadScript: extra loaded", {13, 5, 20, 7}, {{14, 5}, {21, 3}, {7, 2}}, 4, 200},
      {"unload_script extra\n", "SCRIPT: UnloadScript: extra unloaded", {13, 5}, {{14, 5}}, 3, 404},
  };
  int joins = 1;
  // The line waited for never comes, so wait_for serves as a 200 ms pause, up to 100 times. The
  // final test is for equality, so one join too many fails as well.
  auto wait_joins = [&](int n) {
    for (int i = 0; i < 100 && server_.count_lines("CONNECTION: Joined [Watcher]") < n; ++i)
      server_.wait_for("(a line no server prints)", 200);
    return server_.count_lines("CONNECTION: Joined [Watcher]") == n;
  };
  for (const auto& step : steps) {
    mark = client.mark();
    // mark moves on before the catalogue is requested, but the row count at the end of the step
    // needs the whole log since the command, welcome included.
    const size_t step_start = mark;
    ASSERT_TRUE(server_.send_input(step.command));
    ASSERT_TRUE(server_.wait_line(step.line, 20000)) << server_.output();
    TestMessage list;
    ASSERT_TRUE(client.wait_for(ID_WEAPON_LIST, 20000, mark, &list)) << step.command << server_.output();
    std::vector<int> ids;
    for (const WireWeapon& w : weapons_in(list)) ids.push_back(w.id);
    EXPECT_EQ(ids, step.weapons) << step.command;
    // The client joins again, as a game client does after the restart.
    ASSERT_TRUE(client.wait_for(ID_ITEM_MANIFEST, 20000, mark)) << step.command;
    ASSERT_TRUE(client.item_sync()) << step.command << server_.output();
    ++joins;
    ASSERT_TRUE(wait_joins(joins)) << step.command << server_.output();
    mark = client.mark();
    client.send(ID_CLIENT_READY, nullptr, 0);
    ASSERT_TRUE(receive_catalogue(client, mark, &models)) << step.command;
    ASSERT_EQ(models.size(), step.models) << step.command;
    bool has_van = false;
    for (const WireModel& m : models) has_van = has_van || m.key == 4600;
    EXPECT_EQ(has_van, step.models == 4) << step.command;
    EXPECT_EQ(http_file(media_port_, zlib_crc(van), static_cast<int32_t>(van.size())).status, step.van_status)
        << step.command;
    // The weapon table entries of the welcome (sent long before the
    // catalogue): the folder's weapon data comes with it and goes with it.
    std::map<int, int> rows;
    const std::vector<TestMessage>& log = client.log();
    // Rows from the previous step lie before step_start and are not counted, so after the unload
    // only the harpoon's five remain.
    for (size_t i = step_start; i < log.size(); ++i)
      if (log[i].id == ID_WEAPON_ENTRY && log[i].payload.size() == 6) ++rows[log[i].payload[0]];
    EXPECT_EQ(rows, step.weapon_rows) << step.command;
  }
  server_.close_input();
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

// A full table (25000 models; the next line is refused) reaches a joined
// client whole: about 1 MB of catalogue in packets of at most 12000 bytes,
// every key once and in order.
TEST_F(CustomE2e, FullTableReachesTheClientWhole) {
  server_.write_file("Scripts/big/box.dff", model_);
  server_.write_file("Scripts/big/box.txd", pattern_bytes(100, 6));
  std::string manifest = "<meta>\n";
  // Ids run to 25001, one more than the table holds, so exactly the last line is refused.
  for (int id = 1; id <= 25001; ++id)
    manifest += "<object id=\"" + std::to_string(id) + "\" dff=\"box.dff\" txd=\"box.txd\" />\n";
  server_.write_file("Scripts/big/Script.xml", manifest + "</meta>\n");
  folders("big");
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.wait_ready(60000)) << server_.output();
  EXPECT_TRUE(server_.has_line("CUSTOM OBJECT: limit of 25000 custom models reached"));
  EXPECT_TRUE(server_.has_line("CUSTOM OBJECT: 25000 custom object(s) loaded, 1 skipped (see the errors above)"));
  JoinClient client("127.0.0.43");
  JoinFields fields;
  fields.name = "Hoarder";
  ASSERT_TRUE(client.join(static_cast<uint16_t>(server_.port()), fields, 30000)) << server_.output();
  size_t mark = client.mark();
  client.send(ID_CLIENT_READY, nullptr, 0);
  std::vector<WireModel> models;
  ASSERT_TRUE(receive_catalogue(client, mark, &models)) << server_.output();
  ASSERT_EQ(models.size(), 25000u);
  for (size_t i = 0; i < models.size(); ++i) ASSERT_EQ(models[i].key, static_cast<int32_t>(i + 1));
  int packets = 0;
  for (size_t i = mark; i < client.log().size(); ++i) {
    if (client.log()[i].id != ID_MODEL_CATALOGUE) continue;
    ++packets;
    EXPECT_LE(client.log()[i].payload.size(), 12000u);
  }
  // More than 50 packets for 25000 models means fewer than 500 models in a packet on average, so
  // the catalogue really was split.
  EXPECT_GT(packets, 50);
  // The last model's files are served like the first one's.
  WireModelFile txd = models.back().files.at(1);
  std::string bytes;
  // The txd is 100 bytes, so this download is a single chunk.
  ASSERT_TRUE(download(client, 25000, 1, txd, &bytes));
  EXPECT_EQ(bytes, pattern_bytes(100, 6));
  EXPECT_EQ(server_.stop(), 0);
  EXPECT_TRUE(server_.clean()) << server_.output();
}

}  // namespace
