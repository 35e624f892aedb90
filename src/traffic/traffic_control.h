// What scripts do with the shared street traffic: switch it per world and
// kind, set densities and host spacing, keep the hosts' spawn rules, command
// single pedestrians and cars, and drive the game's lift bridge. The script
// bindings (script/fn_traffic*.cpp) are thin layers over these functions.
//
// Wire records written here (little-endian):
//   155 u8 kind, u16 id, u8 command, f32 a, f32 b, f32 c, i32 p, i32 q (24)
//   159 u8 mode, i32 cycle length ms, i32 current phase ms (9)
//   237 u8 count, count rules of 24 bytes: u8 kind, u8 pedestrian class,
//       u8 percent, u8 has area, i32 model, f32 min x, min y, max x, max y
#pragma once
#include <cstddef>
#include <cstdint>

#include "traffic/traffic.h"

// Offsets within the creation images that scripts read and commands write.
constexpr int TRAFFIC_PED_AT_MODEL = 0, TRAFFIC_PED_AT_TYPE = 2, TRAFFIC_PED_AT_POS = 5, TRAFFIC_PED_AT_HEADING = 17,
              TRAFFIC_PED_AT_VELOCITY = 19, TRAFFIC_PED_AT_HEALTH = 25, TRAFFIC_PED_AT_ARMOUR = 26,
              TRAFFIC_PED_AT_PED_STATE = 27, TRAFFIC_PED_AT_OBJECTIVE = 29, TRAFFIC_PED_AT_LIFE = 30,
              TRAFFIC_PED_AT_TARGET_KIND = 31, TRAFFIC_PED_AT_TARGET = 32, TRAFFIC_PED_AT_WEAPON = 34,
              TRAFFIC_PED_AT_VEH_STATE = 35, TRAFFIC_PED_AT_VEHICLE = 36, TRAFFIC_PED_AT_SEAT = 38;
constexpr int TRAFFIC_CAR_AT_MODEL = 0, TRAFFIC_CAR_AT_COLOUR1 = 2, TRAFFIC_CAR_AT_COLOUR2 = 3, TRAFFIC_CAR_AT_POS = 8,
              TRAFFIC_CAR_AT_DIR_Y = 26, TRAFFIC_CAR_AT_DIR_X = 28, TRAFFIC_CAR_AT_VELOCITY = 32,
              TRAFFIC_CAR_AT_HEALTH = 44, TRAFFIC_CAR_AT_FLAGS = 48;
enum : uint8_t { TRAFFIC_CAR_SIREN = 1u << 0, TRAFFIC_CAR_LIGHTS = 1u << 1, TRAFFIC_CAR_WRECKED = 1u << 2 };
enum : uint8_t { TRAFFIC_VEH_ON_FOOT = 0, TRAFFIC_VEH_IN_TRAFFIC_CAR = 3, TRAFFIC_VEH_IN_CONVERTED = 4 };
constexpr uint8_t TRAFFIC_TARGET_PLAYER = 1;
// Stored fixed-point scales: heading radians x 10000, velocity units x 1000.
constexpr float TRAFFIC_HEADING_SCALE = 10000.0f;
constexpr float TRAFFIC_VELOCITY_SCALE = 1000.0f;

enum : uint8_t {
  TRAFFIC_CMD_POSITION = 1,
  TRAFFIC_CMD_HEADING = 2,  // pedestrians: heading; cars: angle
  TRAFFIC_CMD_HEALTH = 3,
  TRAFFIC_CMD_ARMOUR = 4,
  TRAFFIC_CMD_WEAPON = 5,
  TRAFFIC_CMD_KILL = 6,
  TRAFFIC_CMD_MODEL = 7,
  TRAFFIC_CMD_COLOURS = 8,
  TRAFFIC_CMD_EXPLODE = 9,
  TRAFFIC_CMD_VELOCITY = 10,
  TRAFFIC_CMD_FIX = 11,
  TRAFFIC_CMD_TARGET = 12,
};

constexpr int32_t TRAFFIC_BRIDGE_CYCLE_DEFAULT = 60000;
constexpr int32_t TRAFFIC_BRIDGE_CYCLE_MIN = 6000;
constexpr int32_t TRAFFIC_BRIDGE_CYCLE_MAX = 3600000;
constexpr float TRAFFIC_BRIDGE_TOP = 25.0f;
constexpr float TRAFFIC_DENSITY_MAX = 3.0f;
constexpr float TRAFFIC_RADIUS_MIN = 20.0f, TRAFFIC_RADIUS_MAX = 500.0f;

// ---- Entities ---------------------------------------------------------------
bool traffic_ped_present(int64_t id);
bool traffic_car_present(int64_t id);
int traffic_ped_count();
int traffic_car_count();
// Angle in degrees of a car's forward direction, 0..360.
float traffic_car_angle_of(const uint8_t* image);
// A command for a present entity of the kind: stores what the server keeps
// of it, sends message 155 to the owner (commands 7, 8 and 11 also to every
// player that knows the entity). False, and nothing sent, for an unknown
// command, an entity that is gone, or numbers that are not finite.
bool traffic_command(uint8_t kind, int64_t id, uint8_t command, float a, float b, float c, int32_t p, int32_t q);
// Every car, then every pedestrian.
void traffic_clear_by_script();

// ---- Switches, densities, radius ----------------------------------------------
// The switches of the kinds named for a world (world 0: the world-0 kind
// switches, and switching a kind on also turns the master switch on). Off
// removes that world's traffic of the kinds named.
void traffic_world_switch(int32_t world, bool peds, bool cars, bool on);
// The master switch: on also turns both world-0 kinds on; off removes all
// traffic of world 0 and leaves the kind switches. Nothing when unchanged.
void traffic_enabled_set(bool on);
bool traffic_enabled();
void traffic_density_set(double peds, double cars);
void traffic_radius_set(double radius);

// ---- Spawn rules --------------------------------------------------------------
// Appends a rule (percent clamped, area ordered); returns its id, or -1 with
// the limit line when 48 rules exist. Every joined client is sent the rules.
int32_t traffic_rule_add(uint8_t kind, uint8_t ped_class, int64_t percent, int32_t model, bool has_area, float x1,
                         float y1, float x2, float y2);
bool traffic_rule_remove(int64_t rule_id);
void traffic_rules_clear();
// A pedestrian class a rule may name.
bool traffic_rule_ped_class_valid(int64_t ped_class);
// Message 237 to one player, who then holds the current version.
void traffic_rules_send_to(int32_t player);
// Before the traffic status: the rules when the player's copy is out of date.
void traffic_rules_send_if_stale(int32_t player);
// A world reset: no rules, ids and version start again.
void traffic_rules_reset();

// ---- Lift bridge ----------------------------------------------------------------
int32_t traffic_bridge_phase(uint32_t now_ms);
// The height for a phase of a cycle, 0 (down) .. 25 (raised).
float traffic_bridge_height(int64_t phase_ms, int32_t cycle_ms);
void traffic_bridge_open(uint32_t now_ms);
void traffic_bridge_close(uint32_t now_ms);
void traffic_bridge_lock(bool locked, uint32_t now_ms);
void traffic_bridge_cycle_set(int64_t cycle_ms, uint32_t now_ms);
// Message 159 to one player (the join's catch-up).
void traffic_bridge_send_to(int32_t player);
void traffic_bridge_reset(uint32_t now_ms);

// ---- Script reload ----------------------------------------------------------------
// At the end of start-up, and when a reload restores the world settings.
void traffic_settings_snapshot();
void traffic_settings_restore();
