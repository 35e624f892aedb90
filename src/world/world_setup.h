// The world setup files, read before any script runs and again after every
// world reset (except the colour file, which is read once):
//   QM/data/carcols.dat  random colour pairs per stock vehicle model; made
//                        from the game's data/carcols.dat or a built-in text
//                        when missing;
//   QM/content.xml       colours, spawn screens, classes, vehicles, objects
//                        and pickups (its <script> lines belong to the
//                        script folders);
//   QM/data/weapon.dat   weapon property overrides.
// All three are read line by line; no document tree is built.
#pragma once
#include <cstddef>
#include <cstdint>

#include "world/world_state.h"

constexpr const char* WORLD_CONTENT_PATH = "QM/content.xml";
constexpr const char* WORLD_CARCOLS_PATH = "QM/data/carcols.dat";
constexpr const char* WORLD_CARCOLS_GAME_PATH = "data/carcols.dat";
constexpr const char* WORLD_WEAPON_DAT_PATH = "QM/data/weapon.dat";

// Start-up: the colour file, then the content file. The colour file is read
// by the first call only; later calls (a reload) read the content file alone.
void world_setup_load();
// Start-up and reload: QM/data/weapon.dat, each line naming its weapon.
void world_weapons_load();
// A script reload, after world_state_reset_world(): the content file and the
// weapon data again (the colour table is kept).
void world_setup_reload();

// Provisions (when missing) and reads the colour file; prints its lines.
void world_carcols_load();
// Reads the content file into the pools (which the caller has reset) and
// prints the summary; adds the default spawn screen and class when the file
// names none.
void world_content_load(const char* path = WORLD_CONTENT_PATH);
// One pair of the model's colours, chosen with rand() modulo its pair count.
// False (outputs untouched) when the table has no pairs for the model.
bool world_carcols_random(int32_t model, int32_t* colour1, int32_t* colour2);
// The built-in colour file text written when neither file exists.
const char* world_carcols_default_text();
// The stock vehicle model of a colour file name (any letter case), -1 none.
int32_t world_vehicle_model_by_stock_name(const char* name);

// Reads a weapon file into the weapon data table. target -1: each line names
// its weapon (stock or custom); otherwise the lines apply to target, chosen
// by the name filter (may be empty or null). True when a line was applied.
bool world_weapon_file_read(const char* path, int32_t target, const char* filter);
// The weapon id of a weapon file name (any letter case), -1 none. Stock names
// first, then the custom weapon names the content subsystem declares.
int32_t world_weapon_id_by_name(const char* name);
void world_weapon_set_custom_name_lookup(int32_t (*lookup)(const char* name));
// A property of the weapon data table; false when not set or out of range.
bool world_weapon_data_get(int64_t weapon, int64_t property, double* value);
void world_weapon_data_set(int64_t weapon, int64_t property, double value);

// One weapon's row of the weapon data table, whole: what a custom weapon
// keeps aside before its data goes in, and puts back when its folder goes.
struct WeaponDataRow {
  double value[WEAPON_DATA_PROPERTIES];
  uint8_t set[WEAPON_DATA_PROPERTIES];
};
// False (row untouched) when weapon is out of range.
bool world_weapon_data_row_get(int64_t weapon, WeaponDataRow* row);
// Replaces the row; the any-set flag follows what the table holds afterwards.
void world_weapon_data_row_put(int64_t weapon, const WeaponDataRow& row);
