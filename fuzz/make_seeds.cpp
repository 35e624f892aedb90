// Writes the seed corpora of the fuzz targets into <folder>/<target>/: the
// same kinds of inputs the tests use (movement records made by the server's
// own encoder, LZ chunks, query requests, hand-written configuration and
// world files, printer grammar bytes), so every run starts from inputs that
// reach deep into each parser.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "net/net_encode.h"
#include "rw_generate.h"

namespace {

// The corpus folder taken from the command line. main sets it once before the first builder runs,
// and put() reads it on every write, so no seed may be written before that assignment.
std::string g_root;

// Writes one seed as <root>/<target>/seed<index>; index 2 of fuzz_lz becomes <root>/fuzz_lz/seed2.
// An existing file of that name is truncated, so a rerun refreshes the corpus, and two seeds of
// one target must never share an index or the later replaces the earlier.
void put(const char* target, int index, const std::vector<uint8_t>& bytes) {
  std::string dir = g_root + "/" + target;
  // mkdir creates a single level, so the root has to come before the target folder, and the root's
  // own parent must already exist. The results are ignored because both calls fail with "already
  // exists" on later seeds; a folder that is really absent shows up when fopen fails.
  mkdir(g_root.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/seed" + std::to_string(index);
  FILE* f = fopen(path.c_str(), "wb");
  // A seed that cannot be opened is reported and passed over; the remaining seeds are still tried.
  if (!f) {
    perror(path.c_str());
    return;
  }
  // data() of an empty vector may be null, so the write is skipped; the file still exists, with
  // length zero.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Puts one selector byte before the characters: text(1, "ab") gives 01 61 62. No terminating NUL
// is added. file_seeds() and json_seeds() build their inputs with it.
std::vector<uint8_t> text(uint8_t selector, const std::string& s) {
  std::vector<uint8_t> out{selector};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

void movement_seeds() {
  int index = 0;
  // Each kind writes two files, an encoded sequence and then the plain record, so kind 0 gives
  // seed0 and seed1 and kind 1 gives seed2 and seed3.
  for (int kind = 0; kind < 2; ++kind) {
    // The buffer has the on-foot size for both kinds and only `length` differs, so the in-car
    // record must not grow larger than the on-foot one. Fields that are not set below stay zero.
    uint8_t record[NET_ONFOOT_RECORD_SIZE] = {};
    size_t length = kind == NET_MOVE_ONFOOT ? NET_ONFOOT_RECORD_SIZE : NET_INCAR_RECORD_SIZE;
    net_move_set_i32(record, NET_MOVE_PLAYER_ID, 3);
    if (kind == NET_MOVE_ONFOOT) {
      net_move_set_f32(record, NET_ONFOOT_POSITION, 1150.0f);
      net_move_set_f32(record, NET_ONFOOT_POSITION + 4, -690.0f);
      net_move_set_f32(record, NET_ONFOOT_POSITION + 8, 15.0f);
      net_move_set_f32(record, NET_ONFOOT_HEALTH, 100.0f);
      net_move_set_i32(record, NET_ONFOOT_WEAPON, 2);
    } else {
      net_move_set_f32(record, NET_INCAR_POSITION, 1040.0f);
      net_move_set_i32(record, NET_INCAR_VEHICLE_ID, 7);
      net_move_set_i32(record, NET_INCAR_SYNCING_PLAYER, -1);
      net_move_set_f32(record, NET_INCAR_VEHICLE_HEALTH, 1000.0f);
    }
    // A sequence: the full record, then a delta without optional blocks.
    std::vector<uint8_t> seq;
    uint8_t encoded[NET_MOVE_BUFFER_SIZE];
    for (uint8_t flags : {uint8_t{0xFF}, uint8_t{0}}) {
      int n = net_move_encode(record, length, kind, flags, encoded);
      // The length prefix is a single byte, so a result above 255 cannot be framed, and zero or
      // less means there is nothing to store. Skipping such a message keeps the rest of the
      // sequence readable.
      if (n <= 0 || n > 255) continue;
      // Each message is its length followed by its bytes: a 40-byte encoding is stored as 0x28 and
      // then 40 bytes.
      seq.push_back(static_cast<uint8_t>(n));
      seq.insert(seq.end(), encoded, encoded + n);
    }
    put("fuzz_movement", index++, seq);
    put("fuzz_movement", index++, std::vector<uint8_t>(record, record + length));
  }
}

void lz_seeds() {
  int index = 0;
  // The inputs differ in how well they compress: 4096 equal bytes, a 16-byte fragment, and the
  // 3000 computed bytes added below.
  std::vector<std::vector<uint8_t>> inputs = {
      std::vector<uint8_t>(4096, 'a'),
      std::vector<uint8_t>{'B', 'M', 0x36, 0x10, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0},
  };
  std::vector<uint8_t> mixed;
  // A fixed formula instead of random numbers, so every run writes the same seed. For i = 100 it
  // is 700 ^ 12 = 688, of which the cast keeps the low byte, 176.
  for (int i = 0; i < 3000; ++i) mixed.push_back(static_cast<uint8_t>((i * 7) ^ (i >> 3)));
  inputs.push_back(mixed);
  for (const auto& input : inputs) {
    // Room for data that grows when packed: the 16-byte input gets 96 bytes, the 4096-byte one
    // 8256.
    std::vector<uint8_t> packed(input.size() * 2 + 64);
    size_t n = net_lz_compress(input.data(), input.size(), packed.data(), packed.size());
    // Low byte first, 0x1000. The longest input unpacks to exactly this size and the other two
    // stay below it, so a change to the inputs has to respect this number.
    std::vector<uint8_t> seed{0x00, 0x10};  // capacity 4096
    // Only the n bytes that were produced are kept; the rest of `packed` is zero filler.
    seed.insert(seed.end(), packed.begin(), packed.begin() + static_cast<long>(n));
    put("fuzz_lz", index++, seed);
  }
}

// The seeds build on one another: the 8-byte magic alone, the same with three more bytes, then a
// snapshot with that 11-byte request behind it. The order matters because `request` is extended in
// place.
void query_seeds() {
  int index = 0;
  const uint8_t magic[] = {0xFF, 0xFF, 'U', 'G', 'P', 0x00, 0x00, 0x00};
  std::vector<uint8_t> request(magic, magic + sizeof magic);
  put("fuzz_query", index++, request);
  request.insert(request.end(), {0x0F, 0xFF, 0x03});
  put("fuzz_query", index++, request);
  // Strings are stored as a length and then their letters, such as 5 before "Qmark" and 3 before
  // "0.1", so editing a name means editing its count too. The snapshot takes 33 bytes, which puts
  // the request at offset 33.
  std::vector<uint8_t> snapshot = {5, 'Q', 'm', 'a', 'r', 'k', 2, 'D', 'M', 3, '0', '.', '1', 1, 100, 0, 0, 2,
                                   30, 3, 'a', 'b', 'c', 90, 1, 'x', 1, 1, 'k', 1, 'v', 40, 0};
  snapshot.insert(snapshot.end(), request.begin(), request.end());
  put("fuzz_query", index++, snapshot);
}

// The selector groups the inputs by format: 0 for server settings, 1 for world content, 2 for
// colours, 3 for weapon data, 4 for script manifests and 5 for loose tags.
void file_seeds() {
  int index = 0;
  // Ordinary settings mixed with awkward values: "nan" for a number, and 2147483600, which is only
  // 47 below the largest signed 32-bit integer.
  put("fuzz_files", index++,
      text(0, "port 2301\nserver_name My Great Server\npassword none\nmax_players 255\nfps_limit 5\n"
              "traffic_radius nan\npickup_respawn_time 2147483600\nannounce off\nauto_update off\n"));
  // A UTF-8 byte order mark and CRLF line ends. The \xBF escape ends at the "p" because that is no
  // hex digit; a word starting with a to f would be swallowed by the escape and need a split
  // literal.
  put("fuzz_files", index++, text(0, "\xEF\xBB\xBFport 2400\r\nislands no\r\n"));
  put("fuzz_files", index++,
      text(1, "<content>\n"
              "  <colour r=\"255\" g=\"160\" b=\"40\" a=\"255\" />\n"
              "  <spawnscreen id=\"0\" camx=\"1154.0\" camy=\"-683.0\" camz=\"17.0\" camlookx=\"1150.0\" "
              "camlooky=\"-690.0\" camlookz=\"15.0\" plrx=\"1150.0\" plry=\"-690.0\" plrz=\"15.0\" angle=\"200.0\" />\n"
              "  <class team=\"0\" skin=\"1\" colour=\"0\" x=\"1150.0\" y=\"-690.0\" z=\"15.0\" angle=\"200.0\" "
              "sscreen=\"0\" />\n"
              "  <vehicle model=\"90\" x=\"1.0\" y=\"2.0\" z=\"3.0\" angle=\"0\" col1=\"-1\" col2=\"-1\" />\n"
              "  <object model=\"1000\" x=\"1.0\" y=\"2.0\" z=\"3.0\" />\n"
              "  <pickup model=\"1240\" x=\"1.0\" y=\"2.0\" z=\"3.0\" />\n"
              "  <script folder=\"example\" />\n"
              "</content>\n"));
  // The two car lines separate name and numbers differently, one with commas and spaces, the other
  // with a space alone.
  put("fuzz_files", index++, text(2, "# colours\ncol\n0,0,0\n1,1,1\nend\ncar\nlandstal, 4,1, 1,1\nidaho 0,0\nend\n"));
  // The second weapon line stops two numbers earlier than the first, so both the long and the
  // short form are present.
  put("fuzz_files", index++,
      text(3, "# name fire range\ncolt45 INSTANT_HIT 30.0 250 100 1 17 1 0.0 0.0 0.0 0.65 0.05\n"
              "uzi INSTANT_HIT 45.0 100 50 2 30 1 0.0 0.0 0.0\nENDWEAPONDATA\n"));
  put("fuzz_files", index++,
      text(4, "<script>\n  <server file=\"main.nut\" />\n  <client file=\"client.nut\" />\n"
              "  <sprite file=\"a.png\" />\n  <sound file=\"s.wav\" />\n</script>\n"));
  // Single quotes next to double ones, and a script tag that is never closed.
  put("fuzz_files", index++, text(5, "<tag name=\"value\" id=\"12\" x=\"1.5\" />\n<script name='x'>\n"));
  // The second input with selector 4 adds the custom content tags, with values such as timeon 25,
  // timeoff -3 and a colour of 300,-5,10, and a weapon that has nothing but an id.
  put("fuzz_files", index++,
      text(4, "<script>\n  <vehicle model=\"4500\" dff=\"m\\car.dff\" txd=\"car.txd\" base=\"90\" wheel=\"2\" "
              "class=\"1\" han=\"h.cfg\" bike=\"1\" />\n  <skin id=\"210\" dff=\"s.dff\" txd=\"s.txd\" />\n"
              "  <object id=\"4500\" dff=\"o.dff\" txd=\"o.txd\" col=\"o.col\" timeon=\"25\" timeoff=\"-3\" />\n"
              "  <weapon id=\"13\" name=\"laser\" slot=\"9\" pickupcolor=\"300,-5,10\" sounds_folder=\"sfx\" "
              "model=\"1500\" dff=\"g.dff\" txd=\"g.txd\" data=\"w.dat\" />\n  <weapon id=\"3\" />\n</script>\n"));
}

// These bytes are passed to put() directly rather than through text(), so the first number of each
// list is the selector itself. Selectors 0 to 3 are all used, 1 twice.
void printer_seeds() {
  int index = 0;
  // Selector, then grammar bytes: an array of an int and a string, a cyclic
  // array, a class whose _tostring throws, a shared table.
  put("fuzz_printer", index++, {0, 3, 2, 0, 6, 2, 3, 0x41, 0x00, 0xFF});
  put("fuzz_printer", index++, {1, 6, 0, 1});
  put("fuzz_printer", index++, {2, 8, 2, 2, 'h', 'i'});
  put("fuzz_printer", index++, {3, 12, 4, 2, 0, 1, 2, 1, 'k'});
  put("fuzz_printer", index++, {1, 7, 1, 2});
}

// Operation bytes of the dispatcher target: the peer in the high nibble,
// the operation in the low one.
uint8_t op(int peer, int operation) { return static_cast<uint8_t>((peer << 4) | operation); }

// op(1, 7) yields 0x17, so peer and operation must each stay within 0 to 15; a larger operation
// would spill into the peer bits. Numbers not wrapped in op() are operands of the operation before
// them. Operation 1, for example, is followed by a number, a count and that many bytes, as in 17,
// 3, "hi!", so a count must change along with its payload.
void dispatch_seeds() {
  int index = 0;
  // One player joins by protocol 11, finishes the item sync, spawns, moves,
  // chats a command, time passes, and leaves.
  put("fuzz_dispatch", index++,
      {op(0, 0), op(0, 2), 0, 0, op(0, 3), op(0, 4), 0, 0, 0, 0, 0, 0, 0, 0, op(0, 5), 16, 1, 2, 3, 4, 5, 6, 7, 8,
       9, 10, 11, 12, 13, 14, 15, 16, 0, op(0, 6), 0, op(0, 7), 30, op(0, 8), op(0, 9), op(0, 10), 1});
  // Two players, protocol 10 for the second; script reload and folder
  // changes from chat commands while both are in.
  put("fuzz_dispatch", index++,
      {op(0, 0), op(1, 0), op(0, 2), 0, 1, op(1, 2), 1, 2, op(0, 3), op(1, 7), 25, op(0, 6), 3, op(0, 8),
       op(1, 6), 4, op(0, 6), 5, op(0, 6), 6, op(0, 8), op(1, 7), 200, op(1, 11), 20, 1, 2, 3, 1, 0, op(0, 9),
       op(1, 10), 0, op(0, 10), 2});
  // Raw messages before and after the join.
  put("fuzz_dispatch", index++,
      {op(2, 0), op(2, 1), 17, 3, 'h', 'i', '!', op(2, 1), 115, 0, op(2, 2), 0, 0, op(2, 1), 113, 4, 0, 0, 1, 0,
       op(2, 1), 200, 0, op(2, 10), 3});
}

// Request heads and targets of the media server, and MP3 frames.
void media_seeds() {
  int index = 0;
  // Whole requests stand beside bare targets and a lone Range line. The ranges include a backwards
  // one (100-50), the last 500 bytes (-500) and an open end (5-). strlen leaves the terminating
  // NUL out of the seed.
  for (const char* s : {"GET /c/0000abcd_12 HTTP/1.1\r\nHost: x\r\n\r\n", "A_stream/My%20Song.mp3",
                        "HEAD /radio/A_stream/a.mp3 HTTP/1.0\r\nRange: bytes=100-50\r\n\r\n",
                        "Range: bytes=-500\r\n", "DEADBEEF_2147483647",
                        "GET /radio/../server.conf HTTP/1.1\r\nRange: bytes=-500\r\n\r\n",
                        "GET /c/ffffffff_2147483647?x=1 HTTP/1.1\nRange: bytes=5-\n\n", "POST /c/00000000_1 HTTP/1.1\r\n\r\n"})
    put("fuzz_media", index++, std::vector<uint8_t>(s, s + strlen(s)));
  // An ID3v2 tag: a ten-byte header whose last byte gives a body of 2, then the two body bytes.
  // The first frame therefore starts at offset 12.
  std::vector<uint8_t> mp3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 2, 'x', 'x'};
  for (int frame = 0; frame < 3; ++frame) {
    // 417 is the length the frame header implies: 144 * 128000 / 44100, rounded down, for MPEG-1
    // Layer III at 128 kbit/s and 44.1 kHz without padding. With another length the next frame
    // header would not be where a reader looks for it.
    std::vector<uint8_t> f(417, 0);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = 0x90;
    mp3.insert(mp3.end(), f.begin(), f.end());
  }
  put("fuzz_media", index++, mp3);
}

// Game files from the tests' generator: models of the old and newer
// versions (a bike among them), texture dictionaries, collision records and
// animation packages.
void rw_seeds() {
  int index = 0;
  RwgModel vc;
  vc.material_effects = true;
  // Copied after material_effects was set, so this model differs from `vc` in its texture name
  // alone.
  RwgModel custom = vc;
  custom.texture = "vehicletyres128";
  RwgModel bike;
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The last number links each frame to its parent by position in bike.frames: -1 for the root, 0
  // for the dummy below it, 1 for the wheel below the dummy. Reordering the list breaks these
  // links.
  RwgFrame root{"bike", {}, {0, 0, 0}, -1}, dummy{"wheel_front_dummy", {}, {1, 2, 3}, 0},
      wheel{"wheel_front", {}, {0.5f, 0, 0}, 1};
  // The rotations start out empty and must be filled before the next statement, because the vector
  // takes copies of the frames.
  for (RwgFrame* f : {&root, &dummy, &wheel}) memcpy(f->rotation, identity, sizeof identity);
  bike.frames = {root, dummy, wheel};
  RwgModel iii;
  iii.stamp = RWG_STAMP_III;
  // The loop goes over addresses, not copies, so that the comparison with &custom below can
  // recognise that model.
  for (const RwgModel* m : {&vc, &custom, &bike, &iii}) {
    RwgBytes b = rwg_model(*m);
    // The leading byte is 1 for `custom` (seed1) and 0 for the other three.
    b.insert(b.begin(), static_cast<uint8_t>(m == &custom));
    put("fuzz_rw_dff", index++, b);
  }
  // Numbering restarts whenever the target changes, since each target has a folder of its own.
  index = 0;
  RwgTexture dxt5, plain, d3d8;
  plain.flags = 0;
  d3d8.platform = 8;
  put("fuzz_rw_txd", index++, rwg_txd(RWG_STAMP_SA, 2, {dxt5, plain}));
  put("fuzz_rw_txd", index++, rwg_txd(RWG_STAMP_TXD_III, 0, {d3d8}));
  index = 0;
  RwgCol col;
  col.spheres.push_back({{1, 2, 3}, 1.5f, {40, 1, 2, 3}});
  col.boxes.push_back({{-1, -1, -1}, {1, 1, 1}, {5, 0, 9, 1}});
  // Nine numbers make three vertices, the ones that the face below refers to as 0, 1 and 2. The
  // last two are the limits of a signed 16-bit value.
  col.vertices = {128, 256, -384, 64, 0, 0, -128, 32767, -32768};
  col.faces.push_back({0, 1, 2, 40, 7});
  put("fuzz_rw_col", index++, rwg_col_record(col));
  // Changed only after the first record was written, so both seeds hold the same geometry under
  // different tags.
  col.tag = "COL2";
  RwgBytes two = rwg_col_record(col);
  // A 12-byte block placed before the record: four letters, the length 4 with its low byte first,
  // and four bytes of content. The COL2 record then begins at offset 12.
  RwgBytes coll = {'C', 'O', 'L', 'L', 4, 0, 0, 0, 1, 2, 3, 4};
  two.insert(two.begin(), coll.begin(), coll.end());
  put("fuzz_rw_col", index++, two);
  index = 0;
  RwgIfpAnimation walk;
  walk.sequences.push_back(RwgIfpSequence{});
  RwgIfpSequence kr00;
  kr00.frame_tag = "KR00";
  kr00.frame_size = 20;
  RwgIfpSequence none;
  // A sequence without frames, the empty case next to a default sequence and a KR00 one.
  none.frames = 0;
  walk.sequences.push_back(kr00);
  walk.sequences.push_back(none);
  // The same animation goes out in three forms: twice in one package, with the writer's extra flag
  // set, and under the ANP3 tag.
  put("fuzz_ifp", index++, rwg_ifp({walk, walk}));
  put("fuzz_ifp", index++, rwg_ifp({walk}, true));
  put("fuzz_ifp", index++, rwg_ifp({walk}, false, "ANP3"));
}

// XML documents as scripts keep them: declarations, comments, quoted and
// bare attributes, entities, nesting, and the forms the reader refuses.
void xml_seeds() {
  int index = 0;
  // Beside well-formed documents there are an unknown entity (&zz;), a repeated attribute, a
  // closing tag that matches nothing, and eight nested elements of the same name.
  for (const char* s : {"<?xml version=\"1.0\"?>\n<!-- c -->\n<root a=\"1\" b='2' c=3>\n\t<item n=\"x &amp; y\">t</item>\n"
                        "\t<empty />\n</root>\n",
                        "<a>&lt;&gt;&quot;&apos;&amp;&zz;<b><c><d/></c></b>tail</a>",
                        "<bans>\r\n  <ban ip=\"127.0.0.1\" name=\"x\"/>\r\n</bans>\r\n", "<!DOCTYPE a>\n<a/>",
                        "<a x=\"1\" x=\"2\" y=z/><b></wrong>", "<a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a>"})
    put("fuzz_xml", index++, std::vector<uint8_t>(s, s + strlen(s)));
}

// JSON documents as the module's tests write them: every escape, surrogate
// pairs and lone halves, integers at the edges of their range, runs the
// number reader cuts short, duplicate keys, the deepest nesting read. The
// first byte picks what is written around the value read.
void json_seeds() {
  int index = 0;
  std::string deep;
  // Each pass adds one pair of brackets, giving 65 nested arrays in 130 characters. The list below
  // holds this document and one with a 66th level, so both sides of the depth limit are tried.
  for (int i = 0; i < 65; ++i) deep = "[" + deep + "]";
  const std::string docs[] = {
      "{\"a\": [1, -2.5e-3, true, false, null], \"b\": {\"c\": \"d\\u00e9\\ud83d\\ude00\\n\"}}",
      "[[[[[]]]], {}, \"\\\"\\\\\\/\\b\\f\\r\\t\", 2147483647, -2147483648, 1e308, 12345678901]",
      "\"\\ud83d\\u0041\\udc00\"",
      "  -0.0e+1 ",
      "[1-2, 3.4.5, 1e, -]",
      "{\"a\": [true, false, null], \"b\": {\"c\": \"d\"}, \"a\": 7}",
      "\"a\\u0000b\"",
      "[2147483648, 10000000000, 1e3, 123456789.25, 1e999, -1e999, 0.1]",
      deep,
      "[" + deep + "]",
  };
  // Five first bytes times ten documents make 50 files, numbered wrap * 10 + position: wrap 2 with
  // the fourth document is seed23. Adding a document renumbers those of the later wraps.
  for (uint8_t wrap = 0; wrap < 5; ++wrap)
    for (const std::string& d : docs) put("fuzz_json", index++, text(wrap, d));
}

// Manifests as the custom content tests write them, each with the files it
// names: an old-format model, a bike to convert, texture dictionaries, a
// collision record, a handling text and a weapon data line.
void manifest_seeds() {
  int index = 0;
  // Copies by range, so zero bytes inside the binary files survive; going through a C string would
  // cut them at the first one.
  auto bytes = [](const RwgBytes& b) { return std::string(b.begin(), b.end()); };
  RwgModel old_model;
  old_model.stamp = RWG_STAMP_III;
  RwgModel bike;
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  RwgFrame root{"bike", {}, {0, 0, 0}, -1}, dummy{"wheel_rear_dummy", {}, {0, 1, 0}, 0},
      wheel{"wheel_rear", {}, {0, 1, 0}, 1};
  for (RwgFrame* f : {&root, &dummy, &wheel}) memcpy(f->rotation, identity, sizeof identity);
  bike.frames = {root, dummy, wheel};
  RwgCol col;
  col.vertices = {128, 0, 0};
  // The smallest collision mesh: one vertex, used for all three corners of the face.
  col.faces.push_back({0, 0, 0, 1, 0});
  std::string txd = bytes(rwg_txd(RWG_STAMP_TXD_III, 0, {}));
  RwgTexture dxt5;
  std::string new_txd = bytes(rwg_txd(RWG_STAMP_SA, 2, {dxt5}));
  std::string han = "extra line\n";
  std::string dat = "Harpoon PROJECTILE 30.0 250 1000 17\n";
  // Joins the manifest and five files with "---" lines. The parts carry no names, so their order
  // is what identifies them: model, textures, collision, handling, weapon data. All five are
  // present even when the manifest does not mention them.
  auto files = [&](const std::string& manifest, const std::string& dff, const std::string& t) {
    std::string s = "<meta>\n" + manifest + "</meta>\n";
    for (const std::string* part : {&dff, &t}) s += "\n---\n" + *part;
    s += "\n---\n" + bytes(rwg_col_record(col)) + "\n---\n" + han + "\n---\n" + dat;
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  std::string old_dff = bytes(rwg_model(old_model)), bike_dff = bytes(rwg_model(bike));
  // Between valid entries these manifests repeat ids (object 7, weapon 13), leave out attributes,
  // and use values such as timeoff -6, slot 12 and the path ../x.wav.
  const char* const manifests[] = {
      "<vehicle model=\"4500\" dff=\"m.dff\" txd=\"M.TXD\" base=\"90\" wheel=\"3\" class=\"2\" han=\"m.han\" />\n",
      "<vehicle model=\"4100\" dff=\"m.dff\" col=\"m.col\" bike=\"1\" name=\"A very long display name indeed\" />\n"
      "<vehicle model=\"4101\" dff=\"m.dff\" han=\"m.han\" level=\"2\" comprules=\"1\" colours=\"1 2 3 4\" />\n",
      "<skin id=\"210\" dff=\"m.dff\" txd=\"m.txd\" />\n<vehicle model=\"210\" dff=\"m.dff\" />"
      "<vehicle model=\"4001\" dff=\"m.dff\" />\n<skin id=\"300\" dff=\"m.dff\" txd=\"m.txd\" />\n",
      "<object id=\"7\" dff=\"m.dff\" txd=\"m.txd\" />\n<object id=\"7\" dff=\"m.dff\" txd=\"m.txd\" />\n"
      "<object id=\"4500\" dff=\"m.dff\" txd=\"m.txd\" timeon=\"25\" timeoff=\"-6\" col=\"m.col\" dist=\"5\" "
      "flags=\"4097\" glass=\"yes\" stream=\"1\" />\n<object id=\"8\" dff=\"m.dff\" txd=\"m.txd\" col=\"autogen\" />\n",
      "<weapon name=\"x\" />\n<weapon id=\"12\" />\n<weapon id=\"13\" sounds_folder=\"sfx\" reload_sound=\"reload.ogg\" "
      "hud_icon_texture=\"i.png\" pickupcolor=\"300, -5, 10\" />\n<weapon id=\"13\" />\n"
      "<weapon id=\"20\" name=\"Laser gun!\" slot=\"9\" model=\"1500\" dff=\"m.dff\" txd=\"m.txd\" pickupcolor=\"1 2\" />\n"
      "<weapon id=\"21\" slot=\"12\" />\n<weapon id=\"3\" reload_sound=\"../x.wav\" />\n",
      "<weapon id=\"13\" name=\"Harpoon\" data=\"w.dat\" shot_sound=\"m.han\" />\n<weapon id=\"7\" data=\"w.dat\" />\n"
      "<weapon id=\"2\" />\n<weapon id=\"14\" name=\"colt45\" />\n<script file=\"main.nut\" />\n",
  };
  // Each manifest is written twice, with the old model and an empty texture dictionary, then with
  // the bike and a filled one. Manifest i therefore becomes seeds 2i and 2i + 1, 12 files in
  // total.
  for (const char* m : manifests) {
    put("fuzz_manifest", index++, files(m, old_dff, txd));
    put("fuzz_manifest", index++, files(m, bike_dff, new_txd));
  }
}

}  // namespace

// Takes exactly one argument and returns 2 with a usage line otherwise. The builders share only
// g_root and write to separate targets, so their order is free.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  movement_seeds();
  lz_seeds();
  query_seeds();
  file_seeds();
  printer_seeds();
  dispatch_seeds();
  media_seeds();
  rw_seeds();
  xml_seeds();
  json_seeds();
  manifest_seeds();
  return 0;
}
