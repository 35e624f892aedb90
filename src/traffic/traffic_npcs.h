// NPCs: pedestrians of the game in player slots 255..318, reached by
// scripts through Player handles. Scripts give them objectives that every
// client carries out; clients near an NPC report its position and health
// back (139) and their shots at it (140).
//
// NPC messages (little-endian):
//   136 u16 number, i16 skin, f32 x, y, z, f32 heading: it appears (20 bytes)
//   137 its state, 52 bytes (npc_state_write)
//   138 u16 number: it is gone
#pragma once
#include <cstddef>
#include <cstdint>

#include "world/world_state.h"

enum : int32_t {
  NPC_OBJ_IDLE = 0,
  NPC_OBJ_WALK_TO = 1,
  NPC_OBJ_RUN_TO = 2,
  NPC_OBJ_ATTACK_PLAYER = 3,
  NPC_OBJ_FOLLOW_PLAYER = 4,
  NPC_OBJ_DRIVE_TO = 5,
  NPC_OBJ_ENTER_VEHICLE = 6,
  NPC_OBJ_LEAVE_VEHICLE = 7,
};

// Change masks of message 137.
enum : uint16_t {
  NPC_MASK_REPORT = 12,      // position and health
  NPC_MASK_FULL = 255,       // everything, to one player or after a script change
  NPC_MASK_OBJECTIVE = 512,
  NPC_MASK_DRIVE_TO = 576,
  NPC_MASK_RESPAWN = 1991,
};

constexpr size_t NPC_STATE_SIZE = 52;
constexpr size_t NPC_APPEAR_SIZE = 20;
constexpr float NPC_SPEED_MAX = 255.0f;
constexpr int32_t NPC_STYLE_MAX = 8;
// A report is heard only from a client of the NPC's world that is this
// close to where the NPC is, and only for a position this close to the
// client: nobody moves, kills or revives an NPC from across the map.
constexpr float NPC_REPORT_RANGE = 200.0f;

// What an NPC keeps beside its player record.
struct NpcRecord {
  int32_t driving_style;      // 0..8
  float max_health;           // raised by scripts above 100
  uint32_t last_reported_at;  // ms tick of the last accepted report
  uint8_t reported_once;
  uint8_t position_known;     // a client has reported it
  int32_t last_killer;        // the player that last shot it, -1 none
  uint8_t dead;
  uint32_t revive_until;      // ms tick until which health reports are ignored
  uint8_t revive_on;
  uint32_t broadcast_at;      // ms tick of the last report broadcast
  uint8_t broadcast_once;
  uint32_t correction_at;     // ms tick of the last immunity correction
  uint8_t correction_once;
  uint32_t created_at;        // ms tick
};

struct NpcsState {
  NpcRecord npcs[MAX_NPCS];
  int32_t count;  // NPCs alive
  // Per player: ms tick of the last relayed hit animation (141).
  uint32_t hit_anim_at[MAX_PLAYER_IDS];
  uint8_t hit_anim_seen[MAX_PLAYER_IDS];
};
extern NpcsState g_npcs;

void npcs_init();
bool npc_is_npc(int64_t slot);
// The slot of an NPC number 0..63, or -1.
int32_t npc_slot_of_number(int64_t number);

// A new NPC in the first free slot 255..318, announced to every player; -1
// when all are taken.
int npc_create(int32_t skin, float x, float y, float z, float angle, uint32_t now_ms);
bool npc_remove(int32_t slot);
void npc_remove_all();
void npc_respawn(int32_t slot, uint32_t now_ms);

// Objectives; each returns whether it was accepted.
bool npc_set_objective(int32_t slot, int64_t kind, const WorldVec3* point, int32_t target_player);
bool npc_drive_to(int32_t slot, int32_t vehicle, WorldVec3 point);
bool npc_set_drive_to(int32_t slot, WorldVec3 point, float speed);
void npc_set_cruise_speed(int32_t slot, float speed);
void npc_set_driving_style(int32_t slot, int64_t style);
bool npc_enter_vehicle(int32_t slot, int32_t vehicle);
bool npc_leave_vehicle(int32_t slot);
// A script changed one of its properties: everybody gets its full state.
void npc_state_changed(int32_t slot);

// Message 137 for one viewer (-1: everybody).
size_t npc_state_write(int32_t slot, uint16_t mask, uint8_t* out);
void npc_state_send(int32_t slot, uint16_t mask, int32_t viewer);
// A joining player gets 136 and a full 137 for every NPC.
void npcs_send_all_to(int32_t viewer);
// A human slot is given up; with npc_clear_when_empty on, the last one
// takes every NPC with it.
void npcs_player_left(int32_t slot);

// Handlers.
void npc_handle_report(int32_t slot, const uint8_t* payload, size_t size);    // 139
void npc_handle_shot(int32_t slot, const uint8_t* payload, size_t size);      // 140
void npc_handle_hit_anim(int32_t slot, const uint8_t* payload, size_t size);  // 141
void npc_report_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
void npc_hit_anim_at(int32_t slot, const uint8_t* payload, size_t size, uint32_t now_ms);
