// Custom weapons declared by <weapon> lines of the script folders.
#pragma once
#include <cstddef>
#include <cstdint>

const int CUSTOM_WEAPONS_MAX = 64;
const size_t CUSTOM_WEAPON_NAME_SIZE = 32;  // at most 31 letters, digits and '_'
const size_t CUSTOM_WEAPON_FILE_SIZE = 48;  // client-side names, at most 47 characters

struct CustomWeapon {
  bool in_use;
  int32_t id;      // 1..11 (replaces a stock weapon) or 13..64
  int32_t slot;    // 1..11, -1 for a replacement
  int32_t model;   // 0: the stock model
  uint8_t rgb[3];  // pickup colour
  char name[CUSTOM_WEAPON_NAME_SIZE];
  char shot_sound[CUSTOM_WEAPON_FILE_SIZE];
  char reload_sound[CUSTOM_WEAPON_FILE_SIZE];
  char hud_icon[CUSTOM_WEAPON_FILE_SIZE];
};

// Table slot index (0..63); nullptr when the slot is free.
const CustomWeapon* content_custom_weapon_at(int index);
// Where a weapon's data sits in the weapon data table: a new weapon N at
// N + 1 (13 is the stock helicannon), a replacement at its own id.
int32_t content_weapon_data_index(int32_t id);
// One <weapon> line of a folder; the weapon id or -1. object_key receives the
// transport key of the model object the line declared (-1 when none).
int32_t content_custom_weapon_parse(const char* line, const char* folder, int32_t* object_key);
// A folder's weapons go: each one's weapon data row and WEP_ global are put
// back as they were before it was declared.
void content_custom_weapons_remove(const int32_t* ids, size_t count);
// Forgets every weapon (a script reload: the world reset emptied the data
// table and the VM is new).
void content_custom_weapons_clear();
