// The skin cache: custom skins players uploaded, identified by the CRC-32 of
// their bytes, held in memory (MAX_SKIN_CACHE entries) and as files
// Skins/%08X.bmp (the CRC in upper-case hexadecimal) that the next start
// loads again. When every entry is taken, a new skin replaces the least
// recently used one that nobody wears, and that skin's file goes with it,
// so neither the memory nor the folder grows for good.
#pragma once
#include <cstddef>
#include <cstdint>

#include "world/world_state.h"

extern const char* const WORLD_SKIN_FOLDER;  // "Skins"

// Start-up, after the state is built: the folder (created when missing) and
// every file in it named <hex CRC>...bmp (any letter case) that holds a
// BMP image of at most SKIN_MAX_BYTES. Marks the cache as existing.
void world_skins_load();
// Frees every entry's bytes and empties the cache.
void world_skins_free_all();
// Custom skins are taken and relayed: the cache exists and scripts have not
// turned skin synchronisation off.
bool world_skins_enabled();

// The entry holding the CRC, or -1.
int world_skin_find(uint32_t crc);
const SkinCacheEntry* world_skin_get(int index);
// Marks the entry as just used (worn, announced or sent).
void world_skin_touch(int index);
// Stores a copy of the bytes under the CRC: the entry that already holds the
// CRC, else a free one, else the least recently used entry no player wears
// (its file is deleted). -1 when there is none, for no bytes, a size of 0
// or above SKIN_MAX_BYTES, or a failed allocation.
int world_skin_store(uint32_t crc, uint32_t size, const uint8_t* bytes);
// Writes the entry's bytes to its file, creating the folder; prints the
// saved line. False when the entry is empty or the file cannot be written.
bool world_skin_save(int index);
// Some player 0..254 wears the skin.
bool world_skin_worn(uint32_t crc);

// The bytes look like the BMP image a skin file is: the "BM" signature, a
// declared file size equal to the size, a known info header, one plane, a
// known pixel depth, width and height 1..WORLD_SKIN_BMP_MAX_SIDE, and pixel
// data that starts after the headers and (uncompressed) fits in the file.
constexpr int32_t WORLD_SKIN_BMP_MAX_SIDE = 4096;
bool world_skin_bmp_valid(const uint8_t* bytes, size_t size);
