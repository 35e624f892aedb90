// Writes minimal, valid game files of the kinds the converters take: models
// (a Clump with one geometry and its frames), texture dictionaries (D3D8 or
// D3D9 native textures), collision records and animation packages. Every
// fixture of the converter tests and every fuzz seed is made here; none comes
// from the game or from mods.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using RwgBytes = std::vector<uint8_t>;

void rwg_u8(RwgBytes* b, uint8_t v);
void rwg_u16(RwgBytes* b, uint16_t v);
void rwg_u32(RwgBytes* b, uint32_t v);
void rwg_f32(RwgBytes* b, float v);
void rwg_text(RwgBytes* b, const std::string& s);  // the bytes, no terminator
void rwg_zeros(RwgBytes* b, size_t n);
RwgBytes rwg_join(std::initializer_list<RwgBytes> parts);
RwgBytes rwg_chunk(uint32_t type, uint32_t stamp, const RwgBytes& payload);
uint32_t rwg_get_u32(const RwgBytes& b, size_t at);
float rwg_get_f32(const RwgBytes& b, size_t at);

const uint32_t RWG_STAMP_III = 0x310;          // version 3.1, the old short stamp
const uint32_t RWG_STAMP_VC = 0x1003FFFF;      // version 3.4.0.3
const uint32_t RWG_STAMP_SA = 0x1803FFFF;      // version 3.6.0.3
const uint32_t RWG_STAMP_TXD_III = 0x0401FFFF; // version 3.1.0.1

struct RwgFrame {
  std::string name;
  float rotation[9];  // right, up, at
  float position[3];
  int32_t parent;
};

struct RwgModel {
  uint32_t stamp = RWG_STAMP_VC;
  // The form the converter writes: a 4-byte clump struct, geometry structs
  // with the three surface properties, no dropped plug-in chunks.
  bool old_layout = false;
  std::string texture = "body";  // empty: an untextured material
  uint8_t rgba[4] = {255, 255, 255, 255};
  int textured_flag = -1;  // the material struct's flag; -1: whether texture is set
  bool material_effects = false;
  bool plugin_chunk = true;     // a 0x0253F2F8 chunk in the geometry's extension
  uint32_t geometry_flags = 0x00000002;
  uint32_t geometry_count = 1;    // copies of the geometry in the list
  std::vector<RwgFrame> frames;  // empty: one root frame "body"
};
RwgBytes rwg_model(const RwgModel& m);
RwgBytes rwg_material(const RwgModel& m);

struct RwgTexture {
  uint32_t platform = 9;
  uint32_t filter = 0;
  std::string fourcc = "DXT5";
  uint8_t flags = 0x08 | 0x01;  // compressed, with alpha
  uint32_t data_size = 16;      // bytes of the one level
};
RwgBytes rwg_texture_native_struct(const RwgTexture& t);
RwgBytes rwg_txd(uint32_t stamp, uint16_t device_id, const std::vector<RwgTexture>& textures);

struct RwgColSphere {
  float centre[3];
  float radius;
  uint8_t surface[4];
};
struct RwgColBox {
  float min[3], max[3];
  uint8_t surface[4];
};
struct RwgColFace {
  uint16_t a, b, c;
  uint8_t material, light;
};
struct RwgCol {
  std::string tag = "COL3";
  std::string name = "bike";
  uint16_t model_id = 7;
  float min[3] = {-1, -2, -3}, max[3] = {1, 2, 3}, centre[3] = {0, 0, 0.5f};
  float radius = 4;
  std::vector<RwgColSphere> spheres;
  std::vector<RwgColBox> boxes;
  std::vector<int16_t> vertices;  // x, y, z in 1/128 units
  std::vector<RwgColFace> faces;
};
// One record; the data offsets point where the parts are written.
RwgBytes rwg_col_record(const RwgCol& c);
// Data offsets of the stored offsets in a newer record.
const size_t RWG_COL_SPHERE_OFFSET = 76, RWG_COL_BOX_OFFSET = 80, RWG_COL_VERTEX_OFFSET = 88,
             RWG_COL_FACE_OFFSET = 92;

struct RwgIfpSequence {
  std::string bone = "root";
  std::string frame_tag = "KRTS";  // empty: no key frame header
  int32_t frames = 2;
  uint32_t frame_size = 44;
};
struct RwgIfpAnimation {
  std::string name = "walk";
  std::vector<RwgIfpSequence> sequences;
};
// A package with the tag given ("ANPK", or "ANP3"/"ANLF" for the refusals);
// pad rounds the NAME chunks up to four bytes as the game's own files do.
RwgBytes rwg_ifp(const std::vector<RwgIfpAnimation>& animations, bool pad = false, const char* tag = "ANPK");
