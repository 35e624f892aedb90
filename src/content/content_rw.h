// Game file converters and validators: models, texture dictionaries and
// collision files made for the later game versions are rewritten into the
// forms this game's engine loads, animation packages are checked, and the
// wheel frames of custom bikes are moved out from under their dummies.
//
// Everything here is a pure transformation over byte buffers, free of server
// state. The input is untrusted (model files are commonly downloaded): every
// offset and count is checked in 64-bit arithmetic before it is used, chunk
// nesting is bounded, and a malformed file is refused with a reason text.
// On any failure the input bytes are left as they were.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum ContentRwResult {
  CONTENT_RW_NO_CHANGE = 0,  // the file is usable as it is (or is not ours to convert)
  CONTENT_RW_CONVERTED = 1,  // out holds the replacement
  CONTENT_RW_FAILED = 2,     // reason holds the first error; the caller keeps the original
};

// RenderWare chunk types the converters know.
const uint32_t RW_STRUCT = 1;
const uint32_t RW_STRING = 2;
const uint32_t RW_EXTENSION = 3;
const uint32_t RW_TEXTURE = 6;
const uint32_t RW_MATERIAL = 7;
const uint32_t RW_MATERIAL_LIST = 8;
const uint32_t RW_FRAME_LIST = 14;
const uint32_t RW_GEOMETRY = 15;
const uint32_t RW_CLUMP = 16;
const uint32_t RW_ATOMIC = 20;
const uint32_t RW_TEXTURE_NATIVE = 21;
const uint32_t RW_TEXTURE_DICTIONARY = 22;
const uint32_t RW_GEOMETRY_LIST = 26;
const uint32_t RW_MATERIAL_EFFECTS = 0x120;
const uint32_t RW_FRAME_NAME = 0x0253F2FE;

const uint32_t RW_MODEL_OUTPUT_STAMP = 0x310;
const uint32_t RW_TXD_OUTPUT_STAMP = 0x0401FFFF;
const uint32_t RW_NEWER_VERSION_MIN = 0x33000;  // 3.3 and later are the newer formats
const int RW_NESTING_MAX = 32;
const int RW_BIKE_FRAMES_MAX = 511;
const size_t CONTENT_IFP_SIZE_MAX = 0x800000;
const int CONTENT_IFP_ANIMATIONS_MAX = 250;

// The version a library stamp stands for (0x31000 for the old short stamps).
uint32_t content_rw_version_of(uint32_t stamp);

// Converts a file by its extension ("dff", "txd", "col", compared without
// regard to case). Custom-model mode strips the textures the game's own
// vehicle materials stand for and drops material effects.
ContentRwResult content_rw_convert(const char* extension, const uint8_t* data, size_t size, bool custom_model,
                                   std::vector<uint8_t>* out, char* reason, size_t reason_size);

// Collision files: newer records rewritten into the old record form.
ContentRwResult content_col_convert(const uint8_t* data, size_t size, std::vector<uint8_t>* out, char* reason,
                                    size_t reason_size);

// Custom bikes: wheel frames parented to a "*_dummy" frame get the dummy's
// transform folded in and the dummy's parent as theirs. Changes data in
// place; returns the number of frames moved.
int content_rw_bike_wheels_fix(uint8_t* data, size_t size);

// Animation packages: true with the animation count of the first block, or
// false with a reason.
bool content_ifp_validate(const uint8_t* data, size_t size, int* animations, char* reason, size_t reason_size);

// Plugs the converters into the content catalogue (idempotent).
void content_rw_converters_install();
